// Socket over TLS: kx4 as client of Debian's openssl s_server, and as HTTPS
// server with its own certificate for curl and openssl s_client. After lib.js.

var SUBJECT = '/CN=localhost/O=kx4 test';

function sServer(args) { return control({cmd: 's_server', args: args}); }

// s_server -rev answers each line reversed.
function echoOverTls(s, text) {
    s.send(text + '\n');
    return recvUntil(s, '\n');
}

// ---- Client ------------------------------------------------------------------

// [case, s_server's version flags]
[['TLS 1.3', ['-tls1_3']], ['TLS 1.2', ['-tls1_2']]].forEach(function (c) {
    var server = sServer(c[1].concat(['-rev', '-naccept', '1']));
    var s = new Socket('ssl');
    checkNoThrow(function () { s.connect('127.0.0.1', server.port); }, c[0] + ': connect');
    checkEq(s.ssl, SUBJECT, c[0] + ': ssl is the server certificate\'s one-line subject');
    check(isReadOnlyValue(s, 'ssl'), c[0] + ': ssl is read-only');
    checkEq(echoOverTls(s, 'hello over ' + c[0]), c[0].split('').reverse().join('') + ' revo olleh\n', c[0] + ': data both ways');
    s.close();
    control({cmd: 'result', id: server.id});
});

// Verification: with `verify` (a CA file, or the system store) the chain
// and the host's name or address are checked; without it nothing is, as
// before. Every connect defines `fingerprint`, the SHA-256 of the server's
// certificate (what openssl prints for it).
(function () {
    var want = control({cmd: 'run', wait: true, argv: ['openssl', 'x509', '-in', 'cert.pem', '-noout', '-fingerprint',
                                                     '-sha256']}).out.replace(/^.*=|:|\s/g, '').toLowerCase();
    var bad = /^Socket\.connect: SSL connect error 'certificate verify failed: /;
    // [case, verify, host, expected: true or the message's pattern]
    [['no verify, a self-signed server', undefined, '127.0.0.1', true],
     ['verify against its CA, by name', WORK_DIR + '\\cert.pem', 'localhost', true],
     ['verify against its CA, by address: not in the certificate', WORK_DIR + '\\cert.pem', '127.0.0.1',
      /^Socket\.connect: SSL connect error 'certificate verify failed: IP address mismatch' on '127\.0\.0\.1'$/],
     ['verify against the system store', 'system', 'localhost', bad],
     ['verify against a file without certificates', WORK_DIR + '\\key.pem', 'localhost',
      /^Socket\.connect: SSL connect error 'no CA certificates in '.*key\.pem'' on 'localhost'$/],
    ].forEach(function (c) {
        var server = sServer(['-rev', '-naccept', '1']);
        var s = new Socket('ssl');
        if (c[1] !== undefined) s.verify = c[1];
        if (c[3] === true) {
            checkNoThrow(function () { s.connect(c[2], server.port); }, c[0] + ': connects');
            checkEq(s.fingerprint, want, c[0] + ': fingerprint');
            check(isReadOnlyValue(s, 'fingerprint'), c[0] + ': fingerprint is read-only');
            checkEq(echoOverTls(s, 'ab'), 'ba\n', c[0] + ': data both ways');
            s.close();
        } else {
            checkThrows(function () { s.connect(c[2], server.port); }, c[3], c[0] + ': refused');
            checkEq(s.peer, undefined, c[0] + ': and closed');
            if (c[1] != WORK_DIR + '\\key.pem') return control({cmd: 'result', id: server.id});
            // Nothing was sent: let the waiting server go.
            var poke = new Socket('tcp');
            poke.connect('127.0.0.1', server.port);
            poke.close();
        }
        control({cmd: 'result', id: server.id});
    });
})();

