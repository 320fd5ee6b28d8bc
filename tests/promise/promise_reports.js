// What the host reports of promises rejected with nobody watching, and of
// timer callbacks that throw: run through run_check.sh, which matches the
// printed lines against the markers. tests/promise/CMakeLists.txt names
// the lines of the rejections below: keep them where they are.
System.print('-- an Error nobody watches');
Promise.reject(new Error('nobody watches'));                        // line 6
System.sleep(1);  // jobs (and reports) come before the wait
System.print('-- handled by a job of the same turn');
var handled = Promise.reject(new Error('handled in a job'));
Promise.resolve().then(function () { handled.catch(function () {}); });
System.sleep(1);
System.print('-- a text reason');
Promise.reject('a text reason');                                    // line 13
System.sleep(1);
System.print('-- handled only by a timer');
var late = Promise.reject(new Error('handled too late'));           // line 16
setTimeout(function () { late.catch(function () {}); }, 0);
System.sleep(20);
System.print('-- a reason with no text');
Promise.reject({toString: function () { throw new Error('no text'); }});   // line 20
System.sleep(1);
System.print('-- thrown in a then-callback');
Promise.resolve().then(function () {
    throw new RangeError('thrown in a then-callback');              // line 24
});
System.sleep(1);
System.print('-- on a script thread');
check(System.loadModule('kx4testmod.dll'), 'the test module loads');
var id = System.createThread(function () {
    Promise.reject(new Error('on a thread'));                       // line 30
});
check(TestModule.waitThread(id, 20000), 'the thread ended');
System.print('-- timer callbacks that throw');
var ran = [];
setTimeout(function () { ran.push(1); throw new Error('a timer throws'); }, 0);    // line 35
setTimeout(function () { ran.push(2); throw 42; }, 0);
setTimeout(function () { ran.push(3); }, 0);
var ticks = 0, interval = setInterval(function () {
    if (++ticks == 3) clearInterval(interval);
    throw new Error('tick ' + ticks);                               // line 40
}, 1);
waitFor(function () { return ticks == 3; });
System.sleep(10);
checkEq(ran, [1, 2, 3], 'the timers after one that throws still run');
checkEq(ticks, 3, 'an interval that throws keeps its beat');
System.print(checkResults.passed + ' passed, ' + checkResults.failed + ' failed');
System.print('-- at the end');
// The script's last statement: reported as its evaluation ends.
Promise.reject(new Error('at the end'));                            // line 49
