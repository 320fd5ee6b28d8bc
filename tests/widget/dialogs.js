// The modal natives: popupMenu, messageBox, openFileDialog, openDirDialog,
// and playSound. A helper script thread waits for the menu or dialog to
// show, then chooses, answers or cancels, the way a user would; the modal
// call must return with what was chosen. Run after lib/check.js and lib.js.

Widget.init();

var WM_KEYDOWN = 0x100, VK_RETURN = 0x0D, VK_ESCAPE = 0x1B, VK_DOWN = 0x28, BM_CLICK = 0xF5;
var IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7;

// Runs act(window) on a helper thread once a window of class `cls` of this
// process shows (the main thread is inside the modal call meanwhile).
// The returned record says what the helper saw.
function whenShown(cls, act) {
    var seen = {window: 0, acted: false};
    System.createThread(function () {
        for (var i = 0; i < 500 && !seen.window; i++) {
            seen.window = Probe.findWindow(cls);
            if (!seen.window) System.sleep(20);
        }
        if (!seen.window) return;
        System.sleep(100);  // let it settle: the modal loop is running
        act(seen.window, seen);
        seen.acted = true;
        // Still there after two seconds: the step did not end it (or opened
        // a box of its own). Cancel whatever shows, so that the modal call
        // returns and the checks say what failed.
        for (var k = 0; k < 100 && Probe.info(seen.window).visible; k++) System.sleep(20);
        for (var tries = 0; tries < 20 && Probe.info(seen.window).visible; tries++) {
            seen.stuck = true;
            var top = Probe.findWindow('#32770') || seen.window;
            Probe.post(top, WM_KEYDOWN, VK_ESCAPE, 0);
            var cancel = Probe.child(top, IDCANCEL) || Probe.child(top, IDOK);
            if (cancel) Probe.post(cancel, BM_CLICK, 0, 0);
            System.sleep(200);
        }
    });
    return seen;
}

// Presses button `id`; when the dialog has none, closes it with the first
// button it has, so that a wrong dialog fails the checks and not the run.
function click(dialog, id) {
    var ids = [id, IDCANCEL, IDOK, IDNO, IDYES];
    for (var i = 0; i < ids.length; i++) {
        var button = Probe.child(dialog, ids[i]);
        if (!button) continue;
        // Posted: a click that opens a box of its own would keep a sent
        // message (and this helper) waiting until that box is closed.
        Probe.post(button, BM_CLICK, 0, 0);
        return i == 0;
    }
    return false;
}

// ---- popupMenu: item 2 chosen gives COMMAND 2 on hParent; dismissed, nothing -------

var tray = {type: 'Systray'};
Widget.create(tray);
var menu = {type: 'PopupMenu'};
Widget.create(menu);
['Open', 'Status', 'Exit'].forEach(function (text, i) {
    Widget.create({type: 'MenuItem', hParent: menu.hWnd, id: i + 1, utext: text});
});
menu.hParent = tray.hWnd;

(function () {
    events = [];
    var seen = whenShown('#32768', function (m) {
        Probe.post(m, WM_KEYDOWN, VK_DOWN, 0);
        Probe.post(m, WM_KEYDOWN, VK_DOWN, 0);
        Probe.post(m, WM_KEYDOWN, VK_RETURN, 0);
    });
    checkEq(Widget.popupMenu(menu), undefined, 'popupMenu returns when an item is chosen');
    check(seen.acted, 'the helper saw the menu');
    pump(100);
    checkEq(events.filter(function (e) { return e.msg == 'COMMAND'; }), [{hWnd: tray.hWnd, msg: 'COMMAND', id: 2}],
            'choosing item 2: COMMAND with id 2 on hParent');

    events = [];
    seen = whenShown('#32768', function (m) { Probe.post(m, WM_KEYDOWN, VK_ESCAPE, 0); });
    Widget.popupMenu(menu);
    check(seen.acted, 'the helper dismissed the menu');
    pump(100);
    checkEq(events.filter(function (e) { return e.msg == 'COMMAND'; }), [], 'a dismissed menu gives no event');
    checkEq(Probe.menu(menu.hWnd).length, 3, 'the menu is kept for the next time');
})();

// ---- messageBox: the three types answered each way, and an unknown type ------------

(function () {
    // [type, buttons the box has, button pressed, answer]
    var cases = [['OK', [IDOK], IDOK, 'OK'],
                 ['OK_CANCEL', [IDOK, IDCANCEL], IDOK, 'OK'],
                 ['OK_CANCEL', [IDOK, IDCANCEL], IDCANCEL, 'CANCEL'],
                 ['YES_NO', [IDYES, IDNO], IDYES, 'YES'],
                 ['YES_NO', [IDYES, IDNO], IDNO, 'NO'],
                 ['Yes_No', [IDOK], IDOK, 'OK'],
                 [undefined, [IDOK], IDOK, 'OK']];
    cases.forEach(function (t) {
        var box = {hParent: tray.hWnd, utitle: 'kx4 \u2713 question', utext: 'Shut down now?', type: t[0]};
        var what = 'messageBox ' + show(t[0]) + ' answered ' + t[3];
        var seen = whenShown('#32770', function (d, s) {
            s.title = Probe.info(d).text;
            s.buttons = [IDOK, IDCANCEL, IDYES, IDNO].filter(function (id) { return Probe.child(d, id) != 0; });
            click(d, t[2]);
        });
        checkEq(Widget.messageBox(box), t[3], what);
        checkEq([seen.title, seen.buttons], ['kx4 \u2713 question', t[1]], what + ': caption and buttons');
    });
})();