// A server that offers only TLS 1.0: refused unless the socket opts in.
(function () {
    var old = ['-tls1', '-cipher', 'DEFAULT@SECLEVEL=0', '-rev'];
    var server = sServer(old.concat(['-naccept', '1']));
    var s = new Socket('ssl');
    checkThrows(function () { s.connect('127.0.0.1', server.port); }, /^Socket\.connect: SSL connect error '.+' on '127\.0\.0\.1'$/,
                'TLS 1.0 only: refused by default');
    checkEq(s.peer, undefined, 'and the object is closed');
    control({cmd: 'result', id: server.id});

    server = sServer(old.concat(['-naccept', '1']));
    s = new Socket('ssl');
    s.minTLS = '1.0';
    checkNoThrow(function () { s.connect('127.0.0.1', server.port); }, "minTLS '1.0': connects");
    checkEq(echoOverTls(s, 'abc'), 'cba\n', "minTLS '1.0': data both ways");
    s.close();
    control({cmd: 'result', id: server.id});

    s = new Socket('ssl');
    s.minTLS = '0.9';
    checkThrows(function () { s.connect('127.0.0.1', 1); }, "Socket.connect: Unknown minTLS '0.9' on '127.0.0.1'", 'an unknown minTLS');
})();

// A peer that is not TLS at all.
(function () {
    var plain = control({cmd: 'tcp_silent'}).port;
    var s = new Socket('ssl');
    s.setTimeout(1);
    checkThrows(function () { s.connect('127.0.0.1', plain); }, /^Socket\.connect: SSL connect error '.+' on '127\.0\.0\.1'$/,
                'a peer that never answers the handshake: fails at the timeout');
})();

// A close from another thread ends a handshake that waits for the peer.
(function () {
    var plain = control({cmd: 'tcp_silent'}).port;
    var s = new Socket('ssl');
    var state = {error: null};
    System.createThread(function () {
        try {
            s.connect('127.0.0.1', plain);
            state.error = 'connected';
        } catch (e) {
            state.error = e.message;
        }
    });
    System.sleep(300);
    s.close();
    check(waitFor(function () { return state.error !== null; }, 5000), 'a close ends a waiting handshake');
    check(/^Socket\.connect: SSL connect error '.+' on '127\.0\.0\.1'$/.test(state.error), 'which fails: ' + show(state.error));
})();

// A recv takes all the records that have arrived, up to maxSize, not one
// record per call.
(function () {
    var peer = control({cmd: 'tls_records', count: 8, size: 1000});
    var s = connected('ssl', peer.port);
    control({cmd: 'result', id: peer.id});  // all eight sent
    System.sleep(200);                      // and through the loopback
    var digits = new Array(801).join('0123456789');
    // [maxSize, what recv gives]
    [[2500, digits.slice(0, 2500)], [65536, digits.slice(2500, 8000)]].forEach(function (c) {
        var got = s.recv(c[0]);
        checkEq([got.length, got === c[1]], [c[1].length, true], 'recv(' + c[0] + ') after eight records of 1000 bytes');
    });
    s.close();
})();

// A second connect on a live TLS socket while another thread reads from it
// (the peer streams records): the connect fails (the socket is connected)
// and closes the object; the reader ends, and the session it was reading
// was not reset under it (that crashed the reader).
for (var round = 0; round < 8; round++) (function () {
    var peer = control({cmd: 'tls_records', count: 100000, size: 1000});
    var s = connected('ssl', peer.port);
    var state = {read: 0, ended: false};
    System.createThread(function () {
        try { for (var d; (d = s.recv(1000)) !== '';) state.read += d.length; } catch (e) {}
        state.ended = true;
    });
    check(waitFor(function () { return state.read > 100000; }, 5000), 'the reader reads');
    checkThrows(function () { s.connect('127.0.0.1', peer.port); }, "Socket.connect: connect error on '127.0.0.1'",
                'a second connect during the reads');
    check(waitFor(function () { return state.ended; }, 5000), 'the reader ends');
    checkEq(s.peer, undefined, 'the object is closed');
})();

// A failed bind of a connected TLS socket loads its certificate nowhere:
// the next client connection presents none (the client context is shared).
(function () {
    var s = connected('ssl', control({cmd: 'tls_hold'}).port);
    s.cert = WORK_DIR + '\\cert.pem';
    s.key = WORK_DIR + '\\key.pem';
    checkThrows(function () { s.bind('127.0.0.1', control({cmd: 'free_port'}).port); }, /^Socket\.bind: Bind error on/,
                'bind of a connected socket');
    var peer = control({cmd: 'tls_client_cert'});
    var c = connected('ssl', peer.port);
    c.close();
    var r = control({cmd: 'result', id: peer.id});
    checkEq([r.out, r.err], ['', ''], 'a later client presents no certificate');
})();

