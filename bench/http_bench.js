// The kx4 side of the HTTP server benchmark (bench/http_run.sh): a 2 KB
// answer from http.createServer (and the same over HTTPS with the run's
// certificate), and a second script thread that sleeps 100 ms in a loop,
// whose periods tell how late the server's work makes other threads.
//   HTTP_PORT            the plain server's port
//   HTTP_TLS_PORT        the HTTPS server's port (none when unset)
//   HTTP_CERT, HTTP_KEY  PEM files of the HTTPS server
// GET /poll/start clears the record of periods and starts it; GET /poll/stop
// stops it and answers the periods, in ms, space-separated. Every other
// request gets the 2 KB answer. The same as http_node.js.
System.loadModule('kx4net.dll');

var BODY = new Array(2048).join('x') + '\n';
// The load comes from one address: 64 clients, and the memory part's 1,000
// idle connections, which stay open as long as it holds them.
var OPTIONS = {keepAliveTimeout: 60000, maxConnections: 4000, maxConnectionsPerClient: 4000};

var poll = {periods: null};
System.createThread(function () {
    var last = Date.now();
    for (;;) {
        System.sleep(100);
        var now = Date.now();
        if (poll.periods) poll.periods.push(now - last);
        last = now;
    }
});


function handler(req, res) {
    var body = BODY;
    if (req.url === '/poll/start') {
        poll.periods = [];
        body = 'started\n';
    } else if (req.url === '/poll/stop') {
        body = (poll.periods || []).join(' ') + '\n';
        poll.periods = null;
    }
    res.writeHead(200, {'Content-Type': 'text/plain', 'Content-Length': String(body.length)});
    res.end(body);
}

http.createServer(OPTIONS, handler).listen(+envp.HTTP_PORT, '127.0.0.1');
if (envp.HTTP_TLS_PORT) {
    var tlsOptions = {cert: envp.HTTP_CERT, key: envp.HTTP_KEY};  // paths, as Socket's
    for (var name in OPTIONS) tlsOptions[name] = OPTIONS[name];
    http.createServer(tlsOptions, handler).listen(+envp.HTTP_TLS_PORT, '127.0.0.1');
}
// The script returns: the main thread's loop serves while the servers listen.
