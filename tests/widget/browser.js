// The browser view of "Web" components. Wine has no page engine here, so
// no page ever loads or runs script: the container is checked through its
// own interfaces (reached the way the control reaches them, from the client
// site it was given), and the kx4Call bridge through direct IDispatch calls
// that stand in for a page's script engine. The control itself is real: it
// navigates (its location changes) though nothing loads. Run after
// lib/check.js and lib.js.

Widget.init();

var S_OK = 0, S_FALSE = 1, E_NOINTERFACE = -2147467262, DISP_E_UNKNOWNNAME = -2147352570;
var VT_I2 = 2, VT_BSTR = 8, VT_BOOL = 11;
var METHOD = 1, PROPERTYGET = 2;
var APP = 'http://127.0.0.1:9/app/index.html';  // nothing listens there

var top = frame({utitle: 'browser'});
place(top, 40, 40, 500, 400);

function web(props) {
    var c = {type: 'Web', hParent: top.hWnd};
    for (var k in props) c[k] = props[k];
    Widget.create(c);
    return c;
}

// Waits until the control reports `url` as its location.
function located(c, url) {
    pumpUntil(function () { return Probe.browser(c.hWnd).location == url; }, 5000);
    return Probe.browser(c.hWnd).location;
}

// What a page's `window.external.kx4Call(args...)` would get back.
function call(c) {
    var r = Probe.bridgeCall.apply(null, [c.hWnd, 1, METHOD | PROPERTYGET].concat([].slice.call(arguments, 1)));
    return r && r.hr == S_OK && r.vt == VT_BSTR ? r.value : r;
}

// ---- The container ------------------------------------------------------------

var app = web({url: APP, w: 320, h: 240});
(function () {
    var b = Probe.browser(app.hWnd);
    checkEq(b.attached, 1, 'create attaches the control to the window');
    checkEq([b.hostInfo, b.hostFlags], [S_OK, 4], 'GetHostInfo: no 3-D border');
    check(b.hostCbSize >= 20, 'GetHostInfo gives the structure size of this target');
    checkEq(b.contextMenu, S_OK, 'ShowContextMenu: handled, so the control shows none');
    checkEq([b.translateUrl, b.translatedNull], [S_FALSE, 1], 'TranslateUrl: no translation');
    checkEq([b.external, b.bridgeIDispatch, b.sameObject, b.bridgeIUnknown], [S_OK, S_OK, 1, E_NOINTERFACE],
            'GetExternal: the bridge, an IDispatch and nothing else');
    checkEq([b.width, b.height], [320, 240], 'the control fills the window');
    checkEq(located(app, APP), APP, 'create navigates to url');
    place(app, 10, 20, 200, 150);
    b = Probe.browser(app.hWnd);
    checkEq([b.width, b.height], [200, 150], 'resize resizes the control with the window');
})();

// Without url: an empty control, nothing navigated.
var blank = web({w: 100, h: 100});
checkEq(Probe.browser(blank.hWnd).attached, 1, 'a Web without url is attached');
pump(200);
checkEq(Probe.browser(blank.hWnd).location, '', 'and shows no document');

// ---- The bridge: names, property reads, arguments, results -----------------------

