// http.request and http.requestSync against a Python HTTP/1.1 server:
// methods and bodies, the kinds of bodies, statuses, headers, redirects,
// time-outs, failures, bad URLs and options, kept connections. After
// client_lib.js.

var BINARY = allBytes(1000);

var cases = [
    answers('GET', HTTP + '/echo', undefined, function (r) {
        var e = echoOf(r);
        return [[r.status, 200, 'status'], [r.statusText, 'OK', 'statusText'], [r.url, HTTP + '/echo', 'url'],
                [e.method, 'GET', 'method'], [e.headers.host, '127.0.0.1:' + envp.KX4_HTTP_PORT, 'Host'],
                [e.headers['user-agent'], 'kx4', 'User-Agent'], [e.headers.connection, 'keep-alive', 'Connection'],
                [e.headers['content-length'], undefined, 'no Content-Length without a body'],
                [r.headers['content-type'], 'application/json', 'a header, by its lower-case name'],
                [Object.keys(r).join(), 'status,statusText,headers,body,url', 'the fields']];
    }),
    answers('the response is read-only', HTTP + '/echo', {}, function (r) {
        var d = Object.getOwnPropertyDescriptor(r, 'body');
        return [[d.enumerable && !d.writable, true, 'body enumerable and read-only']];
    }),
    answers('POST with a body', HTTP + '/echo', {method: 'POST', body: 'a=1&b=2', headers: {'Content-Type': 'text/plain'}},
            function (r) {
        var e = echoOf(r);
        return [[e.method, 'POST', 'method'], [e.body, 'a=1&b=2', 'body'], [e.headers['content-length'], '7', 'Content-Length'],
                [e.headers['content-type'], 'text/plain', 'Content-Type']];
    }),
    answers('POST of every byte value', HTTP + '/echo', {method: 'POST', body: BINARY}, function (r) {
        return [[echoOf(r).body, BINARY, 'body']];
    }),
    answers('POST of a Uint8Array', HTTP + '/echo', {method: 'POST', body: new Uint8Array([0, 65, 200, 255])}, function (r) {
        return [[echoOf(r).body, '\x00A\xc8\xff', 'body']];
    }),
    answers('PUT without body', HTTP + '/echo', {method: 'put'}, function (r) {
        var e = echoOf(r);
        return [[e.method, 'PUT', 'method in upper case'], [e.headers['content-length'], '0', 'Content-Length: 0']];
    }),
    answers('DELETE', HTTP + '/echo', {method: 'DELETE'}, function (r) {
        return [[echoOf(r).method, 'DELETE', 'method']];
    }),
    answers('headers of the script', HTTP + '/echo?q=1', {headers: {'X-Test': 'yes', 'User-Agent': 'mine/1.0',
                                                                    'X-Number': 42, Host: 'ignored', Connection: 'close'}},
            function (r) {
        var e = echoOf(r);
        return [[e.headers['x-test'], 'yes', 'X-Test'], [e.headers['user-agent'], 'mine/1.0', 'User-Agent replaced'],
                [e.headers['x-number'], '42', 'a number as text'], [e.headers.host, '127.0.0.1:' + envp.KX4_HTTP_PORT, 'Host is the client\'s'],
                [e.headers.connection, 'keep-alive', 'Connection is the client\'s'], [e.path, '/echo?q=1', 'the query sent']];
    }),
    answers('path with spaces and high bytes', HTTP + '/echo?x=a b\xe9', {}, function (r) {
        return [[echoOf(r).path, '/echo?x=a%20b%E9', 'percent-encoded'], [r.url, HTTP + '/echo?x=a%20b%E9', 'url']];
    }),
    answers('dot segments and fragment', HTTP + '/a/../b/./../echo#frag', {}, function (r) {
        return [[echoOf(r).path, '/echo', 'path'], [r.url, HTTP + '/echo', 'url']];
    }),
    answers('a name, not an address', HTTP_NAMED + '/echo', {}, function (r) {
        return [[echoOf(r).headers.host, 'localhost:' + envp.KX4_HTTP_PORT, 'Host']];
    }),
    answers('chunked body', HTTP + '/chunked', {}, function (r) {
        return [[r.body, 'chunk-0 chunk-1 chunk-2 chunk-3 chunk-4 chunk-5 chunk-6 chunk-7 chunk-8 chunk-9 ', 'body'],
                [r.headers['transfer-encoding'], 'chunked', 'Transfer-Encoding']];
    }),
    answers('body until the close', HTTP + '/until-close', {}, function (r) {
        return [[r.body, 'all of it, until the close', 'body']];
    }),
    answers('1 MB of bytes', HTTP + '/bytes?n=1000000', {}, function (r) {
        var cycle = allBytes(256), expected = cycle;
        while (expected.length < 1000000) expected += expected;
        return [[r.body.length, 1000000, 'length'], [r.body === expected.slice(0, 1000000), true, 'every byte']];
    }),
    fails('a body past 32 MiB, from its Content-Length', HTTP + '/bytes?n=40000000', {},
          "the answer's body exceeds 33554432 bytes"),
    fails('a body the script heap cannot hold', HTTP + '/bytes?n=30000000', {},
          'the body (30000000 bytes) does not fit in the script heap'),
    answers('an answer before the body was taken', HTTP + '/reject-body', {method: 'POST', body: new Uint8Array(8000000)},
            function (r) {
        return [[r.status, 413, 'status'], [r.body, 'too large', 'body']];
    }),
    answers('404 is an answer', HTTP + '/status/404', {}, function (r) {
        return [[r.status, 404, 'status'], [r.statusText, 'Not Found', 'statusText'], [r.body, 'status 404', 'body']];
    }),
    answers('500 is an answer', HTTP + '/status/500', {}, function (r) {
        return [[r.status, 500, 'status'], [r.body, 'status 500', 'body']];
    }),
    answers('204 has no body', HTTP + '/status/204', {}, function (r) {
        return [[r.status, 204, 'status'], [r.body, '', 'body']];
    }),
    answers('304 has no body', HTTP + '/status/304', {}, function (r) {
        return [[r.status, 304, 'status'], [r.body, '', 'body']];
    }),
    answers('HEAD has no body', HTTP + '/echo', {method: 'HEAD'}, function (r) {
        return [[r.status, 200, 'status'], [r.body, '', 'body'], [+r.headers['content-length'] > 0, true, 'Content-Length of the GET']];
    }),
    answers('HEAD then GET on the kept connection', HTTP + '/echo', {method: 'HEAD'}, function (r) {
        var g = http.requestSync(HTTP + '/echo');
        return [[echoOf(g).method, 'GET', 'the GET after it reads its own answer']];
    }),
    answers('repeated headers', HTTP + '/cookies', {}, function (r) {
        return [[r.headers['set-cookie'], 'a=1; Path=/\nb=2', 'set-cookie joined with a line break'],
                [r.headers['x-multi'], 'one, two', 'others joined with a comma']];
    }),
    answers('103 Early Hints before the answer', HTTP + '/raw/early-hints', {}, function (r) {
        return [[r.status, 200, 'status'], [r.body, 'final', 'body'], [r.headers.link, undefined, 'the hint\'s headers dropped']];
    }),
    // Redirects
    answers('relative redirects', HTTP + '/redirect/4', {}, function (r) {
        return [[r.status, 200, 'status'], [r.url, HTTP + '/echo', 'url'], [echoOf(r).method, 'GET', 'method']];
    }),
    answers('303 turns POST into GET', HTTP + '/see-other', {method: 'POST', body: 'x', headers: {'Content-Type': 'text/plain'}},
            function (r) {
        var e = echoOf(r);
        return [[e.method, 'GET', 'method'], [e.body, '', 'no body'], [e.headers['content-length'], undefined, 'no Content-Length'],
                [e.headers['content-type'], undefined, 'no Content-Type']];
    }),
    answers('301 turns POST into GET', HTTP + '/moved', {method: 'POST', body: 'x'}, function (r) {
        return [[echoOf(r).method, 'GET', 'method'], [echoOf(r).body, '', 'no body']];
    }),
    answers('307 keeps POST and its body', HTTP + '/temporary', {method: 'POST', body: 'kept'}, function (r) {
        return [[echoOf(r).method, 'POST', 'method'], [echoOf(r).body, 'kept', 'body']];
    }),
    answers('308 keeps PUT', HTTP + '/permanent', {method: 'PUT', body: 'p'}, function (r) {
        return [[echoOf(r).method, 'PUT', 'method'], [r.url, HTTP + '/echo?from=308', 'url']];
    }),
    answers('maxRedirects 0: the 3xx is the answer', HTTP + '/see-other', {maxRedirects: 0}, function (r) {
        return [[r.status, 303, 'status'], [r.headers.location, '/echo', 'location'], [r.url, HTTP + '/see-other', 'url']];
    }),
    answers('maxRedirects is enough', HTTP + '/redirect/3', {maxRedirects: 3}, function (r) {
        return [[r.status, 200, 'status']];
    }),
    answers('redirect to another host drops credentials', HTTP + '/abs-redirect?to=' + encodeURIComponent(HTTP_NAMED + '/echo'),
            {headers: {Authorization: 'Basic eDp5', Cookie: 'c=1', 'X-Keep': 'k'}}, function (r) {
        var e = echoOf(r);
        return [[r.url, HTTP_NAMED + '/echo', 'url'], [e.headers.authorization, undefined, 'Authorization dropped'],
                [e.headers.cookie, undefined, 'Cookie dropped'], [e.headers['x-keep'], 'k', 'others kept']];
    }),
    answers('redirect on the same host keeps credentials', HTTP + '/redirect/1', {headers: {Authorization: 'Basic eDp5'}},
            function (r) {
        return [[echoOf(r).headers.authorization, 'Basic eDp5', 'Authorization kept']];
    }),
    fails('a redirect loop', HTTP + '/loop', {}, 'too many redirects (5)'),
    fails('more redirects than allowed', HTTP + '/redirect/3', {maxRedirects: 2}, 'too many redirects (2)'),
    // Failures
    fails('time-out', HTTP + '/slow?ms=3000', {timeout: 500}, 'timed out after 500 ms'),
    fails('the time-out covers the redirects', HTTP + '/abs-redirect?to=' + encodeURIComponent(HTTP + '/slow?ms=3000'),
          {timeout: 700}, 'timed out after 700 ms (at ' + HTTP + '/slow?ms=3000)'),
    answers('an answer within the time-out', HTTP + '/slow?ms=200', {timeout: 5000}, function (r) {
        return [[r.body, 'slow', 'body']];
    }),
    fails('connection refused', CLOSED + '/', {}, 'connection refused'),
    fails('unknown host', 'http://no-such-host.invalid/', {}, 'cannot resolve no-such-host.invalid'),
    fails('malformed status line', HTTP + '/raw/bad-status', {}, /^http\.request: .*: malformed answer: Invalid response status$/),
    fails('body shorter than its length', HTTP + '/raw/short-body', {}, 'the connection closed before the answer was complete'),
    // Bad URLs
    fails('ftp', 'ftp://127.0.0.1/', {}, 'bad URL: the scheme is not http or https'),
    fails('no scheme', '127.0.0.1/x', {}, 'bad URL: it has no scheme (give http://... or https://...)'),
    fails('no host', 'http:///x', {}, 'bad URL: no host'),
    fails('port out of range', 'http://127.0.0.1:99999/', {}, 'bad URL: the port is not a number from 1 to 65535'),
    fails('port not a number', 'http://127.0.0.1:8x/', {}, 'bad URL: the port is not a number from 1 to 65535'),
    fails('user name', 'http://me:pw@127.0.0.1/', {}, 'bad URL: user names and passwords in URLs are not supported'),
    fails('IPv6', 'http://[::1]:80/', {}, 'bad URL: IPv6 addresses are not supported'),
    fails('bad host', 'http://a b/', {}, "bad URL: bad host name 'a b'"),
    fails('control character', 'http://127.0.0.1/a\x01', {}, 'bad URL: it holds a control character'),
    fails('not a string', 42, {}, 'the URL is not a string'),
    fails('no URL', undefined, {}, /^Native function format error: http\.request\(<url>, \[options\]\)$/),
    // Bad options
    fails('options not an object', HTTP + '/echo', 5, 'options is not an object'),
    fails('method not a string', HTTP + '/echo', {method: 5}, 'options.method is not a string'),
    fails('method not a name', HTTP + '/echo', {method: 'GET /x'}, 'options.method is not a method name'),
    fails('body an object', HTTP + '/echo', {method: 'POST', body: {}}, 'options.body is not a string or a buffer'),
    fails('timeout text', HTTP + '/echo', {timeout: '5'}, 'options.timeout is not a number of milliseconds (1 or more)'),
    fails('timeout 0', HTTP + '/echo', {timeout: 0}, 'options.timeout is not a number of milliseconds (1 or more)'),
    fails('maxRedirects negative', HTTP + '/echo', {maxRedirects: -1}, 'options.maxRedirects is not a number (0 or more)'),
    fails('verify true', HTTP + '/echo', {verify: true}, "options.verify is not 'system', the path of a PEM file or false"),
    fails('fingerprint short', HTTP + '/echo', {fingerprint: 'ab:cd'}, 'options.fingerprint is not a SHA-256 in hex (64 digits, colons allowed)'),
    fails('minTLS 1.4', HTTP + '/echo', {minTLS: '1.4'}, "options.minTLS is not '1.0', '1.1', '1.2' or '1.3'"),
    fails('keepAlive text', HTTP + '/echo', {keepAlive: 'yes'}, 'options.keepAlive is not true or false'),
    fails('headers text', HTTP + '/echo', {headers: 'X: y'}, 'options.headers is not an object'),
    fails('header name with a space', HTTP + '/echo', {headers: {'X Y': '1'}}, "options.headers: 'X Y' is not a header name"),
    fails('header value with a line break', HTTP + '/echo', {headers: {'X-A': 'a\r\nX-B: b'}},
          'options.headers: the value of X-A holds a line break or a NUL'),
    fails('a getter that throws', HTTP + '/echo', {get timeout() { throw new Error('getter'); }}, /^getter$/),
    // Kept connections
    ['two requests share a connection', function (get, label) {
        var first;
        return get(HTTP + '/echo').then(function (r) {
            first = echoOf(r);
            return get(HTTP + '/echo');
        }).then(function (r) {
            var second = echoOf(r);
            checkEq([second.port, second.conn, second.nth], [first.port, first.conn, first.nth + 1],
                    label + ': the second request came on the first one\'s connection');
        });
    }],
    ['keepAlive false: a connection each', function (get, label) {
        var first;
        return get(HTTP + '/echo', {keepAlive: false}).then(function (r) {
            first = echoOf(r);
            check(first.headers.connection == 'close', label + ': Connection: close sent');
            return get(HTTP + '/echo', {keepAlive: false});
        }).then(function (r) {
            check(echoOf(r).conn != first.conn, label + ': keepAlive false: a new connection');
        });
    }],
    ['a kept connection the server closed is replaced for GET', function (get, label) {
        var armed;
        return get(HTTP + '/drop-next').then(function (r) {
            armed = r;
            return get(HTTP + '/echo');
        }).then(function (r) {
            var e = echoOf(r);
            checkEq([armed.body, e.nth], ['armed', 1], label + ': GET retried on a new connection');
        });
    }],
    ['... and fails for POST', function (get, label) {
        return get(HTTP + '/drop-next').then(function () {
            return get(HTTP + '/echo', {method: 'POST', body: 'once'});
        }).then(function (r) {
            fail(label + ': POST on a dropped connection', 'answered ' + r.status);
        }, function (e) {
            checkEq(messageOf(e), 'http.request: ' + HTTP + '/echo: the connection closed without an answer',
                    label + ': POST is not repeated');
        });
    }],
];

// The promise form: many requests at once (more than the 60 waits a
// thread may have), each settled once.
cases.push(['200 requests at once', function (get, label) {
    var all = [];
    for (var i = 0; i < 200; i++) all.push(get(HTTP + '/echo?i=' + i));
    return Promise.all(all).then(function (rs) {
        var wrong = rs.filter(function (r, i) { return echoOf(r).path != '/echo?i=' + i; }).length;
        checkEq(wrong, 0, label + ': 200 answers, each to its request');
    });
}]);

runTable(cases);