// A client that sends and closes at once: the peer still gets every byte
// (the session tickets it never read made the close reset the connection,
// and the last records, still on their way, were lost).
(function () {
    var peer = control({cmd: 'tls_hold'});
    var s = connected('ssl', peer.port);
    control({cmd: 'release', id: peer.id});
    var big = allBytes(65536);
    while (big.length < (1 << 20)) big += big;
    checkEq(s.send(big), big.length, 'send 1 MiB');
    s.close();
    var r = control({cmd: 'result', id: peer.id});
    checkEq([r.out, r.err], [big.length + ' bytes cycling through 0 to 255', ''], 'a close right after it loses none');
})();

// A send that the time-out ends counts what went, as TCP does; sending the
// rest from there gives the peer the whole stream.
(function () {
    var peer = control({cmd: 'tls_hold'});
    var s = connected('ssl', peer.port);
    var big = allBytes(65536);
    while (big.length < (2 << 20)) big += big;
    s.setTimeout(1);
    var n = s.send(big);
    check(n > 0 && n < big.length, 'a send the time-out ends counts what went: ' + n);
    control({cmd: 'release', id: peer.id});
    s.setTimeout(0);
    checkEq(s.send(big.slice(n)), big.length - n, 'the rest goes');
    s.close();
    var r = control({cmd: 'result', id: peer.id});
    checkEq([r.out, r.err], [big.length + ' bytes cycling through 0 to 255', ''],
            'the peer got every byte once, in order, and a clean end');
})();

// ---- Certificates ------------------------------------------------------------

var made = WORK_DIR + '\\made.pem';
var descriptor = {keyFile: WORK_DIR + '\\key.pem', outputFile: made, CN: 'localhost', O: 'kx4', OU: 'tests', C: 'DE',
                  serial: 4242, notBefore: -3600, notAfter: 86400};
var pem = Socket.createSSLCertificate(descriptor);
check(/^-----BEGIN CERTIFICATE-----\n[\s\S]+\n-----END CERTIFICATE-----\n$/.test(pem), 'createSSLCertificate gives PEM');
(function () {
    var madeAt = Date.now();
    var x = control({cmd: 'run', wait: true, argv: ['openssl', 'x509', '-in', 'made.pem', '-noout', '-text']});
    checkEq(x.rc, 0, 'openssl reads the file it wrote');
    check(/Subject: CN = localhost, O = kx4, OU = tests, C = DE\n/.test(x.out), 'subject: ' + show(x.out.match(/Subject:.*/)));
    check(/Issuer: CN = localhost, O = kx4, OU = tests, C = DE\n/.test(x.out), 'self-signed: issuer = subject');
    check(/Serial Number: 4242 \(0x1092\)/.test(x.out), 'serial: ' + show(x.out.match(/Serial Number:.*/)));
    check(/Signature Algorithm: sha256WithRSAEncryption/.test(x.out), 'signed with SHA-256');
    var d = control({cmd: 'run', wait: true, argv: ['openssl', 'x509', '-in', 'made.pem', '-noout', '-dates', '-dateopt', 'iso_8601']});
    var m = /notBefore=(\S+) (\S+)\nnotAfter=(\S+) (\S+)\n/.exec(d.out);
    check(m, 'dates: ' + show(d.out));
    if (m) {
        var from = Date.parse(m[1] + 'T' + m[2]), to = Date.parse(m[3] + 'T' + m[4]);
        check(Math.abs(from - (madeAt - 3600000)) < 120000, 'notBefore is now - 3600 s');
        checkEq(to - from, (86400 + 3600) * 1000, 'notAfter is now + 86400 s');
    }
    var same = control({cmd: 'run', wait: true, argv: ['openssl', 'x509', '-in', 'made.pem']});
    checkEq(same.out, pem, 'outputFile holds the returned text');

    var locked = Socket.createSSLCertificate({keyFile: WORK_DIR + '\\key-secret.pem', password: 'secret', CN: 'x'});
    check(/^-----BEGIN CERTIFICATE-----/.test(locked), 'a key under a pass phrase, with the pass phrase');
    checkThrows(function () { Socket.createSSLCertificate({keyFile: WORK_DIR + '\\key-secret.pem', password: 'wrong', CN: 'x'}); },
                "createSSLCertificate: Unable to read private key '" + WORK_DIR + "\\key-secret.pem'", 'with a wrong pass phrase');
    checkThrows(function () { Socket.createSSLCertificate({keyFile: WORK_DIR + '\\none.pem'}); },
                "createSSLCertificate: Unable to open file '" + WORK_DIR + "\\none.pem'", 'a key file that does not exist');
    checkThrows(function () { Socket.createSSLCertificate({keyFile: WORK_DIR + '\\cert.pem'}); },
                "createSSLCertificate: Unable to read private key '" + WORK_DIR + "\\cert.pem'", 'a file without a key');
    var plainDefaults = Socket.createSSLCertificate({keyFile: WORK_DIR + '\\key.pem', outputFile: WORK_DIR + '\\defaults.pem'});
    var dd = control({cmd: 'run', wait: true, argv: ['openssl', 'x509', '-in', 'defaults.pem', '-noout', '-dates', '-dateopt', 'iso_8601']});
    var n = /notBefore=(\S+) (\S+)\nnotAfter=(\S+) (\S+)\n/.exec(dd.out);
    check(n && Date.parse(n[3] + 'T' + n[4]) - Date.parse(n[1] + 'T' + n[2]) == 31449600000, 'default validity: 31449600 s');
    check(plainDefaults.length > 0, 'no fields: still a certificate');
})();

