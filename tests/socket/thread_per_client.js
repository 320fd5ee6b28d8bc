// A thread-per-client HTTP server as the agents write one: this thread
// accepts, a script thread per client answers its requests (keep-alive)
// until the client goes. thread_per_client.py runs the clients and judges
// their waits; a request for /quit ends the run.
var server = new Socket('tcp');
server.bind('127.0.0.1', +envp.CONTENTION_PORT);
served = 0;

function serveClient(c) {
    var pending = '';
    for (;;) {
        var part = c.recv();
        if (part === '') break;
        pending += part;
        var end;
        while ((end = pending.indexOf('\r\n\r\n')) >= 0) {
            if (pending.indexOf('GET /quit ') == 0) {
                check(served > 0, 'requests were served');
                done();
            }
            var body = 'request ' + (++served);
            c.send('HTTP/1.1 200 OK\r\nContent-Length: ' + body.length + '\r\n\r\n' + body);
            pending = pending.slice(end + 4);
        }
    }
    c.close();
}

System.print('listening');
for (;;) System.createThread(serveClient.bind(null, server.accept()));
