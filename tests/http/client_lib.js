// Helpers of the HTTP client tests; loaded after lib/check.js.
// client_peers.py runs the peers (see its docstring for the paths).
//
// Each case is written once, as promise code over get(url, options), and
// runs twice: with get = http.request (the promise form, settled by the
// thread's event loop) and with get = http.requestSync wrapped in a
// promise (the blocking form). The cases of a table run one after the
// other; the last step calls done().

check(System.loadModule('kx4net.dll'), 'kx4net.dll loads');
var HTTP = 'http://127.0.0.1:' + envp.KX4_HTTP_PORT;
var HTTP_NAMED = 'http://localhost:' + envp.KX4_HTTP_PORT;
var HTTPS = 'https://127.0.0.1:' + envp.KX4_HTTPS_PORT;
var SSERVER = 'https://127.0.0.1:' + envp.KX4_SSERVER_PORT;
var SSERVER_NAMED = 'https://localhost:' + envp.KX4_SSERVER_PORT;
var SSERVER_OTHER = 'https://localhost:' + envp.KX4_SSERVER_OTHER;
var CLOSED = 'http://127.0.0.1:' + envp.KX4_CLOSED_PORT;
var DIR = envp.KX4_HTTP_DIR;
var FINGERPRINT = envp.KX4_HTTP_FINGERPRINT;   // AB:CD:... as openssl prints it

var FORMS = {
    request: function (url, options) { return http.request(url, options); },
    requestSync: function (url, options) {
        try {
            return Promise.resolve(http.requestSync(url, options));
        } catch (e) {
            return Promise.reject(e);
        }
    },
};

// A string of n bytes cycling through all 256 values.
function allBytes(n) {
    var parts = [];
    for (var i = 0; i < n; i++) parts.push(String.fromCharCode(i & 255));
    return parts.join('');
}

function messageOf(e) {
    return e instanceof Error ? e.message : 'not an Error: ' + show(e);
}

// A case that must answer: test(r) gives [[actual, expected, what], ...].
function answers(name, url, options, test) {
    return [name, function (get, label) {
        return get(url, options).then(function (r) {
            test(r).forEach(function (c) { checkEq(c[0], c[1], label + ': ' + name + ': ' + c[2]); });
        }, function (e) {
            fail(label + ': ' + name, 'rejected: ' + messageOf(e));
        });
    }];
}

// A case that must fail with a message matching `expected` (a RegExp, or
// the text after "http.request: <url>: ").
function fails(name, url, options, expected) {
    return [name, function (get, label) {
        var p;
        try {
            p = get(url, options);
        } catch (e) {
            fail(label + ': ' + name, 'threw instead of rejecting: ' + messageOf(e));
            return undefined;
        }
        return p.then(function (r) {
            fail(label + ': ' + name, 'answered ' + r.status + ' ' + show(r.body.slice(0, 80)));
        }, function (e) {
            var text = messageOf(e);
            if (typeof expected == 'string') checkEq(text, 'http.request: ' + url + ': ' + expected, label + ': ' + name);
            else check(expected.test(text), label + ': ' + name + ': ' + show(text) + ' matches ' + expected);
        });
    }];
}

// Runs the table with each form, one case after the other, then done().
function runTable(cases) {
    var chain = Promise.resolve();
    Object.keys(FORMS).forEach(function (label) {
        cases.forEach(function (c) {
            chain = chain.then(function () {
                return c[1](FORMS[label], label);
            }).catch(function (e) {
                fail(label + ': ' + c[0], 'threw ' + messageOf(e));
            });
        });
    });
    chain.then(done, function (e) {
        fail('table', messageOf(e));
        done();
    });
}

function echoOf(r) {
    return JSON.parse(r.body);
}
