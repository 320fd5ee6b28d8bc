// The event loop's costs, the same script under kx4 and under node:
//   timers    100,000 setTimeout callbacks (delays 0-99 ms) set, then fired
//   promises  1,000,000 promise resolutions, each reaction settling the next
//   interval  a 10 ms setInterval for 3 s: how late each run comes against
//             the clock (ms: median, 99th percentile, worst, the last run's)
// Prints "<mode> <ms>" with the time from the first call to the last
// callback. kx4: EVENT_LOOP_MODE=<mode> kx4test.exe event_loop.js; node: node event_loop.js <mode>.
var mode = typeof process !== 'undefined' ? process.argv[2] : envp.EVENT_LOOP_MODE;
var clock = typeof performance !== 'undefined' ? function () { return performance.now(); }
                                               : function () { return Date.now(); };

// Node for Windows under wine cannot write to a pipe (EBADF): it writes
// its line to the file EVENT_LOOP_OUT names.
function report(ms, more) {
    var line = mode + ' ' + ms.toFixed(1) + (more || '');
    if (typeof process !== 'undefined' && process.env.EVENT_LOOP_OUT) require('fs').writeFileSync(process.env.EVENT_LOOP_OUT, line + '\n');
    else console.log(line);
}

var start = clock();
if (mode === 'timers') {
    var N = 100000, fired = 0;
    var tick = function () { if (++fired === N) report(clock() - start); };
    for (var i = 0; i < N; i++) setTimeout(tick, i % 100);
} else if (mode === 'promises') {
    var M = 1000000, count = 0;
    var next = function () {
        if (++count < M) Promise.resolve(count).then(next);
        else report(clock() - start);
    };
    next();
} else if (mode === 'interval') {
    var runs = 300, period = 10, late = [], k = 0;
    var timer = setInterval(function () {
        late.push(clock() - (start + ++k * period));
        if (k < runs) return;
        clearInterval(timer);
        var last = late[late.length - 1];
        late.sort(function (a, b) { return a - b; });
        var q = function (f) { return late[Math.min(late.length - 1, Math.floor(f * late.length))].toFixed(1); };
        report(+q(0.5), ' ' + q(0.99) + ' ' + late[late.length - 1].toFixed(1) + ' ' + last.toFixed(1));
    }, period);
} else {
    throw new Error('mode: timers, promises or interval');
}
