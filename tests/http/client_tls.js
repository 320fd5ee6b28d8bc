// HTTPS: what the client checks of the server (verify, fingerprint, the
// name), against `openssl s_server -www` (HTTP/1.0, the body until the
// close) and the Python server over TLS (keep-alive, chunked). After
// client_lib.js.

var CERT = DIR + '\\cert.pem', OTHER = DIR + '\\other.pem';
var HEX = FINGERPRINT.replace(/:/g, '').toLowerCase();
var WRONG = HEX.slice(0, 63) + (HEX.charAt(63) == '0' ? '1' : '0');

function sserverPage(r) {
    return [[r.status, 200, 'status'], [/s_server -www/.test(r.body), true, 'the s_server page'],
            [r.body.indexOf('Ciphers supported') >= 0, true, 'the page until the close']];
}

var cases = [
    fails('self-signed refused by default (the system store)', SSERVER + '/', {},
          'certificate verify failed: self-signed certificate'),
    fails("verify 'system' refuses it too", SSERVER + '/', {verify: 'system'},
          'certificate verify failed: self-signed certificate'),
    answers('verify: the PEM file, by address', SSERVER + '/', {verify: CERT}, sserverPage),
    answers('verify: the PEM file, by name', SSERVER_NAMED + '/', {verify: CERT}, sserverPage),
    answers('verify: false', SSERVER + '/', {verify: false}, sserverPage),
    answers('fingerprint as openssl prints it', SSERVER + '/', {fingerprint: FINGERPRINT}, sserverPage),
    answers('fingerprint in lower case without colons', SSERVER + '/', {fingerprint: HEX}, sserverPage),
    answers('fingerprint replaces verify', SSERVER + '/', {fingerprint: HEX, verify: 'system'}, sserverPage),
    fails('wrong fingerprint', SSERVER + '/', {fingerprint: WRONG}, 'certificate fingerprint mismatch (got ' + HEX + ')'),
    fails('wrong fingerprint even with verify false', SSERVER + '/', {fingerprint: WRONG, verify: false},
          'certificate fingerprint mismatch (got ' + HEX + ')'),
    fails('a certificate for another name', SSERVER_OTHER + '/', {verify: OTHER},
          'certificate verify failed: hostname mismatch'),
    fails('a certificate for another name, by address', SSERVER_OTHER.replace('localhost', '127.0.0.1') + '/',
          {verify: OTHER}, 'certificate verify failed: IP address mismatch'),
    fails('a CA file that is not there', SSERVER + '/', {verify: DIR + '\\none.pem'},
          "no CA certificates in '" + DIR + "\\none.pem'"),
    answers('minTLS 1.3', SSERVER + '/', {verify: CERT, minTLS: '1.3'}, function (r) {
        return [[/TLSv1\.3/.test(r.body), true, 'TLS 1.3 spoken']];
    }),
    fails('plain HTTP to a TLS port', 'http://127.0.0.1:' + envp.KX4_SSERVER_PORT + '/', {timeout: 3000},
          /^http\.request: .*: (malformed answer: .*|the connection closed without an answer|timed out after 3000 ms)$/),
    fails('TLS to a plain port', 'https://127.0.0.1:' + envp.KX4_HTTP_PORT + '/', {verify: false, timeout: 3000},
          /^http\.request: .*: TLS handshake failed: .*$/),
    answers('Python over TLS: POST', HTTPS + '/echo', {verify: CERT, method: 'POST', body: 'tls body'}, function (r) {
        return [[echoOf(r).body, 'tls body', 'body'], [r.url, HTTPS + '/echo', 'url']];
    }),
    answers('Python over TLS: chunked', HTTPS + '/chunked', {verify: CERT}, function (r) {
        return [[r.body.length, 80, 'body']];
    }),
    ['TLS connections are kept', function (get, label) {
        var first;
        return get(HTTPS + '/echo', {verify: CERT}).then(function (r) {
            first = echoOf(r);
            return get(HTTPS + '/echo', {verify: CERT});
        }).then(function (r) {
            var second = echoOf(r);
            checkEq([second.port, second.nth], [first.port, first.nth + 1], label + ': the same connection');
            // Another rule never takes a connection checked under this one.
            return get(HTTPS + '/echo', {fingerprint: HEX});
        }).then(function (r) {
            check(echoOf(r).port != first.port, label + ': another TLS rule: another connection');
        });
    }],
    ['a new connection resumes the TLS session', function (get, label) {
        // s_server -www closes after each answer, and tells on its page
        // whether the session was new or resumed.
        function session(r) { return (/(New|Reused), TLSv1\.\d/.exec(r.body) || ['none'])[0]; }
        return get(SSERVER_NAMED + '/', {verify: false}).then(function () {
            return get(SSERVER_NAMED + '/', {verify: false});
        }).then(function (r) {
            checkEq(session(r).split(',')[0], 'Reused', label + ': the second connection resumed the session');
            // A rule no case used before (each form its own).
            return get(SSERVER_NAMED + '/', {verify: CERT, minTLS: label == 'request' ? '1.3' : '1.1'});
        }).then(function (r) {
            checkEq(session(r).split(',')[0], 'New', label + ': another TLS rule, another session');
        });
    }],
    ['a redirect from https to http', function (get, label) {
        return get(HTTPS + '/abs-redirect?to=' + encodeURIComponent(HTTP + '/echo'), {verify: CERT}).then(function (r) {
            checkEq([r.status, r.url], [200, HTTP + '/echo'], label + ': followed to another scheme');
        });
    }],
];

runTable(cases);