// ---- Server ------------------------------------------------------------------

(function () {
    var port = control({cmd: 'free_port'}).port;
    var server = new Socket('ssl');
    server.cert = made;
    server.key = WORK_DIR + '\\key.pem';
    server.bind('127.0.0.1', port);
    var state = {served: 0, failed: 0, stop: false};
    System.createThread(function () {
        while (!state.stop) {
            var c;
            try { c = server.accept(); } catch (e) { return; }
            System.createThread(function () {
                if (answerHttp(c, 'secure hello ' + c.type).indexOf('GET ') == 0) state.served++;
                else state.failed++;
            });
        }
    });
    var url = 'https://127.0.0.1:' + port + '/';
    function curl() {
        return control({cmd: 'run', wait: true, argv: ['curl', '-sk', '--max-time', '30', '--tlsv1.2', url]});
    }
    var r = curl();
    checkEq([r.rc, r.out], [0, 'secure hello ssl'], 'curl --tlsv1.2 fetches the page');
    r = control({cmd: 'run', wait: true, argv: ['curl', '-sk', '--max-time', '30', '--tlsv1.3', url]});
    checkEq([r.rc, r.out], [0, 'secure hello ssl'], 'curl --tlsv1.3 too');
    r = control({cmd: 'run', wait: true, input: 'GET / HTTP/1.0\r\n\r\n',
                 argv: ['openssl', 's_client', '-connect', '127.0.0.1:' + port, '-tls1_2', '-quiet', '-ign_eof']});
    check(/\r\n\r\nsecure hello ssl$/.test(r.out), 'openssl s_client -tls1_2 fetches it: ' + show(r.out + r.err));
    r = control({cmd: 'run', wait: true, input: 'GET / HTTP/1.0\r\n\r\n',
                 argv: ['openssl', 's_client', '-connect', '127.0.0.1:' + port, '-tls1', '-cipher', 'DEFAULT@SECLEVEL=0', '-quiet']});
    check(r.rc != 0 && r.out.indexOf('secure hello') < 0, 's_client -tls1 is refused: ' + show(r.err));

    // Broken peers harm only their own connection.
    ['garbage', 'reset', 'half'].forEach(function (how) {
        var id = control({cmd: 'tcp_abuse', port: port, how: how}).id;
        var a = control({cmd: 'result', id: id});
        checkEq(a.rc, 0, how + ': the peer ran');
        check(a.out.indexOf('HTTP') < 0, how + ': gets no page');
        r = curl();
        checkEq([r.rc, r.out], [0, 'secure hello ssl'], 'after a ' + how + ' peer the server still serves');
    });
    check(waitFor(function () { return state.failed == 4; }, 10000), 'the four failed connections ended (' + state.failed + ')');
    checkEq(state.served, 6, 'the six good ones were served');
    state.stop = true;
    server.close();

    var nokey = new Socket('ssl');
    nokey.cert = WORK_DIR + '\\none.pem';
    nokey.key = WORK_DIR + '\\key.pem';
    checkThrows(function () { nokey.bind('127.0.0.1', port); },
                "Socket.bind: Unable to load SSL certificates '" + WORK_DIR + "\\none.pem' or key '" + WORK_DIR + "\\key.pem'",
                'bind with a certificate file that does not exist');
    checkEq(nokey.peer, undefined, 'closes the object');
})();

