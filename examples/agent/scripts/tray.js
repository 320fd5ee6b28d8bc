// The tray icon, in tray mode: its tip follows the power state, its
// pop-up menu has Status (opens the status page) and Quit, and power
// events show a balloon.
//
// The tray window and its menu belong to the main thread, which pumps
// their messages (Tray.pump); other threads only queue what the icon
// should show, and the window's timer applies it. With a kx4ui that has
// no tray functions yet, Tray.start answers false and the agent runs
// without an icon.

var Tray = {
    STATUS: 1,
    QUIT: 2,
    TICK_MS: 250,
    window: null,
    menu: null,
    icons: {},              // level -> hIcon, made once: kx4ui keeps icons for the life of the process
    shown: '',              // the tip and level last set
    balloons: [],           // queued by any thread, shown by the timer

    start: function () {
        if (typeof Widget == 'undefined' && !System.loadModule('bin/kx4ui.dll')) return false;
        Widget.init();
        Widget.onEvent = Tray.onEvent;
        Tray.window = {type: 'Systray', timer: Tray.TICK_MS};
        Widget.create(Tray.window);
        try {
            Tray.set({hIcon: Tray.icon('unknown'), utext: Tray.tip()});
        } catch (e) {
            // "Widget.setSystray: not available in this version of kx4ui"
            Widget.destroy(Tray.window);
            Tray.window = null;
            Agent.say('agent: no tray icon: ' + e.message);
            return false;
        }
        Tray.menu = {type: 'PopupMenu'};
        Widget.create(Tray.menu);
        Widget.create({type: 'MenuItem', hParent: Tray.menu.hWnd, utext: 'Status', id: Tray.STATUS, defaultItem: 1});
        Widget.create({type: 'MenuItem', hParent: Tray.menu.hWnd, utext: '-'});
        Widget.create({type: 'MenuItem', hParent: Tray.menu.hWnd, utext: 'Quit', id: Tray.QUIT});
        Agent.listeners.push(Tray.onAgentEvent);
        return true;
    },

    icon: function (level) {
        if (!Tray.icons[level]) Tray.icons[level] = Widget.loadIcon(Icons.png(level, 32)).hIcon;
        return Tray.icons[level];
    },

    // The record of setSystray: the window's, with the fields given. The
    // first call adds the icon and leaves command at "modify".
    set: function (fields) {
        for (var name in fields) Tray.window[name] = fields[name];
        Widget.setSystray(Tray.window);
        delete Tray.window.msgUText;        // a balloon is shown once
    },

    tip: function () {
        var s = Agent.snapshot().state, r = s.ups.reading;
        var tip = 'kx4 power agent: ' + (s.ups.link == 'lost' ? 'UPS not answering' : s.power);
        if (r && s.ups.link == 'ok') tip += ', charge ' + r.charge + ' %';
        if (s.decision) tip += ', shutdown decided';
        return tip;
    },

    // Any thread: power events become balloons.
    onAgentEvent: function (e) {
        if (e.kind != 'power' && !(e.kind == 'ups' && e.level != 'info')) return;
        Agent.locked(function () { Tray.balloons.push(e); });
    },

    // The timer: the tip and icon when they changed, then one balloon.
    tick: function () {
        var s = Agent.snapshot().state, tip = Tray.tip(), level = Icons.level(s.power, s.ups.link);
        var balloon = Agent.locked(function () { return Tray.balloons.shift(); });
        var fields = {};
        if (tip + level != Tray.shown) {
            fields.utext = tip;
            fields.hIcon = Tray.icon(level);
            Tray.shown = tip + level;
        }
        if (balloon) {
            fields.msgUTitle = 'kx4 power agent';
            fields.msgUText = balloon.text;
            fields.msgTimeout = 10000;
        }
        for (var any in fields) {
            Tray.set(fields);
            break;
        }
    },

    onEvent: function (e) {
        try {
            if (!Tray.window || e.hWnd != Tray.window.hWnd) return false;
            if (e.msg == 'TIMER') {
                Tray.tick();
                return true;
            }
            if (e.msg == 'MOUSE_BUTTON' && e.button == 'RIGHT_UP') {
                Widget.popupMenu({hWnd: Tray.menu.hWnd, hParent: Tray.window.hWnd});
                return true;
            }
            if (e.msg == 'MOUSE_BUTTON' && e.button == 'LEFT_UP') {
                Tray.openStatus();          // a click on the icon or on its balloon
                return true;
            }
            if (e.msg == 'COMMAND' && e.id == Tray.STATUS) {
                Tray.openStatus();
                return true;
            }
            if (e.msg == 'COMMAND' && e.id == Tray.QUIT) {
                Agent.stop('Quit chosen in the tray menu');
                return true;
            }
        } catch (err) {
            Agent.say('agent: tray event ' + e.msg + ' failed: ' + err.message);
        }
        return false;
    },

    openStatus: function () {
        var port = Agent.settings.httpPort;
        if (port) System.open('http://127.0.0.1:' + port + '/');
    },

    // The main thread's loop in tray mode: one message per call; the
    // timer sees to it that one comes at least every TICK_MS.
    pump: function () {
        Widget.eventLoop();
    },

    stop: function () {
        if (!Tray.window) return;
        Tray.window.command = 'delete';
        Widget.setSystray(Tray.window);
        Widget.destroy(Tray.window);
        Tray.window = null;
    }
};
