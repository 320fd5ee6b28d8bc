// Socket.createSSLCertificate: what its certificates hold, the keys it
// makes, and that real clients accept them for the names they list: curl
// and kx4's own client with the certificate as their only CA, and headless
// Chromium trusting it. After lib.js.

var KEY = WORK_DIR + '\\key.pem';

function inWork(name) { return WORK_DIR + '\\' + name; }
function openssl(args) { return control({cmd: 'run', wait: true, argv: ['openssl'].concat(args)}); }
function text(file) { return openssl(['x509', '-in', file, '-noout', '-text']).out; }
function certificateKey(file) { return openssl(['x509', '-in', file, '-noout', '-pubkey']).out; }
function publicKey(file) { return openssl(['pkey', '-in', file, '-pubout']).out; }
function made(file, fields) {
    fields.outputFile = inWork(file);
    if (!fields.keyFile) fields.keyFile = KEY;
    return Socket.createSSLCertificate(fields);
}
function altNamesOf(x) {
    var m = /X509v3 Subject Alternative Name: *\n\s*(.*)\n/.exec(x);
    return m ? m[1] : null;
}

// ---- Names and extensions ----------------------------------------------------

// [case, descriptor fields, the subjectAltName openssl shows (null: none)]
[['CN localhost: the name and 127.0.0.1', {CN: 'localhost', O: 'kx4'}, 'DNS:localhost, IP Address:127.0.0.1'],
 ['CN a host name', {CN: 'ups.example.net'}, 'DNS:ups.example.net'],
 ['CN an address', {CN: '192.168.1.20'}, 'IP Address:192.168.1.20'],
 ['altNames listed: they replace the default', {CN: 'localhost', altNames: ['agent.local', '10.0.0.5', '*.example.org']},
  'DNS:agent.local, IP Address:10.0.0.5, DNS:*.example.org'],
 ['altNames empty: no names', {CN: 'localhost', altNames: []}, null],
 ['neither CN nor altNames: no names', {O: 'kx4'}, null],
].forEach(function (c) {
    made('names.pem', c[1]);
    var x = text('names.pem');
    checkEq(altNamesOf(x), c[2], c[0]);
    check(/Version: 3 \(0x2\)/.test(x), c[0] + ': X.509 v3');
    check(/X509v3 Basic Constraints: critical\n\s*CA:FALSE\n/.test(x), c[0] + ': not a CA');
    check(/X509v3 Key Usage: critical\n\s*Digital Signature, Key Encipherment\n/.test(x), c[0] + ': RSA key usage');
    check(/X509v3 Extended Key Usage: *\n\s*TLS Web Server Authentication\n/.test(x), c[0] + ': for servers');
    check(/X509v3 Subject Key Identifier:/.test(x), c[0] + ': key identifier');
});

// Without `serial`, 16 random bytes, different each time; with it, as given.
(function () {
    function serialOf(file) {
        var m = /Serial Number:\s*\n\s*((?:[0-9a-f]{2}:){15}[0-9a-f]{2})\n/.exec(text(file));
        return m && m[1];
    }
    made('serial-a.pem', {CN: 'localhost'});
    made('serial-b.pem', {CN: 'localhost'});
    var a = serialOf('serial-a.pem'), b = serialOf('serial-b.pem');
    check(a && b && a != b, 'no serial: 16 random bytes, a new one each time (' + a + ', ' + b + ')');
    check(a && parseInt(a.slice(0, 2), 16) < 0x80, 'and positive');
    made('serial-c.pem', {CN: 'localhost', serial: 7});
    check(/Serial Number: 7 \(0x7\)/.test(text('serial-c.pem')), 'serial 7 as given');
})();

// ---- Keys it makes -----------------------------------------------------------

