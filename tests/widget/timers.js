// Timers and promise jobs run while Widget.eventLoop waits for the thread's
// next message, and the loop still returns that message. After lib.js.

var order = [];
setTimeout(function () {
    order.push('timer 30');
    Promise.resolve().then(function () { order.push('job of timer 30'); });
}, 30);
var interval = setInterval(function () { order.push('interval'); }, 25);
setTimeout(function () {
    order.push('timer 60');
    Probe.postQuit();
}, 60);

// Nothing but the timers comes until the quit one of them posts.
var got = Widget.eventLoop();
clearInterval(interval);
checkEq(got, 0, 'eventLoop returns 0 for the WM_QUIT a timer posted');
checkEq(order.filter(function (x) { return x != 'interval'; }), ['timer 30', 'job of timer 30', 'timer 60'],
        'the timers ran in the order they fell due, each followed by its jobs');
check(order.indexOf('interval') >= 0 && order.indexOf('interval') < order.indexOf('timer 30'),
      'the interval (due at 25 ms) ran before the 30 ms timer: ' + show(order));

// A window's messages and a timer in one loop: the message is dispatched
// to onEvent, the timer runs while the loop waits.
Widget.init();
var w = frame();
var ticks = 0;
interval = setInterval(function () { ticks++; }, 5);
setTimeout(function () { Probe.post(w.hWnd, WM.COMMAND, 4242, 0); }, 40);
var arrived = false;
while (!arrived) {
    Widget.eventLoop();
    arrived = eventsOf(w.hWnd, 'COMMAND').some(function (e) { return e.id == 4242; });
}
clearInterval(interval);
check(ticks >= 3, 'the interval ran while the loop waited for the message (' + ticks + ' runs)');
Widget.destroy(w);

done();
