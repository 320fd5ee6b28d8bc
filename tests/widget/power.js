// Power broadcasts to Widget windows reach System.control, once per event
// however many windows there are, with the names and event types a service
// gets. Run after lib/check.js and lib.js. Nothing under wine suspends or
// changes power: kx4powerprobe.dll broadcasts WM_POWERBROADCAST to every
// top-level window, as Windows does.

check(System.loadModule('kx4powerprobe.dll'), 'the power probe loads');
Widget.init();

var WM_POWERBROADCAST = 0x218;
var calls = [];
System.control = function () {
    calls.push(Array.prototype.slice.call(arguments));
    return false;   // not asked for: the event counts as handled
};

var f1 = frame({utitle: 'power 1'}), f2 = frame({utitle: 'power 2'});
var child = {type: 'Component', hParent: f1.hWnd};
Widget.create(child);
pump(100);

function broadcast(type) {
    calls = [];
    events = [];
    check(PowerProbe.broadcast(type), 'broadcast of ' + type);
    return calls;
}

// ---- Names and event types ---------------------------------------------------

var line = PowerProbe.lineStatus();
[
    [4, ['CONTROL_SUSPEND', 4]],
    [18, ['CONTROL_RESUME_AUTOMATIC', 18]],
    [7, ['CONTROL_RESUME_USER', 7]],
    [10, ['CONTROL_POWER_STATUS', 10, line]],
    [0x8013, ['CONTROL_POWER_EVENT', 0x8013]],   // a power-setting change: no name of its own
    [0, ['CONTROL_POWER_EVENT', 0]]              // a suspend query of older Windows
].forEach(function (c) {
    checkEq(broadcast(c[0]), [c[1]], 'event type ' + c[0] + ': one call for two windows');
    checkEq(events, [], 'event type ' + c[0] + ': nothing for Widget.onEvent');
});

// ---- One window passes them on -----------------------------------------------

function directCalls(hWnd) {
    calls = [];
    checkEq(Probe.send(hWnd, WM_POWERBROADCAST, 4, 0), 1, 'sent straight to a window: granted');
    return calls.length;
}
var receiver = directCalls(f1.hWnd) ? f1 : f2, other = receiver == f1 ? f2 : f1;
checkEq([directCalls(receiver.hWnd), directCalls(other.hWnd), directCalls(child.hWnd)], [1, 0, 0],
        'only the receiving window passes the event on; a child window never does');

Widget.destroy(receiver);
pump(50);
checkEq(broadcast(7), [['CONTROL_RESUME_USER', 7]], 'once the receiver is gone, another window takes over');
checkEq(directCalls(other.hWnd), 1, 'the window left is the receiver');

// ---- The hook missing or failing ---------------------------------------------

delete System.control;
checkEq(broadcast(4), [], 'no System.control: nothing happens');
System.control = function (name) {
    calls.push([name]);
    throw new Error('handler failed');
};
checkEq(broadcast(4), [['CONTROL_SUSPEND']], 'a throwing handler is called');
checkEq(broadcast(18), [['CONTROL_RESUME_AUTOMATIC']], 'and called again for the next event');

Widget.destroy(other);
done();
