// The agents' keep-alive HTTP answer, shared by the socket and contention
// benchmarks (loaded before either): a script thread per client answers
// each request it finds with RESPONSE until the client goes.
var RESPONSE = 'HTTP/1.1 200 OK\r\nContent-Length: 13\r\nContent-Type: text/plain\r\n\r\nHello, world!';

function serveClient(c) {
    var pending = '';
    for (;;) {
        var part = c.recv();
        if (part === '') break;
        pending += part;
        var end;
        while ((end = pending.indexOf('\r\n\r\n')) >= 0) {
            c.send(RESPONSE);
            pending = pending.slice(end + 4);
        }
        if (pending.length >= 4000) break;
    }
    c.close();
}