// What a kx4 TLS server offers, as sslscan sees it: TLS 1.2 and 1.3, and
// below 1.3 only suites with forward secrecy and authenticated encryption
// (ECDHE or DHE, GCM or ChaCha20); minTLS '1.0' adds what old clients need.
(function () {
    function scan(minTLS) {
        var port = control({cmd: 'free_port'}).port;
        var server = new Socket('ssl');
        server.cert = made;
        server.key = WORK_DIR + '\\key.pem';
        if (minTLS) server.minTLS = minTLS;
        server.bind('127.0.0.1', port);
        acceptEach(server, function (c) { try { c.setTimeout(2); c.recv(); } catch (e) {} c.close(); });
        var r = control({cmd: 'run', wait: true, argv: ['sslscan', '--no-colour', '--no-check-certificate', '--no-heartbleed',
                                                      '--no-renegotiation', '--no-compression', '--no-fallback',
                                                      '127.0.0.1:' + port]});
        server.close();
        var suites = [];
        r.out.split('\n').forEach(function (line) {
            var m = /^(?:Accepted|Preferred)\s+(TLSv1\.\d)\s+\d+ bits\s+(\S+)/.exec(line);
            if (m) suites.push(m[1] + ' ' + m[2]);
        });
        return suites;
    }
    var suites = scan();
    var weak = suites.filter(function (x) {
        return !/^TLSv1\.3 /.test(x) && !/^TLSv1\.2 (ECDHE|DHE)-\S*(GCM|CHACHA20)/.test(x);
    });
    check(suites.length >= 4, 'sslscan lists the suites: ' + suites.join(', '));
    checkEq(weak, [], 'only TLS 1.3, and TLS 1.2 with forward secrecy and AEAD');
    var old = scan('1.0');
    check(old.some(function (x) { return /^TLSv1\.0 /.test(x); }), "minTLS '1.0' serves TLS 1.0: " + old.join(', '));
})();

// A kx4 TLS server that opts in to TLS 1.0 serves an old client.
(function () {
    var port = control({cmd: 'free_port'}).port;
    var server = new Socket('ssl');
    server.cert = made;
    server.key = WORK_DIR + '\\key.pem';
    server.minTLS = '1.0';
    server.bind('127.0.0.1', port);
    var id = control({cmd: 'run', input: 'GET / HTTP/1.0\r\n\r\n',
                      argv: ['openssl', 's_client', '-connect', '127.0.0.1:' + port, '-tls1', '-cipher', 'DEFAULT@SECLEVEL=0', '-quiet', '-ign_eof']}).id;
    var c = server.accept();
    answerHttp(c, 'old hello');
    var r = control({cmd: 'result', id: id});
    check(/\r\n\r\nold hello$/.test(r.out), "minTLS '1.0' on a server: s_client -tls1 is served: " + show(r.out + r.err));
    server.close();
})();

// A kx4 client against a kx4 server, in one process.
(function () {
    var port = control({cmd: 'free_port'}).port;
    var server = new Socket('ssl');
    server.cert = made;
    server.key = WORK_DIR + '\\key.pem';
    server.bind('127.0.0.1', port);
    var big = allBytes(300000);
    var state = {};
    System.createThread(function () {
        var c = server.accept();
        var got = '';
        while (got.length < big.length) { var d = c.recv(100000); if (!d) break; got += d; }
        state.same = got === big;
        c.send(got);
        c.close();
    });
    var s = connected('ssl', port);
    checkEq(s.ssl, '/CN=localhost/O=kx4/OU=tests/C=DE', 'ssl of a kx4 server');
    checkEq(s.send(big), big.length, '300,000 bytes over TLS');
    var back = recvAll(s);
    check(back === big, 'come back unchanged (' + back.length + ')');
    check(waitFor(function () { return 'same' in state; }) && state.same, 'the server got them unchanged');
    s.close();
    server.close();
})();

done();