(function () {
    checkEq(Probe.bridgeIds(app.hWnd, 'kx4Call'), {hr: S_OK, ids: [1]}, 'kx4Call is DISPID 1');
    checkEq(Probe.bridgeIds(app.hWnd, 'KX4CALL'), {hr: DISP_E_UNKNOWNNAME, ids: [-1]}, 'names are case-sensitive');
    checkEq(Probe.bridgeIds(app.hWnd, 'kx4call'), {hr: DISP_E_UNKNOWNNAME, ids: [-1]}, 'kx4call is unknown');
    checkEq(Probe.bridgeIds(app.hWnd, 'other', 'kx4Call'), {hr: DISP_E_UNKNOWNNAME, ids: [-1, 1]},
            'every name is filled in');

    bridgeSide = 0;
    checkEq(Probe.bridgeCall(app.hWnd, 1, PROPERTYGET, 'bridgeSide = 1'), {hr: S_OK, vt: VT_BOOL, value: 1},
            'read as a property: VT_BOOL 1 (not VARIANT_TRUE)');
    checkEq(bridgeSide, 0, 'and nothing evaluated');
    checkEq(Probe.bridgeCall(app.hWnd, 2, METHOD, 'bridgeSide = 2'), {hr: S_OK, vt: VT_I2}, 'another DISPID: S_OK, nothing');
    checkEq(bridgeSide, 0, 'nothing evaluated for another DISPID');

    var cases = [[['1+2'], '3'],
                 [['var a = 5'], 'undefined'],
                 [['a', '2*3'], '6'],                      // the last argument counts
                 [['"ab" + "cd"'], 'abcd'],
                 [['String.fromCharCode(0x20AC)'], '\u20AC'],
                 [['"\u00E9".charCodeAt(0)'], '233'],      // ANSI code page: é survives
                 [['"\u4E2D"'], '?'],                       // a character it lacks does not
                 [['typeof Widget + " " + typeof System'], 'object object'],
                 [['1+'], 'undefined'],                    // syntax error
                 [['throw new Error("from a page")'], 'undefined'],
                 [['({toString: function () { throw 1; }})'], ''],  // its text cannot be had
                 [[''], 'undefined'],
                 [[7], 'undefined'],                       // not a string: nothing evaluated
                 [['1+2', 7], 'undefined'],
                 [[null], 'undefined'],                    // no argument list at all
                 [[], 'undefined']];
    cases.forEach(function (t) {
        checkEq(call.apply(null, [app].concat(t[0])), t[1], 'kx4Call(' + t[0].map(show).join(', ') + ')');
    });
    checkEq(Probe.bridgeCall(app.hWnd, 1, METHOD, '40+2'), {hr: S_OK, vt: VT_BSTR, value: '42'}, 'a method call alone');
    checkEq(call(app, 'bridgeSide = 3; a'), '5', 'evaluations share the global object');
    checkEq(bridgeSide, 3, 'and change it');
})();

// ---- The origin rule: only pages of the component's own origin ---------------------

(function () {
    var foreign = 'http://127.0.0.2:9/evil.html';
    check(Probe.navigate(app.hWnd, foreign), 'the control goes to a foreign page');
    checkEq(located(app, foreign), foreign, 'it shows the foreign location');
    bridgeSide = 0;
    checkEq(call(app, 'bridgeSide = 1; 1+2'), '', 'a foreign page gets "" from kx4Call');
    checkEq(bridgeSide, 0, 'and nothing was evaluated');
    checkEq(Probe.bridgeCall(app.hWnd, 1, PROPERTYGET), {hr: S_OK, vt: VT_BOOL, value: 1},
            'reading the property still answers');

    var sibling = 'http://127.0.0.1:9/app/other.html?x#y';
    Probe.navigate(app.hWnd, sibling);
    checkEq(located(app, sibling), sibling, 'back on a page of the own origin');
    checkEq(call(app, 'bridgeSide = 2; 1+2'), '3', 'which may call again');
    checkEq(bridgeSide, 2, 'and is evaluated');

    Probe.navigate(app.hWnd, 'http://127.0.0.1:10/app/index.html');
    located(app, 'http://127.0.0.1:10/app/index.html');
    checkEq(call(app, '1+2'), '', 'another port is another origin');

    checkEq(call(blank, '1+2'), '', 'a view without url has no origin: nothing is evaluated');

    var local = web({url: 'file:///C:/kx4/web/index.html', w: 50, h: 50});
    located(local, 'file:///C:/kx4/web/index.html');
    checkEq(call(local, '1+2'), '3', 'a file: page of a file: component may call');
    Probe.navigate(local.hWnd, APP);
    located(local, APP);
    checkEq(call(local, '1+2'), '', 'an http: page in a file: component may not');
    Widget.destroy(local);
    Probe.navigate(app.hWnd, APP);
    located(app, APP);
})();

// ---- The binding is module-wide; every view answers from the same context ------------

(function () {
    var second = web({url: 'http://127.0.0.1:9/second.html', w: 50, h: 50});
    located(second, 'http://127.0.0.1:9/second.html');
    checkEq(call(app, 'sharedByViews = 41'), '41', 'the first view sets a global');
    checkEq(call(second, 'sharedByViews + 1'), '42', 'the second view reads it');
    Widget.destroy(second);
    checkEq(call(app, 'sharedByViews'), '41', 'the first view still answers after another one went');
})();

// A view made on another script thread: its calls cannot run on the event
// context from that thread, so nothing is evaluated there.
(function () {
    var result = null;
    System.createThread(function () {
        var f = {type: 'Frame', show: 0};
        Widget.create(f);
        var w = {type: 'Web', hParent: f.hWnd, url: APP, w: 50, h: 50};
        Widget.create(w);
        var r = Probe.bridgeCall(w.hWnd, 1, METHOD, 'otherThreadRan = true');
        result = {attached: Probe.browser(w.hWnd).attached, answer: r && r.value};
        Widget.destroy(w);
        Widget.destroy(f);
    });
    pumpUntil(function () { return result != null; }, 10000);
    checkEq(result, {attached: 1, answer: ''}, 'a view of another thread answers "" and evaluates nothing');
    checkEq(typeof otherThreadRan, 'undefined', 'nothing ran');
})();

