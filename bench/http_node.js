// The Node side of the HTTP server benchmark (bench/http_run.sh): the same
// 2 KB answer as http_bench.js from node:http (and node:https with the same
// certificate), and a 100 ms interval timer in the same process whose
// periods tell how late the server's work makes other work.
//   HTTP_PORT            the plain server's port
//   HTTP_TLS_PORT        the HTTPS server's port (none when unset)
//   HTTP_CERT, HTTP_KEY  PEM files of the HTTPS server
// GET /poll/start clears the record of periods and starts it; GET /poll/stop
// stops it and answers the periods, in ms, space-separated. Every other
// request gets the 2 KB answer.
const http = require('http');
const https = require('https');
const fs = require('fs');

const BODY = 'x'.repeat(2047) + '\n';
// Idle kept connections stay open as long as the memory part holds them.
const OPTIONS = {keepAliveTimeout: 60000};

let periods = null;
let last = Date.now();
setInterval(() => {
    const now = Date.now();
    if (periods) periods.push(now - last);
    last = now;
}, 100);


function handler(req, res) {
    let body = BODY;
    if (req.url === '/poll/start') {
        periods = [];
        body = 'started\n';
    } else if (req.url === '/poll/stop') {
        body = (periods || []).join(' ') + '\n';
        periods = null;
    }
    res.writeHead(200, {'Content-Type': 'text/plain', 'Content-Length': body.length});
    res.end(body);
}

http.createServer(OPTIONS, handler).listen(+process.env.HTTP_PORT, '127.0.0.1', 511);
if (process.env.HTTP_TLS_PORT) {
    https.createServer(Object.assign({cert: fs.readFileSync(process.env.HTTP_CERT),
                                      key: fs.readFileSync(process.env.HTTP_KEY)}, OPTIONS), handler)
        .listen(+process.env.HTTP_TLS_PORT, '127.0.0.1', 511);
}
