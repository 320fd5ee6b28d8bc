// The client and the application's threads: requestSync releases the heap
// while it waits (other threads run), requests from several script threads
// at once, promises nobody keeps, a thread whose text returns with
// requests under way, and the end of the process with requests under way.
// After client_lib.js.

function sequence(steps) {
    var chain = Promise.resolve();
    steps.forEach(function (s) {
        chain = chain.then(s[1]).catch(function (e) { fail(s[0], 'threw ' + messageOf(e)); });
    });
    return chain;
}

sequence([
    ['requestSync lets other threads run', function () {
        var ticks = 0, stop = false;
        var t = System.createThread(function () {
            while (!stop) {
                ticks++;
                System.sleep(10);
            }
        });
        var r = http.requestSync(HTTP + '/slow?ms=600');
        stop = true;
        checkEq(r.body, 'slow', 'requestSync: the answer');
        check(ticks >= 20, 'another thread ran ' + ticks + ' times (at least 20) during a 600 ms requestSync');
    }],
    ['requestSync on four threads at once', function () {
        var results = [], started = Date.now();
        for (var i = 0; i < 4; i++) {
            (function (i) {
                System.createThread(function () {
                    results[i] = http.requestSync(HTTP + '/slow?ms=500&i=' + i).body;
                });
            })(i);
        }
        check(waitFor(function () { return results.filter(function (x) { return x; }).length == 4; }),
              'four threads got their answers');
        var took = Date.now() - started;
        check(took < 1800, 'four 500 ms requests on four threads took ' + took + ' ms (less than 1800: at once)');
    }],
    ['the promise form on script threads', function () {
        var got = [];
        for (var i = 0; i < 3; i++) {
            (function (i) {
                System.createThread(function () {
                    // The thread's text returns at once; its loop runs on
                    // until the requests ended.
                    http.request(HTTP + '/echo?t=' + i).then(function (r) { got[i] = echoOf(r).path; });
                    http.request(HTTP + '/slow?ms=300').then(function (r) { got[i + 3] = r.body; });
                });
            })(i);
        }
        check(waitFor(function () { return got.filter(function (x) { return x; }).length == 6; }),
              'three threads settled their promises after their text returned');
        checkEq(got, ['/echo?t=0', '/echo?t=1', '/echo?t=2', 'slow', 'slow', 'slow'], 'each thread its own answers');
    }],
    ['promises nobody keeps', function () {
        for (var i = 0; i < 20; i++) http.request(HTTP + '/slow?ms=200');
        System.gc();
        return delay(500).then(function () {
            System.gc();
            return http.request(HTTP + '/echo');
        }).then(function (r) {
            checkEq(r.status, 200, 'the client works on after dropped promises');
        });
    }],
    ['more requests at once than the 64 threads', function () {
        // 100 requests of 800 ms: 64 run at once, the others wait for a
        // thread; all are answered, in two turns.
        var started = Date.now(), all = [];
        for (var i = 0; i < 100; i++) all.push(http.request(HTTP + '/slow?ms=800', {timeout: 10000}));
        return Promise.all(all).then(function (rs) {
            var took = Date.now() - started;
            checkEq(rs.filter(function (r) { return r.body == 'slow'; }).length, 100, '100 answers');
            check(took >= 1500 && took < 4000, '100 requests of 800 ms took ' + took + ' ms (two turns: 1500 to 4000)');
        });
    }],
    ['the time-out counts from the call, waiting for a thread included', function () {
        var all = [];
        for (var i = 0; i < 100; i++) {
            all.push(http.request(HTTP + '/slow?ms=800', {timeout: 1300}).then(function () { return 'answered'; },
                                                                              function (e) { return e.message; }));
        }
        return Promise.all(all).then(function (rs) {
            var answered = rs.filter(function (r) { return r == 'answered'; }).length;
            var timedOut = rs.filter(function (r) { return /: timed out after 1300 ms$/.test(r); }).length;
            checkEq([answered, timedOut], [64, 36], 'the first 64 answered, the 36 that waited timed out');
        });
    }],
    ['loading the module again keeps the requests under way', function () {
        var p = http.request(HTTP + '/slow?ms=300');
        check(System.loadModule('kx4net.dll'), 'kx4net.dll loads again');
        var q = http.request(HTTP + '/echo?after=reload');
        return Promise.all([p, q]).then(function (rs) {
            checkEq([rs[0].body, echoOf(rs[1]).path], ['slow', '/echo?after=reload'],
                    'the requests before and after the new load are answered');
        });
    }],
    ['a timer runs while a request waits', function () {
        var ticks = 0, timer = setInterval(function () { ticks++; }, 20);
        return http.request(HTTP + '/slow?ms=500').then(function (r) {
            clearInterval(timer);
            checkEq(r.body, 'slow', 'the answer');
            check(ticks >= 10, 'the thread\'s timer ran ' + ticks + ' times (at least 10) meanwhile');
        });
    }],
]).then(function () {
    // The process ends with requests under way, plain and TLS, awaited or
    // blocking on another thread: done() exits, and nothing may crash.
    for (var i = 0; i < 5; i++) {
        http.request(HTTP + '/slow?ms=3000');
        http.request(HTTPS + '/slow?ms=3000', {verify: false});
    }
    System.createThread(function () { http.requestSync(HTTPS + '/slow?ms=3000', {verify: false}); });
    return delay(300);
}).then(done);
