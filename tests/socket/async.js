// The promise forms of Socket's waits (connectAsync, recvAsync,
// acceptAsync) against real peers, and what they leave the thread free to
// do meanwhile. After lib.js; the checks run along one promise chain that
// ends with done().

var SUBJECT = '/CN=localhost/O=kx4 test';

// Reads until `text` has arrived or the peer closed, each piece awaited.
function recvUntilAsync(s, text, sofar) {
    sofar = sofar || '';
    if (sofar.indexOf(text) >= 0) return Promise.resolve(sofar);
    return s.recvAsync(65536).then(function (d) {
        return d === '' ? sofar : recvUntilAsync(s, text, sofar + d);
    });
}

// Rejects with what the promise gives when it was expected to fail.
function failure(promise) {
    return promise.then(function (v) { throw new Error('expected a failure, got ' + show(v)); },
                        function (e) { return e; });
}

function step(what, fn) {
    return function (value) {
        return Promise.resolve().then(function () { return fn(value); }).catch(function (e) {
            fail(what, 'threw ' + show(e instanceof Error ? e.name + ': ' + e.message : e));
        });
    };
}

// The clients: [case, type, peer, line sent, what comes back]
var clients = [
    ['tcp to a Python echo server', 'tcp', function () { return control({cmd: 'tcp_echo'}); }, 'ping\n', 'ping\n'],
    ['ssl (TLS 1.3) to openssl s_server', 'ssl',
     function () { return control({cmd: 's_server', args: ['-tls1_3', '-rev', '-naccept', '1']}); },
     'hello\n', 'olleh\n'],
    ['ssl (TLS 1.2) to openssl s_server', 'ssl',
     function () { return control({cmd: 's_server', args: ['-tls1_2', '-rev', '-naccept', '1']}); },
     'abc\n', 'cba\n'],
];

var chain = Promise.resolve();

clients.forEach(function (c) {
    chain = chain.then(step(c[0], function () {
        var peer = c[2](), s = new Socket(c[1]);
        return s.connectAsync('127.0.0.1', peer.port).then(function (result) {
            checkEq([result, s.ip, s.host, s.port], [true, '127.0.0.1', '127.0.0.1', peer.port], c[0] + ': connected');
            if (c[1] == 'ssl') {
                checkEq(s.ssl, SUBJECT, c[0] + ': ssl is the server certificate\'s subject');
                check(/^[0-9a-f]{64}$/.test(s.fingerprint), c[0] + ': fingerprint defined');
            }
            s.send(c[3]);
            return recvUntilAsync(s, '\n');
        }).then(function (answer) {
            checkEq(answer, c[4], c[0] + ': the answer, awaited');
            s.close();
            if (peer.id) control({cmd: 'result', id: peer.id});
        });
    }));
});

// A peer that says nothing: the awaited recv ends at the socket's
// time-out with '', and the thread's timers ran all the while.
chain = chain.then(step('recvAsync at the time-out', function () {
    var s = connected('tcp', control({cmd: 'tcp_silent'}).port), ticks = 0;
    s.setTimeout(1);
    var ticker = setInterval(function () { ticks++; }, 10);
    var started = Date.now();
    return s.recvAsync().then(function (d) {
        clearInterval(ticker);
        checkEq(d, '', 'recvAsync gives "" at the time-out');
        check(Date.now() - started >= 900, 'recvAsync waited for the time-out');
        check(ticks >= 20, 'an interval ran while recvAsync waited (' + ticks + ' runs)');
        s.close();
    });
}));

// A close from a timer ends the awaited recv with '', as a close from
// another thread ends a blocking one.
chain = chain.then(step('close while recvAsync waits', function () {
    var s = connected('tcp', control({cmd: 'tcp_silent'}).port);
    setTimeout(function () { s.close(); }, 50);
    return s.recvAsync().then(function (d) { checkEq(d, '', 'recvAsync ends with "" at a close'); });
}));

// acceptAsync: a Python client connects, sends and shuts its side down;
// the kx4 server reads it all, awaited, and answers.
chain = chain.then(step('acceptAsync', function () {
    var port = control({cmd: 'free_port'}).port;
    var server = new Socket('tcp');
    server.bind('127.0.0.1', port);
    var pending = server.acceptAsync();
    var client = control({cmd: 'tcp_client', port: port, data: 'request body', shut: true});
    return pending.then(function (c) {
        checkEq([c instanceof Socket, c.ip, c.type], [true, '127.0.0.1', 'tcp'], 'acceptAsync gives the client');
        return recvUntilAsync(c, 'never').then(function (all) {
            checkEq(all, 'request body', 'what the client sent, to its end');
            c.send('answer');
            c.close();
            checkEq(control({cmd: 'result', id: client.id}).out, 'answer', 'the client read the answer');
            var late = server.acceptAsync();
            setTimeout(function () { server.close(); }, 50);
            return failure(late);
        }).then(function (e) {
            checkEq(e.message, 'Socket.accept: Accept error', 'a close ends an awaited accept as it ends accept');
        });
    });
}));

// Failures reject with connect's messages and close the object.
chain = chain.then(step('connectAsync failures', function () {
    var refused = new Socket('tcp'), port = control({cmd: 'free_port'}).port;
    return failure(refused.connectAsync('127.0.0.1', port)).then(function (e) {
        checkEq([e.message, refused.peer], ["Socket.connect: connect error on '127.0.0.1'", undefined],
                'a refused connect rejects and closes');
        return failure(new Socket('tcp').connectAsync('127.0.0.1'));
    }).then(function (e) {
        checkEq(e.message, 'Native function format error: Socket.connectAsync(<host>, <port>)', 'usage');
        var server = control({cmd: 's_server', args: ['-rev', '-naccept', '1']});
        var strict = new Socket('ssl');
        strict.verify = 'system';
        return failure(strict.connectAsync('127.0.0.1', server.port)).then(function (e) {
            check(/^Socket\.connect: SSL connect error 'certificate verify failed: .*' on '127\.0\.0\.1'$/.test(e.message),
                  'an unverified server is refused: ' + e.message);
            control({cmd: 'result', id: server.id});
            var closed = new Socket('tcp');
            closed.close();
            return failure(closed.recvAsync());
        });
    }).then(function (e) {
        checkEq(e.message, 'Socket.recvAsync: Socket not initialized', 'recvAsync on a closed socket');
    });
}));

chain.then(done, function (e) { fail('the chain', String(e)); done(); });
