// The servers run_http.py drives: it reads "PORT <name> <port>" lines and
// then "READY", runs its cases against them with curl, Python's
// http.client and raw sockets, and ends the run with GET /quit, which
// closes every server (the script then returns once its loop is idle).
// KX4_HTTP_DIR: a folder for the key and certificate (as wine sees it).
if (!System.loadModule('kx4net.dll')) throw new Error('kx4net.dll did not load');

var dir = envp.KX4_HTTP_DIR;
var keyFile = dir + '\\key.pem', certFile = dir + '\\cert.pem';
Socket.createSSLCertificate({keyFile: keyFile, newKey: 'ec', CN: 'localhost', outputFile: certFile});

var servers = {};
var clientErrors = {};  // server name -> what its onClientError was told
var toldOrder = [];     // the names of the servers whose onClientError was called, in turn
var lastWrite = 'none';  // what a write after the client went gave

function reply(res, status, body, type) {
    res.writeHead(status, {'Content-Type': type || 'text/plain'});
    res.end(body);
}

function handler(req, res) {
    var q = req.query;
    switch (req.path) {
    case '/echo':
        return reply(res, 200, JSON.stringify({
            method: req.method, url: req.url, path: req.path, query: q, headers: req.headers,
            bodyLength: req.body.length, httpVersion: req.httpVersion, remoteAddress: req.remoteAddress,
            remotePort: req.remotePort, secure: req.secure, connections: this.connections
        }), 'application/json');
    case '/body':  // the body's bytes back
        return reply(res, 200, req.body, 'application/octet-stream');
    case '/late':  // answered by a timer
        setTimeout(function () { reply(res, 200, 'late ' + req.url); }, +(q.ms || 300));
        return;
    case '/late-write':  // the client has gone by the time this writes
        setTimeout(function () { lastWrite = String(res.write('x')); res.end(); }, +(q.ms || 600));
        return;
    case '/last-write':
        return reply(res, 200, lastWrite);
    case '/stream':  // a body in parts: chunked
        res.setHeader('Content-Type', 'text/plain');
        res.write('one,');
        setTimeout(function () { res.write('two,'); res.end('three'); }, 50);
        return;
    case '/status':  // an answer with this status, and a body it may not carry
        res.statusCode = +q.code;
        res.end('must not be sent');
        return;
    case '/throw':
        throw new Error('handler fails on purpose');
    case '/throw-late':  // a promise that rejects: 500 too
        return Promise.reject(new Error('handler rejects on purpose'));
    case '/cookies':
        res.setHeader('Set-Cookie', ['a=1', 'b=2']);
        return reply(res, 200, req.headers['x-many'] || '');
    case '/big':  // n bytes cycling through 0 to 255, in parts of `part` bytes (0: at once)
        var n = +q.n, part = +(q.part || 0), block = '';
        for (var i = 0; i < 256; i++) block += String.fromCharCode(i);
        var all = new Array(Math.ceil(n / 256) + 1).join(block).slice(0, n);
        if (!part) return reply(res, 200, all, 'application/octet-stream');
        for (var at = 0; at < n; at += part) res.write(all.slice(at, at + part));
        res.end();
        return;
    case '/head-checks':  // header names and values taken or refused, each twice (the second time
                          // after the first taught the server the name), then ?code= and ?reason=
        var tries = [['X-Good', 'v'], ['Bad Name', 'v'], ['X-Good', 'a\r\nInjected: 1'], ['X-Good', 'a\nb'],
                     ['X-Num', 42], ['', 'v'], ['x-lower', 'w']];
        var seen = [];
        for (var round = 0; round < 2; round++) {
            for (var t = 0; t < tries.length; t++) {
                try {
                    res.setHeader(tries[t][0], tries[t][1]);
                    seen.push('ok');
                } catch (e) {
                    seen.push(e.name);
                }
            }
        }
        res.writeHead(+(q.code || 200), q.reason, {'Content-Type': 'text/plain'});
        res.end(seen.join(','));
        return;
    case '/close-conn':  // the answer closes its connection
        res.setHeader('Connection', 'close');
        return reply(res, 200, 'last');
    case '/close':  // this server stops (run_http.py's 'closer' only)
        reply(res, 200, 'closing');
        this.close();
        return;
    case '/client-errors':  // what a server's onClientError was told since the last ask
        var told = clientErrors[q.server] || [];
        clientErrors[q.server] = [];
        return reply(res, 200, JSON.stringify(told), 'application/json');
    case '/told-order':  // which servers were told, in turn, since the last ask
        var order = toldOrder;
        toldOrder = [];
        return reply(res, 200, JSON.stringify(order), 'application/json');
    case '/busy':  // holds this thread for ms milliseconds
        var until = Date.now() + +q.ms;
        while (Date.now() < until) {
        }
        return reply(res, 200, 'done');
    case '/quit':
        reply(res, 200, 'bye');
        for (var name in servers) servers[name].close();
        return;
    default:
        return reply(res, 404, 'no ' + req.path);
    }
}

function start(name, options) {
    if (options.onClientError === true)
        options.onClientError = function (info) {
            (clientErrors[name] = clientErrors[name] || []).push(info);
            toldOrder.push(name);
        };
    var server = http.createServer(options, handler);
    server.listen(0, '127.0.0.1');
    servers[name] = server;
    System.print('PORT ' + name + ' ' + server.port);
}

start('main', {headersTimeout: 1500, requestTimeout: 4000, keepAliveTimeout: 3000, maxHeaderSize: 2000,
               maxBodySize: 100000});
start('conns', {maxConnections: 3});
start('perclient', {maxConnectionsPerClient: 2});
start('requests', {maxRequestsPerSocket: 2});
start('tls', {cert: certFile, key: keyFile});
start('closer', {});
start('tlsconns', {cert: certFile, key: keyFile, maxConnections: 1});
start('reports', {headersTimeout: 1000, maxHeaderSize: 2000, maxBodySize: 1000, maxConnectionsPerClient: 2,
                  onClientError: true});
start('tlsreports', {cert: certFile, key: keyFile, headersTimeout: 1000, onClientError: true});
System.print('CERT ' + certFile);
System.print('READY');
