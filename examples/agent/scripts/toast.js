// Toasts through kx4notify.exe, which travels in the package and lies
// beside the executable once unpacked. Windows shows a desktop program's
// toasts only under the identity of a Start-menu shortcut, which
// kx4notify installs (once; later calls find it and do nothing).

var Toast = {
    LINK: 'kx4 power agent.lnk',
    enabled: false,

    notifier: function () {
        return '"' + Agent.folder + 'kx4notify.exe"';
    },

    // Tray mode only: a service runs in a session without a desktop.
    start: function () {
        Toast.enabled = true;
        System.exec(Toast.notifier() + ' -install ' + Toast.argument(Toast.LINK), null, true);
    },

    // One command-line word, as CommandLineToArgvW reads it back.
    argument: function (text) {
        return '"' + text.replace(/(\\*)"/g, '$1$1\\"').replace(/(\\+)$/, '$1$1') + '"';
    },

    // level names the image (images\<level>.png, see Icons).
    raise: function (level, title, text) {
        if (!Toast.enabled) return;
        var image = Agent.folder + 'images\\' + level + '.png';
        var started = System.exec(Toast.notifier() + ' ' + Toast.argument(image) + ' ' + Toast.argument(title) + ' ' +
                                  Toast.argument(text));
        if (started) Agent.count('toasts');
        Agent.event('notify', started ? 'toast raised: "' + title + '"' : 'kx4notify.exe did not start', started ? 'info' : 'warning');
    }
};