// ---- openFileDialog: chosen, cancelled, and with no dir --------------------------------

var cwd = File.getCurrentWorkingDir();
function writeFile(path, text) {
    var f = new File();
    check(f.open(path, 'wb'), 'made ' + path);
    f.write(text);
    f.close();
}
var folder = cwd + '\\kx4-dialogs-' + System.getPID();
File.createDir(folder);
File.createDir(folder + '\\inner');
writeFile(folder + '\\inner\\chosen.txt', 'x');
var here = 'kx4-dialogs-' + System.getPID() + '.txt';
writeFile(here, 'x');

// Types `name` into the dialog's file name box and presses Open.
function typeAndOpen(name) {
    return function (d) {
        Probe.setText(Probe.child(d, 0x47C) || Probe.child(d, 0x480), name);
        click(d, IDOK);
    };
}

(function () {
    var seen = whenShown('#32770', typeAndOpen('chosen.txt'));
    checkEq(Widget.openFileDialog({dir: folder + '\\inner', filter: 'Text\0*.txt\0All\0*.*\0'}),
            folder + '\\inner\\chosen.txt', 'a name typed in dir is chosen with its full path');
    check(seen.acted, 'the helper saw the file dialog');
    checkEq(File.getCurrentWorkingDir(), cwd, 'the current directory is kept');

    whenShown('#32770', typeAndOpen(here));
    checkEq(Widget.openFileDialog({}), cwd + '\\' + here, 'without dir the dialog opens in the current directory');
    whenShown('#32770', typeAndOpen(here));
    checkEq(Widget.openFileDialog({dir: ''}), cwd + '\\' + here, 'an empty dir is no dir');

    whenShown('#32770', function (d) { click(d, IDCANCEL); });
    checkEq(Widget.openFileDialog({dir: folder, file: 'chosen.txt'}), undefined, 'cancelled: undefined');

    // Initial texts longer than the 260-unit buffers, and a filter without
    // its closing NUL: the dialog opens with the name cut to its buffer.
    var long = new Array(400).join('x');
    var seenLong = whenShown('#32770', function (d, s) {
        s.name = Probe.info(Probe.child(d, 0x47C) || Probe.child(d, 0x480)).text;
        click(d, IDCANCEL);
    });
    checkEq(Widget.openFileDialog({dir: long, file: long, filter: 'Text\0*.txt'}), undefined, 'long texts: cancelled');
    checkEq((seenLong.name || '').length, 259, 'the file name is cut to the buffer');
})();

// ---- openDirDialog: the folder kept between calls ---------------------------------------

(function () {
    var seen = whenShown('#32770', function (d) { click(d, IDOK); });
    checkEq(Widget.openDirDialog({utitle: 'Pick a folder', path: folder + '\\inner'}), folder + '\\inner',
            'the dialog opens on path, and OK chooses it');
    check(seen.acted, 'the helper saw the folder dialog');
    whenShown('#32770', function (d) { click(d, IDOK); });
    checkEq(Widget.openDirDialog({utitle: 'Again'}), folder + '\\inner', 'called again without path: the same folder');
    whenShown('#32770', function (d) { click(d, IDOK); });
    checkEq(Widget.openDirDialog({path: folder}), folder, 'a new path replaces it');
    whenShown('#32770', function (d) { click(d, IDCANCEL); });
    checkEq(Widget.openDirDialog({}), undefined, 'cancelled: undefined');
})();

// ---- playSound: asynchronous, unknown names included --------------------------------------

['SystemAsterisk', 'no such sound', undefined, 12].forEach(function (a) {
    var t0 = Date.now();
    checkEq(Widget.playSound(a), undefined, 'playSound(' + show(a) + ')');
    check(Date.now() - t0 < 2000, 'playSound(' + show(a) + ') returns at once');
});

// ---- Events go on while a modal call waits ----------------------------------------------------

(function () {
    var ticker = {type: 'Frame', show: 0, timer: 20};
    Widget.create(ticker);
    events = [];
    var seen = whenShown('#32770', function (d, s) {
        System.sleep(300);
        click(d, IDOK);
    });
    Widget.messageBox({utext: 'ticking?'});
    check(eventsOf(ticker.hWnd, 'TIMER').length >= 3, 'TIMER events are evaluated while the box waits');
    Widget.destroy(ticker);
})();

File.remove(here);
File.remove(folder + '\\inner\\chosen.txt');
File.removeDir(folder + '\\inner');
File.removeDir(folder);
Widget.destroy(tray);
done();
