// A create before the first init takes the event context without
// registering the window class: that create and every later one of a
// "WndClass" window give handle 0, init then does nothing, and menus are
// still made. (Run in a process of its own,
// after lib/check.js and lib.js, which call neither.)

var c = {type: 'Frame', show: 0};
checkEq([Widget.create(c), c.hWnd, c.style], [0, 0, 0x00C70000], 'create before init: handle 0, hWnd and style written');
checkEq(Widget.init(), undefined, 'init afterwards succeeds');
var d = {type: 'Component', show: 0};
checkEq(Widget.create(d), 0, 'and registers nothing: later windows of the class fail too');
var menu = {type: 'PopupMenu'};
check(Widget.create(menu) != 0, 'a menu is still made');
done();
