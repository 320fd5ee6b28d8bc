// The client keeps nothing per request: after a first round of every kind
// of request (kept and new connections, TLS with and without resumption,
// the promise form on the main thread and on script threads, failures),
// four more rounds leave the process's memory and descriptors, and the
// wine server's (which holds a process's handles), where they were.
// After client_lib.js.

var CERT = DIR + '\\cert.pem';

function stats() {
    System.gc();  // garbage of the rounds (promises, errors, closures) is no leak
    return JSON.parse(http.requestSync(HTTP + '/proc-stats').body);
}

function promised(n, url, options) {
    var all = [];
    for (var i = 0; i < n; i++) all.push(http.request(url, options).then(null, function (e) { return e; }));
    return Promise.all(all);
}

function onThreads(count, url) {
    var ended = 0;
    for (var i = 0; i < count; i++)
        System.createThread(function () {
            http.request(url).then(function () { ended++; }, function () { ended++; });
        });
    return new Promise(function (resolve) {
        (function wait() { if (ended == count) resolve(); else setTimeout(wait, 10); })();
    });
}

function round() {
    var i;
    for (i = 0; i < 100; i++) http.requestSync(HTTP + '/echo');
    for (i = 0; i < 40; i++) http.requestSync(HTTP + '/echo', {keepAlive: false});
    for (i = 0; i < 40; i++) http.requestSync(HTTPS + '/echo', {verify: CERT});
    for (i = 0; i < 20; i++) http.requestSync(HTTPS + '/echo', {verify: CERT, keepAlive: false});
    for (i = 0; i < 20; i++) {
        try { http.requestSync(CLOSED + '/'); } catch (e) { /* connection refused */ }
        try { http.requestSync(HTTP + '/raw/bad-status'); } catch (e) { /* malformed */ }
        try { http.requestSync(SSERVER + '/'); } catch (e) { /* self-signed */ }
    }
    return promised(100, HTTP + '/echo').then(function () {
        return promised(20, HTTPS + '/chunked', {verify: CERT, keepAlive: false});
    }).then(function () {
        return promised(10, HTTP + '/slow?ms=300', {timeout: 50});
    }).then(function () {
        return onThreads(5, HTTP + '/echo');
    });
}

// First 100 slow requests at once, which make all the promise form's
// threads (64 at most), and two rounds; the threads stay while rounds
// follow within their 10 s of idleness.
var before;
promised(100, HTTP + '/slow?ms=300').then(round).then(round).then(function () {
    return delay(300);
}).then(function () {
    before = stats();
    var chain = Promise.resolve();
    for (var r = 0; r < 4; r++) chain = chain.then(round);
    return chain;
}).then(function () {
    return delay(300);
}).then(function () {
    var after = stats();
    System.print('before ' + JSON.stringify(before) + ' after ' + JSON.stringify(after));
    check(after.rss - before.rss < 4096, 'memory grew ' + (after.rss - before.rss) + ' kB over four rounds (less than 4096)');
    check(after.fds - before.fds < 12, 'descriptors grew by ' + (after.fds - before.fds) + ' (fewer than 12)');
    check(after.serverFds - before.serverFds < 12,
          'the wine server\'s descriptors grew by ' + (after.serverFds - before.serverFds) + ' (fewer than 12)');
}).then(done, function (e) {
    fail('leaks', messageOf(e));
    done();
});
