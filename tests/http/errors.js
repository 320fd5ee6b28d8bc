// http.createServer and listen: their errors (docs/http.md, "Errors"), the
// server's properties, a round trip from the same thread (Socket's
// promise forms), and servers dropped or closed while their thread runs.
check(System.loadModule('kx4net.dll'), 'kx4net.dll loads');

function h(req, res) { res.end('ok'); }

checkEq(typeof http.createServer, 'function', 'http.createServer is defined');
checkThrows(function () { http.createServer(); }, 'http.createServer: the handler must be a function, not undefined',
            'no handler');
checkThrows(function () { http.createServer({}, 'x'); }, "http.createServer: the handler must be a function, not 'x'",
            'a handler that is no function');
checkThrows(function () { http.createServer('x', h); }, "http.createServer: options must be an object, not 'x'",
            'options of the wrong type');
checkThrows(function () { http.createServer({maxBodySize: 'big'}, h); },
            "http.createServer: maxBodySize must be a number, not 'big'", 'a number option given a string');
checkThrows(function () { http.createServer({maxConnections: -1}, h); },
            'http.createServer: maxConnections must be a whole number from 0 to 2147483647, not -1', 'a negative limit');
checkThrows(function () { http.createServer({headersTimeout: 1.5}, h); }, RangeError, 'a fraction');
checkThrows(function () { http.createServer({maxBody: 1}, h); }, "http.createServer: unknown option 'maxBody'",
            'an unknown option');
checkThrows(function () { http.createServer({cert: 5, key: 'k'}, h); }, 'http.createServer: cert must be a string, not 5',
            'cert of the wrong type');
checkThrows(function () { http.createServer({minTLS: '2.0'}, h); },
            "http.createServer: minTLS '2.0' is not one of '1.0', '1.1', '1.2', '1.3'", 'an unknown minTLS');
checkThrows(function () { http.createServer({cert: 'c.pem'}, h); }, 'http.createServer: HTTPS needs both cert and key',
            'cert without key');
checkThrows(function () { http.createServer({cert: 'Z:\\no\\such\\cert.pem', key: 'Z:\\no\\such\\key.pem'}, h); },
            "http.createServer: cannot read the certificate file 'Z:\\no\\such\\cert.pem'", 'an unreadable certificate');
checkNoThrow(function () { http.createServer(h); }, 'the handler alone');
checkNoThrow(function () { http.createServer(null, h); }, 'null options');

var a = http.createServer({}, h);
checkEq(a.connections, 0, 'no connections before listen');
checkThrows(function () { a.listen('port'); }, "http.listen: port must be a number, not 'port'", 'a port that is no number');
checkThrows(function () { a.listen(70000); }, 'http.listen: port 70000 out of range (0 to 65535)', 'a port out of range');
checkThrows(function () { a.listen(0, 5); }, 'http.listen: address must be a string, not 5', 'an address that is no string');
checkEq(a.listen(0, '127.0.0.1'), a, 'listen gives the server');
check(a.port > 0 && a.port < 65536, 'port 0 picks a port: ' + a.port);
checkEq(a.address, '127.0.0.1', 'the bound address');
checkThrows(function () { a.listen(0); }, 'http.listen: the server listens already (or was closed)', 'listen twice');
var b = http.createServer({}, h);
checkThrows(function () { b.listen(a.port, '127.0.0.1'); }, 'http.listen: port ' + a.port + " is in use on '127.0.0.1'",
            'a port in use');

// Servers never listened, and one listened and closed, are freed with
// their objects.
for (var i = 0; i < 20; i++) http.createServer({}, h);
var c = http.createServer({}, h).listen(0, '127.0.0.1');
c.close();
c = null;
System.gc();
checkNoThrow(function () { System.gc(); }, 'collecting servers');

// A round trip from this thread: the handler runs from the loop while the
// Socket's promise forms wait.
var seen = null;
var d = http.createServer(function (req, res) {
    seen = req;
    res.setHeader('X-Test', 'yes');
    res.end('hello ' + req.method + ' ' + req.query.name);
}).listen(0, '127.0.0.1');

var client = new Socket('tcp');
client.connectAsync('127.0.0.1', d.port).then(function () {
    client.send('GET /hi?name=kx4 HTTP/1.1\r\nHost: here\r\nConnection: close\r\n\r\n');
    var all = '';
    function more() {
        return client.recvAsync(65536).then(function (part) {
            if (part === '') return all;
            all += part;
            return more();
        });
    }
    return more();
}).then(function (answer) {
    check(/^HTTP\/1\.1 200 OK\r\n/.test(answer), 'status line: ' + answer.slice(0, 40));
    check(answer.indexOf('\r\nX-Test: yes\r\n') > 0, 'a set header');
    check(answer.indexOf('\r\nContent-Length: 13\r\n') > 0, 'Content-Length added');
    check(answer.indexOf('\r\nConnection: close\r\n') > 0, 'Connection: close as asked');
    check(/\r\nDate: \w{3}, \d\d \w{3} \d{4} \d\d:\d\d:\d\d GMT\r\n/.test(answer), 'a Date header');
    checkEq(answer.slice(-13), 'hello GET kx4', 'the body');
    checkEq(seen && seen.headers.host, 'here', 'request headers, lower-case names');
    checkEq(seen && seen.remoteAddress, '127.0.0.1', 'remoteAddress');
    checkEq(seen && seen.secure, false, 'not secure');
    client.close();
    a.close();
    d.close();
    done();
}).then(null, function (e) {
    fail('round trip', String(e));
    done();
});
