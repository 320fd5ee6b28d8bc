// The agent's settings: defaults, changed on the command line with
// --name=value. An installed service keeps the options it was installed
// with in its own command line, all but the secret ones, which every user
// could read there (Service keeps those elsewhere).

var Settings = {
    // One row per option: the setting it changes, its kind, and its help.
    options: {
        'ups':       {key: 'upsPort',   kind: 'text',    help: 'serial port of the UPS (default COM5)'},
        'snmp':      {key: 'snmpAgent', kind: 'text',    help: 'SNMP agent of the network power device, host:port (default 127.0.0.1:161)'},
        'community': {key: 'community', kind: 'text',    help: 'its read community (default public)', secret: true},
        'http':      {key: 'httpPort',  kind: 'port',    help: 'port of the web interface over HTTP (default 8080; 0: none)'},
        'https':     {key: 'httpsPort', kind: 'port',    help: 'port of the web interface over HTTPS (default 8443; 0: none)'},
        'listen':    {key: 'listen',    kind: 'text',    help: "address the web interface listens on (default 127.0.0.1; '*': all)"},
        'grace':     {key: 'grace',     kind: 'seconds', help: 'seconds of low battery before the shutdown decision (default 5)'},
        'name':      {key: 'name',      kind: 'text',    help: 'service name (default kx4agent)'},
        'run-for':   {key: 'runFor',    kind: 'seconds', help: 'stop after this many seconds (default 0: run until Quit or service stop)'}
    },

    defaults: function () {
        return {upsPort: 'COM5', snmpAgent: '127.0.0.1:161', community: 'public', httpPort: 8080,
                httpsPort: 8443, listen: '127.0.0.1', grace: 5, name: 'kx4agent', runFor: 0};
    },

    // The command line: at most one command (--install, --uninstall,
    // --service), then options. Returns {command, settings, args} or
    // {error}.
    parse: function (args) {
        var settings = Settings.defaults(), command = 'run', passed = [];
        for (var i = 1; i < args.length; i++) {
            var arg = String(args[i]);
            if (arg == '--install' || arg == '--uninstall' || arg == '--service') {
                if (command != 'run') return {error: 'only one of --install, --uninstall and --service'};
                command = arg.slice(2);
                continue;
            }
            var m = /^--([a-z-]+)=(.*)$/.exec(arg), option = m && Settings.options.hasOwnProperty(m[1]) && Settings.options[m[1]];
            if (!option) return {error: "unknown argument '" + arg + "'"};
            var value = Settings.convert(option.kind, m[2]);
            if (value === undefined) return {error: "bad value in '" + arg + "'"};
            settings[option.key] = value;
            passed.push(arg);
        }
        return {command: command, settings: settings, args: passed};
    },

    // The options of a command line (parse's args) that are not secret.
    open: function (args) {
        return args.filter(function (arg) {
            var m = /^--([a-z-]+)=/.exec(arg);
            return !(m && Settings.options[m[1]].secret);
        });
    },

    convert: function (kind, text) {
        if (kind == 'text') return text.length ? text : undefined;
        if (!/^\d+$/.test(text)) return undefined;
        var n = Number(text);
        if (kind == 'port') return n <= 65535 ? n : undefined;
        return n <= 86400 ? n : undefined;
    },

    usage: function () {
        function line(left, help) {
            while (left.length < 20) left += ' ';
            return '  ' + left + help;
        }
        var lines = ['usage: agent.exe [--install | --uninstall | --service] [--option=value ...]',
                     line('(none)', 'run as a tray application'),
                     line('--install', 'install the agent as a Windows service with these options, and start it'),
                     line('--uninstall', 'stop and remove the service (give its --name if not the default)'),
                     line('--service', 'how the service manager starts it')];
        for (var name in Settings.options) {
            var option = Settings.options[name];
            lines.push(line('--' + name + '=' + (option.kind == 'text' ? 'TEXT' : 'N'), option.help));
        }
        return lines.join('\n');
    }
};
