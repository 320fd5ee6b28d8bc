// Events watched by the thread's event loop (kx4WatchEvent): the one-shot
// form fires once; the repeating form fires at every signal until it is
// cancelled (from outside or from its own callback), refuses a time-out,
// and a busy event does not starve another. Then, after the script
// returns, a repeating watch keeps the loop running until its callback
// cancels it: run_check.sh looks for the last lines and the exit.

check(System.loadModule('kx4testmod.dll'), 'the test module loads');
var T = TestModule;

function calls(list) {
    return function (signalled) { list.push(signalled); };
}

// ---- One-shot and repeating, signalled n times with a wait after each -------

var forms = [
    {name: 'one-shot', watch: function (e, f) { T.watchOnce(e, 0, f); }, expect: [true]},
    {name: 'repeating', watch: function (e, f) { T.watchRepeating(e, f); }, expect: [true, true, true]},
];
for (var i = 0; i < forms.length; i++) {
    var form = forms[i], e = T.newEvent(), seen = [];
    form.watch(e, calls(seen));
    for (var n = 0; n < 3; n++) {
        T.setEvent(e);
        System.sleep(30);
    }
    checkEq(seen, form.expect, form.name + ': called once per signal while watched');
    T.unwatch(e);
    T.setEvent(e);
    System.sleep(30);
    checkEq(seen, form.expect, form.name + ': not called after unwatch');
    T.closeEvent(e);
}

// A one-shot watch's time-out still fires with false.
var timed = [], te = T.newEvent();
T.watchOnce(te, 20, calls(timed));
System.sleep(60);
checkEq(timed, [false], 'one-shot: the time-out calls back with false');
T.closeEvent(te);

// ---- Cancelled from its own callback ------------------------------------------

var own = T.newEvent(), ownCalls = 0;
T.watchRepeating(own, function () {
    if (++ownCalls === 2) T.unwatch(own);
});
for (var k = 0; k < 4; k++) {
    T.setEvent(own);
    System.sleep(30);
}
checkEq(ownCalls, 2, 'a repeating watch that cancels itself is not called again');
T.closeEvent(own);

// ---- Mistakes -------------------------------------------------------------------

var bad = T.newEvent();
checkThrows(function () { T.watchRepeatingTimed(bad, 100, function () {}); }, /no time-out/,
            'a repeating watch with a time-out is refused');
checkThrows(function () { T.watchRepeating(bad, 'not a function'); }, /not a function/,
            'a callback that is not a function is refused');
T.unwatch(bad);  // nothing watched: nothing happens
check(true, 'unwatch of an event nobody watches is harmless');
T.closeEvent(bad);

// ---- A busy event does not starve another -------------------------------------

var busy = T.newEvent(), quiet = T.newEvent(), busyCalls = 0, quietAt = -1;
T.watchRepeating(busy, function () {
    if (++busyCalls < 1000) T.setEvent(busy);  // set again at once, every time
});
T.watchOnce(quiet, 0, function () { quietAt = busyCalls; });
T.setEvent(busy);
T.setEvent(quiet);
System.sleep(200);
check(quietAt >= 0 && quietAt < 10, 'the other event is seen within a few turns of the busy one (at ' + quietAt + ')');
T.unwatch(busy);
T.closeEvent(busy);
T.closeEvent(quiet);

// ---- After the script: the loop runs while watched, ends when cancelled ---

var last = T.newEvent(), lastCalls = 0;
T.watchRepeating(last, function () {
    if (++lastCalls < 3) {
        setTimeout(function () { T.setEvent(last); }, 10);
        return;
    }
    T.unwatch(last);
    checkEq(lastCalls, 3, 'after the script: called at each signal');
    System.print(checkResults.passed + ' passed, ' + checkResults.failed + ' failed');
    System.print('watch cancelled');
});
setTimeout(function () { T.setEvent(last); }, 10);
System.print('script ends');
