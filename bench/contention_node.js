// The Node side of the contention benchmark: the same answer as
// contention_bench.js, from Node's one-thread event loop (node:http,
// keep-alive). CONTENTION_PORT is the port; the run waits until it accepts.
const http = require('http');
const BODY = 'Hello, world!';
http.createServer({keepAliveTimeout: 60000}, (req, res) => {
    res.writeHead(200, {'Content-Length': BODY.length, 'Content-Type': 'text/plain'});
    res.end(BODY);
}).listen(+process.env.CONTENTION_PORT, '127.0.0.1', 511);
