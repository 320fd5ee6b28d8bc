// The Widget benchmark in kx4 (bench/widget_run.sh): the same work as
// widget_baseline.c through kx4ui.dll. KX4_WIDGET_BENCH selects
//   events <n>        n posted mouse moves delivered to a trivial Widget.onEvent
//   paint <n>         n paints: refresh + PAINT handler calling Widget.draw
//   decode <n> <png>  n Widget.loadImage of the file; also premultiply-free
//                     figures are not separable here (see widget_run.sh)
//   memory <n>        growth of private bytes and handle marks per window
//   tray <n> <png>    n setSystray "modify" calls (a new tip each) on an icon
//                     made from the file; handle marks before and after
//   bridge <n>        n kx4Call("1+2") round trips through the bridge's
//                     IDispatch (direct calls, as a page's engine makes them),
//                     and n calls from a foreign page (the origin check alone)
// Prints "<mode> <n> <milliseconds>" (memory: per-window figures).
var a = envp.KX4_WIDGET_BENCH.split(' '), mode = a[0], n = +a[1];
System.loadModule('kx4ui.dll');
System.loadModule('kx4widgetprobe.dll');
Widget.init();
var count = 0, t0, t1;
var painter = null;
Widget.onEvent = function (e) {
    if (e.msg == 'MOUSE_OVER') { count++; return true; }
    if (painter && e.msg == 'PAINT' && e.hWnd == painter.hWnd) { Widget.draw(painter); count++; return true; }
    if (painter && e.msg == 'ERASE' && e.hWnd == painter.hWnd) return true;
    return false;
};
function place(c, x, y, w, h) { c.x = x; c.y = y; c.w = w; c.h = h; Widget.resize(c); }

if (mode == 'events') {
    var f = {type: 'Frame', show: 0};
    Widget.create(f);
    t0 = Date.now();
    for (var done = 0; done < n; done += 1000) {
        for (var i = 0; i < 1000; i++) Probe.post(f.hWnd, 0x200, 0, (7 << 16) | (i & 255));
        for (i = 0; i < 1000; i++) Widget.eventLoop();
    }
    t1 = Date.now();
    if (count != n) System.print('delivered ' + count + ' of ' + n);
} else if (mode == 'paint') {
    var img = '';
    var bytes = [];
    for (var k = 0; k < 256 * 256 * 4; k++) bytes.push(k % 4 == 3 ? 200 : (k * 7) % 200);
    for (k = 0; k < bytes.length; k += 4096) img += String.fromCharCode.apply(null, bytes.slice(k, k + 4096));
    var top = {type: 'Frame'};
    Widget.create(top);
    place(top, 0, 0, 400, 400);
    painter = {type: 'Component', hParent: top.hWnd, imageWidth: 256, imageHeight: 256, imageContent: img};
    Widget.create(painter);
    place(painter, 0, 0, 256, 256);
    while (Probe.wait(50)) Widget.eventLoop();
    count = 0;
    t0 = Date.now();
    for (i = 0; i < n; i++) {
        Widget.refresh(painter);
        while (Probe.wait(0)) Widget.eventLoop();
    }
    t1 = Date.now();
    if (count < n) System.print('painted ' + count + ' of ' + n);
} else if (mode == 'decode') {
    var file = new File();
    file.open(a[2], 'rb');
    var png = file.read();
    file.close();
    t0 = Date.now();
    for (i = 0; i < n; i++) Widget.loadImage(png);
    t1 = Date.now();
} else if (mode == 'tray') {
    var file = new File();
    file.open(a[2], 'rb');
    var icon = Widget.loadIcon(file.read());
    file.close();
    var tray = {type: 'Systray', hIcon: icon.hIcon, utext: 'kx4 bench'};
    Widget.create(tray);
    Widget.setSystray(tray);
    // The first calls settle the shell's side; the handle marks are taken after them.
    for (i = 0; i < 100; i++) { tray.utext = 'warm ' + i; Widget.setSystray(tray); }
    var marks0 = Probe.marks(), mem0 = Probe.memory();
    t0 = Date.now();
    for (i = 0; i < n; i++) {
        tray.utext = 'kx4 agent: ' + i + ' checks';
        Widget.setSystray(tray);
    }
    t1 = Date.now();
    var marks1 = Probe.marks(), mem1 = Probe.memory();
    System.print('tray-growth gdi ' + (marks1[0] - marks0[0]) + ' user ' + (marks1[1] - marks0[1]) +
                 ' kib ' + Math.round((mem1 - mem0) / 1024));
    tray.command = 'delete';
    Widget.setSystray(tray);
    Widget.destroy(tray);
} else if (mode == 'bridge') {
    var host = {type: 'Frame', show: 0};
    Widget.create(host);
    var view = {type: 'Web', hParent: host.hWnd, url: 'http://127.0.0.1:9/', w: 100, h: 100};
    Widget.create(view);
    Probe.bridgeLoop(view.hWnd, '1+2', 200);
    var ms = Probe.bridgeLoop(view.hWnd, '1+2', n);
    // The share of the origin check: the same calls from a foreign page,
    // refused after the check.
    Probe.navigate(view.hWnd, 'http://127.0.0.2:9/');
    for (i = 0; i < 100 && Probe.browser(view.hWnd).location != 'http://127.0.0.2:9/'; i++)
        if (Probe.wait(50)) Widget.eventLoop();
    System.print('bridge refused ' + n + ' ' + Probe.bridgeLoop(view.hWnd, '1+2', n).toFixed(1));
    Widget.destroy(host);
    System.print(mode + ' ' + n + ' ' + ms.toFixed(1));
    System.exit(0);
} else if (mode == 'memory') {
    var keep = [];
    var m0 = Probe.memory(), g0 = Probe.marks();
    for (i = 0; i < n; i++) {
        var w = {type: 'Frame', show: 0};
        Widget.create(w);
        var c = {type: 'Component', hParent: w.hWnd};
        Widget.create(c);
        keep.push(w);
    }
    var m1 = Probe.memory(), g1 = Probe.marks();
    System.print('memory ' + n + ' frames with a component: ' + ((m1 - m0) / n / 1024).toFixed(1) +
                 ' KiB private bytes and ' + ((g1[1] - g0[1]) / n).toFixed(2) + ' USER handles, ' +
                 ((g1[0] - g0[0]) / n).toFixed(2) + ' GDI handles per frame');
    keep.forEach(function (w) { Widget.destroy(w); });
    System.exit(0);
}
System.print(mode + ' ' + n + ' ' + (t1 - t0));