(function () {
    var ec = inWork('made-ec.key');
    made('ec.pem', {keyFile: ec, newKey: 'ec', CN: 'localhost'});
    var k = openssl(['pkey', '-in', 'made-ec.key', '-noout', '-text']);
    checkEq(k.rc, 0, 'newKey ec: openssl reads the key it wrote');
    check(/NIST CURVE: P-256/.test(k.out), 'newKey ec: a P-256 key');
    check(/X509v3 Key Usage: critical\n\s*Digital Signature\n/.test(text('ec.pem')), 'an EC key signs only');
    checkEq(certificateKey('ec.pem'), publicKey('made-ec.key'),
            'the certificate is for that key');
    made('ec-again.pem', {keyFile: ec, newKey: 'ec', CN: 'localhost'});
    checkEq(certificateKey('ec-again.pem'), publicKey('made-ec.key'),
            'a second call keeps the key it finds');

    var rsa = inWork('made-rsa.key');
    made('rsa.pem', {keyFile: rsa, newKey: 'rsa', password: 'secret', CN: 'localhost'});
    var file = openssl(['pkey', '-in', 'made-rsa.key', '-passin', 'pass:secret', '-noout', '-text']);
    check(/^Private-Key: \(2048 bit/.test(file.out), 'newKey rsa: 2048 bits, under the pass phrase: ' + show(file.err));
    var raw = control({cmd: 'run', wait: true, argv: ['head', '-n', '1', 'made-rsa.key']}).out;
    checkEq(raw, '-----BEGIN ENCRYPTED PRIVATE KEY-----\n', 'written encrypted');
    checkThrows(function () { made('never.pem', {keyFile: rsa, newKey: 'rsa', password: 'wrong'}); },
                "createSSLCertificate: Unable to read private key '" + rsa + "'", 'a made key with a wrong pass phrase');

    made('kept.pem', {newKey: 'rsa', CN: 'localhost'});
    checkEq(certificateKey('kept.pem'), publicKey('key.pem'),
            'newKey with an existing key file: that key');
})();

// ---- Errors ------------------------------------------------------------------

// [case, descriptor fields, message]
[['altNames not an array', {altNames: 'localhost'}, 'createSSLCertificate: altNames is not an array'],
 ['an empty altName', {altNames: ['ok', '']}, "createSSLCertificate: Invalid altName ''"],
 ['an altName with a space', {altNames: ['a b']}, "createSSLCertificate: Invalid altName 'a b'"],
 ['an unknown kind of key', {newKey: 'dsa', keyFile: inWork('dsa.key')},
  "createSSLCertificate: Unknown newKey 'dsa' (use 'rsa' or 'ec')"],
 ['a new key where no file can be made', {newKey: 'ec', keyFile: inWork('no\\such\\folder.key')},
  "createSSLCertificate: Unable to write file '" + inWork('no\\such\\folder.key') + "'"],
 ['no key and no newKey', {keyFile: inWork('none.key')}, "createSSLCertificate: Unable to open file '" + inWork('none.key') + "'"],
].forEach(function (c) {
    checkThrows(function () { made('never.pem', c[1]); }, c[2], c[0]);
});
(function () {
    var left = control({cmd: 'run', wait: true, argv: ['ls', 'never.pem', 'dsa.key', 'none.key']});
    checkEq(left.out, '', 'a failed call wrote no file');
    var rec = {keyFile: inWork('getter.key'), newKey: 'ec', outputFile: inWork('never.pem')};
    Object.defineProperty(rec, 'altNames', {get: function () { return [{toString: function () { throw new Error('G'); }}]; }});
    checkThrows(function () { Socket.createSSLCertificate(rec); }, 'G', 'an altName that throws as it converts');
    left = control({cmd: 'run', wait: true, argv: ['ls', 'getter.key']});
    checkEq(left.rc != 0, true, 'and no key was made');
})();

// ---- Clients that check ------------------------------------------------------

// An HTTPS server of this script's own.
function serve(cert, key) {
    var port = control({cmd: 'free_port'}).port;
    var server = new Socket('ssl');
    server.cert = cert;
    server.key = key;
    server.bind('127.0.0.1', port);
    acceptEach(server, function (c) {
        try {
            c.setTimeout(10);
            answerHttp(c, '<html><body><p id="page">kx4 served this</p></body></html>');
        } catch (e) {
            c.close();
        }
    });
    return {port: port, close: function () { server.close(); }};
}

made('localhost.pem', {CN: 'localhost'});
made('unnamed.pem', {CN: 'localhost', altNames: []});

// curl and kx4's client, each with the certificate as its only CA.
(function () {
    var named = serve(inWork('localhost.pem'), KEY), unnamed = serve(inWork('unnamed.pem'), KEY);
    // [case, server, host, certificate, accepted]
    [['by name', named, 'localhost', 'localhost.pem', true],
     ['by address', named, '127.0.0.1', 'localhost.pem', true],
     ['by address, a certificate without names', unnamed, '127.0.0.1', 'unnamed.pem', false],
    ].forEach(function (c) {
        var url = 'https://' + c[2] + ':' + c[1].port + '/';
        var r = control({cmd: 'run', wait: true, argv: ['curl', '-s', '--max-time', '30', '--cacert', c[3], url]});
        checkEq(r.rc == 0 && /kx4 served this/.test(r.out), c[4], 'curl --cacert, ' + c[0] + ': rc ' + r.rc);
        var s = new Socket('ssl');
        s.verify = inWork(c[3]);
        var ok = true;
        try {
            s.connect(c[2], c[1].port);
            s.close();
        } catch (e) {
            ok = String(e.message);
        }
        checkEq(ok === true, c[4], 'kx4 with verify, ' + c[0] + ': ' + ok);
    });
    named.close();
    unnamed.close();
})();

// Headless Chromium, trusting the certificate, loads the page; a
// certificate without names (all createSSLCertificate made before it
// listed them) is refused as browsers refuse it.
(function () {
    made('ec-server.pem', {keyFile: inWork('made-ec.key'), CN: 'localhost'});
    // [case, certificate, key, the net error (null: the page loads)]
    [['RSA, the default names', 'localhost.pem', KEY, null],
     ['EC P-256', 'ec-server.pem', inWork('made-ec.key'), null],
     ['no names', 'unnamed.pem', KEY, 'ERR_CERT_COMMON_NAME_INVALID'],
    ].forEach(function (c) {
        var server = serve(inWork(c[1]), c[2]);
        var id = control({cmd: 'browse', url: 'https://localhost:' + server.port + '/', trust: c[1]}).id;
        var r = control({cmd: 'result', id: id});
        server.close();
        if (c[3] === null) {
            check(/<p id="page">kx4 served this<\/p>/.test(r.out), 'Chromium loads the page, ' + c[0] + ': ' + show(r.err));
        } else {
            check(r.out.indexOf('kx4 served this') < 0 && r.err.indexOf(c[3]) >= 0,
                  'Chromium refuses, ' + c[0] + ': ' + show(r.err));
        }
    });
})();

done();
