// Widget.setSystray against wine's real shell: the icons it shows, the tip
// and balloon texts it holds (read from its tooltip windows), clicks on the
// icon as events, and the icon's return after "TaskbarCreated". Run after
// lib/check.js and lib.js.

Widget.init();

var red = Widget.loadIcon(makePng(16, 16, {colorType: 6}, function () { return [200, 30, 30, 255]; }));
var tray = {type: 'Systray'};
Widget.create(tray);
var start = Probe.trayIcons().length;

function icons() { pump(100); return Probe.trayIcons(); }

// The tip the shell shows when the pointer rests on the icon.
function tipOf(icon) {
    if (!icon) return null;
    Probe.input('move', 700, 700);
    pump(200);
    Probe.input('move', icon.x, icon.y);
    var tips = [];
    pumpUntil(function () {
        tips = Probe.trayTips().filter(function (t) { return !t.balloon; });
        return tips.length > 0;
    }, 4000);
    Probe.input('move', 700, 700);
    return tips.length ? tips[0].text : null;
}

// The balloon with this text the shell shows (wine waits two seconds
// before it does).
function balloon(text) {
    var shown = [];
    pumpUntil(function () {
        shown = Probe.trayTips().filter(function (t) { return t.balloon && t.text == text; });
        return shown.length > 0;
    }, 5000);
    return shown[0] || null;
}

function repeat(s, n) { return new Array(n + 1).join(s); }

// ---- No icon or no window: nothing at all ------------------------------------

[{hWnd: tray.hWnd, hIcon: 0, utext: 'no icon'}, {hWnd: tray.hWnd, hIcon: 0, command: 'add'},
 {hWnd: 0, hIcon: red.hIcon, utext: 'no window'}, {hIcon: red.hIcon, command: 'delete'}].forEach(function (c) {
    var command = c.command;
    checkEq(Widget.setSystray(c), undefined, 'setSystray ' + show(c));
    checkEq(c.command, command, show(c) + ': command unchanged');
    checkEq(icons().length, start, show(c) + ': no icon shown');
});

// ---- Add, the tip cut at 127 characters, modify ---------------------------------

var tip = '';
for (var i = 0; i < 200; i++) tip += String.fromCharCode(0x41 + i % 26);
tray.hIcon = red.hIcon;
tray.utext = tip;
Widget.setSystray(tray);
var shown = icons();
checkEq(shown.length, start + 1, 'add: the shell shows one more icon');
checkEq(tray.command, 'modify', 'add sets command to "modify"');
check(Object.keys(tray).indexOf('command') >= 0, 'command is enumerable');
var mine = shown[shown.length - 1];
checkEq(tipOf(mine), tip.substr(0, 127), 'the tip holds the first 127 characters');

tray.utext = 'second tip \u20AC';
Widget.setSystray(tray);
shown = icons();
checkEq(shown.length, start + 1, 'modify: still one icon');
checkEq(tipOf(shown[shown.length - 1]), 'second tip \u20AC', 'modify changes the tip');

tray.command = 'refresh';
tray.utext = 'not sent';
Widget.setSystray(tray);
checkEq(tipOf(icons()[start]), 'second tip \u20AC', 'an unknown command does nothing');
tray.command = 'modify';
tray.utext = 'second tip \u20AC';

// ---- Clicks on the icon: MOUSE_BUTTON without x or y ------------------------------

(function () {
    var icon = icons()[start];
    events = [];
    Probe.input('move', icon.x, icon.y);
    pump(100);
    Probe.input('ldown');
    Probe.input('lup');
    Probe.input('rdown');
    Probe.input('rup');
    pumpUntil(function () { return eventsOf(tray.hWnd, 'MOUSE_BUTTON').length >= 4; });
    checkEq(eventsOf(tray.hWnd), ['LEFT_DOWN', 'LEFT_UP', 'RIGHT_DOWN', 'RIGHT_UP'].map(function (b) {
        return {hWnd: tray.hWnd, msg: 'MOUSE_BUTTON', button: b};
    }), 'clicks on the icon arrive on the Systray window, without x or y');
    Probe.input('move', 700, 700);
})();

// ---- The balloon: its text, and its title cut at 63 characters ---------------------
// The title cannot be read from outside the shell; the balloon's width
// shows where it was cut: a 100-character title makes the same balloon as
// its first 63 characters, and one character less makes it narrower.

(function () {
    var widths = {};
    [62, 63, 100].forEach(function (n) {
        tray.msgUText = 'battery low';
        tray.msgUTitle = repeat('n', n);
        tray.msgTimeout = 10000;
        Widget.setSystray(tray);
        var b = balloon('battery low');
        check(b != null, 'a balloon "battery low" with a title of ' + n);
        if (b) widths[n] = b.w;
    });
    check(widths[63] > widths[62], 'a 63-character title is wider than a 62-character one (' + show(widths) + ')');
    checkEq(widths[100], widths[63], 'a 100-character title is cut to 63');
    delete tray.msgUText;
    delete tray.msgUTitle;
})();

// ---- The shell restarts: "TaskbarCreated" brings the icon back ------------------------

(function () {
    tray.utext = 'after restart';
    Widget.setSystray(tray);
    check(Probe.trayDelete(tray.hWnd), 'the shell loses the icon');
    checkEq(icons().length, start, 'no icon after the loss');
    Probe.broadcast('TaskbarCreated');
    pumpUntil(function () { return Probe.trayIcons().length == start + 1; });
    shown = icons();
    checkEq(shown.length, start + 1, 'TaskbarCreated: the icon is back');
    checkEq(tipOf(shown[start]), 'after restart', 'with the last record set');
    // The balloon was news once: the re-add does not show it again.
    pump(2600);
    checkEq(Probe.trayTips().filter(function (t) { return t.balloon && t.text == 'battery low'; }), [],
            'no balloon repeated');
})();

// ---- Delete: gone, and gone for good ----------------------------------------------------

tray.command = 'delete';
Widget.setSystray(tray);
checkEq(icons().length, start, 'delete removes the icon');
checkEq(tray.command, 'delete', 'delete leaves command as it was');
Probe.broadcast('TaskbarCreated');
pump(300);
checkEq(icons().length, start, 'a deleted icon does not come back with TaskbarCreated');

// A window that goes takes its record with it; a second Systray window
// keeps its own.
(function () {
    var a = {type: 'Systray', hIcon: red.hIcon, utext: 'a'}, b = {type: 'Systray', hIcon: red.hIcon, utext: 'b'};
    Widget.create(a);
    Widget.create(b);
    Widget.setSystray(a);
    Widget.setSystray(b);
    checkEq(icons().length, start + 2, 'two windows, two icons');
    Widget.destroy(a);
    Probe.trayDelete(b.hWnd);
    pump(300);
    Probe.broadcast('TaskbarCreated');
    pumpUntil(function () { return Probe.trayIcons().length >= start + 1; });
    pump(300);
    checkEq(icons().length, start + 1, 'only the living window\'s icon comes back');
    b.command = 'delete';
    Widget.setSystray(b);
    Widget.destroy(b);
})();

Widget.destroy(tray);
checkEq(icons().length, start, 'no icon left behind');
done();