// ---- Detach: on destroy, also with the parent, also mid-navigation --------------------
// Views made and destroyed at once, their navigation still under way: the
// control must not call the freed container afterwards. Half of them go
// with their parent (no Widget.destroy of their own).

(function () {
    var gone = 0;
    for (var i = 0; i < 40; i++) {
        var f = {type: 'Frame', show: 0};
        Widget.create(f);
        var w = {type: 'Web', hParent: f.hWnd, url: APP + '?' + i, w: 50, h: 50};
        Widget.create(w);
        var h = w.hWnd;
        if (i % 2 == 0) Widget.destroy(w);
        Widget.destroy(f);
        if (!Probe.info(h).exists) gone++;
        if (i % 8 == 0) pump(50);
    }
    pump(500);
    checkEq(gone, 40, 'every view is gone');
    checkEq(call(app, '1+2'), '3', 'and the remaining view still answers');
})();

// ---- A failed attachment: the window stays, empty, and goes without OLE ----------------
// A copy of this program under another name, for which wine's per-program
// settings switch the control's library off: the control class is not
// available, so create's attachment fails. The copy reports what it saw in
// a file.

(function () {
    var dir = File.getCurrentWorkingDir() + '\\kx4-noweb-' + System.getPID();
    File.createDir(dir);
    function copy(name, to) {
        var from = new File(), out = new File();
        from.open(name, 'rb');
        out.open(dir + '\\' + (to || name), 'wb');
        out.write(from.read());
        from.close();
        out.close();
    }
    copy('kx4test.exe', 'kx4noweb.exe');
    copy('kx4ui.dll');
    copy('kx4widgetprobe.dll');
    var overrides = {root: 'HKEY_CURRENT_USER', path: 'Software\\Wine\\AppDefaults\\kx4noweb.exe\\DllOverrides',
                     key: 'ieframe', value: ''};
    System.setRegistry(overrides);
    var child = new File();
    child.open(dir + '\\noweb.js', 'wb');
    child.write([
        "System.loadModule('kx4ui.dll'); System.loadModule('kx4widgetprobe.dll');",
        "Widget.init(); Widget.onEvent = function () { return false; };",
        "var f = {type: 'Frame', show: 0}; Widget.create(f);",
        "var w = {type: 'Web', hParent: f.hWnd, url: 'http://127.0.0.1:9/', w: 60, h: 40}; Widget.create(w);",
        "var seen = {made: w.hWnd != 0, attached: Probe.browser(w.hWnd).attached,",
        "            call: Probe.bridgeCall(w.hWnd, 1, 1, '1+2') || null};",
        "w.x = 1; w.y = 2; w.w = 30; w.h = 20; Widget.resize(w);",
        "seen.size = [Probe.info(w.hWnd).w, Probe.info(w.hWnd).h];",
        "var h = w.hWnd; Widget.destroy(w); seen.gone = !Probe.info(h).exists;",
        "var w2 = {type: 'Web', hParent: f.hWnd, w: 10, h: 10}; Widget.create(w2); Widget.destroy(f);",
        "seen.parentGone = !Probe.info(w2.hWnd).exists;",
        "var r = new File(); r.open('noweb.txt', 'wb'); r.write(JSON.stringify(seen)); r.close();"
    ].join('\n'));
    child.close();
    System.exec('"' + dir + '\\kx4noweb.exe" noweb.js', dir, 1);
    var result = new File(), seen = null;
    if (result.open(dir + '\\noweb.txt', 'rb')) {
        seen = JSON.parse(result.read());
        result.close();
    }
    checkEq(seen, {made: true, attached: 0, call: null, size: [30, 20], gone: true, parentGone: true},
            'without the control class: the window is made, stays empty, resizes and goes');
    System.delRegistry({root: overrides.root, path: overrides.path});
    System.delRegistry({root: overrides.root, path: 'Software\\Wine\\AppDefaults\\kx4noweb.exe'});
    ['noweb.txt', 'noweb.js', 'kx4noweb.exe', 'kx4ui.dll', 'kx4widgetprobe.dll'].forEach(function (n) {
        File.remove(dir + '\\' + n);
    });
    File.removeDir(dir);
})();

Widget.destroy(app);
Widget.destroy(blank);
Widget.destroy(top);
done();
