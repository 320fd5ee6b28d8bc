// Running as a Windows service: --install registers the agent with the
// service manager (with the options it was given, so the service runs
// with them) and starts it; --uninstall stops and removes it; --service is
// how the service manager starts it.
//
// The service runs as LocalService, not LocalSystem: its work needs a
// serial port, sockets, the shutdown privilege (which LocalService holds)
// and a folder of its own to write in, and none of the power over the
// whole computer that LocalSystem has. Its SNMP community is kept in
// LocalService's own registry (HKEY_USERS\S-1-5-19), which only that
// account, SYSTEM and administrators may read, and not in its command
// line, which every user can read.

var Service = {
    ACCOUNT: 'NT AUTHORITY\\LocalService',

    config: function (settings, args) {
        return {
            serviceName: settings.name,
            displayName: 'kx4 power agent (' + settings.name + ')',
            description: 'Watches the UPS and the network power device, keeps the event log, serves the status page',
            commandLine: '"' + argv[0] + '" --service' + (args.length ? ' ' + args.join(' ') : ''),
            account: Service.ACCOUNT,
            manualStart: 0,                 // starts with Windows
            onErrorRestartDelay: 10000      // and again 10 s after a failure
        };
    },

    // The registry value of a service's community.
    store: function (name) {
        return {root: 'HKEY_USERS', path: 'S-1-5-19\\Software\\kx4 power agent\\' + name, key: 'community'};
    },

    storeName: function (name) {
        var store = Service.store(name);
        return store.root + '\\' + store.path;
    },

    // Where the service writes its log and certificate: LocalService's own
    // application data, since it may not write beside agent.exe (under
    // Program Files only administrators may).
    dataFolder: function (name) {
        var base = envp.LOCALAPPDATA;
        if (!base) throw new Error('no LOCALAPPDATA: no folder to keep the log in');
        var folder = base.replace(/\\$/, ''), parts = ['kx4 power agent', name];
        for (var i = 0; i < parts.length; i++) {
            // Without its last backslash: status() finds no folder with one.
            folder += '\\' + parts[i];
            if (!File.status(folder) && !File.createDir(folder)) throw new Error('cannot make the folder ' + folder);
        }
        return folder + '\\';
    },

    // As the service: the community from the store. Returns what to tell
    // the log once it is open (an empty list when all is well).
    community: function (settings, args) {
        var onCommandLine = args.length != Settings.open(args).length;
        if (onCommandLine)
            return ['the SNMP community is on the service\'s command line, where every user can read it: ' +
                    'install again (agent.exe --install ...) to keep it in ' + Service.storeName(settings.name)];
        var stored = System.getRegistry(Service.store(settings.name));
        if (stored) {
            settings.community = stored;
            return [];
        }
        return ['no SNMP community kept in ' + Service.storeName(settings.name) + ": polling with '" + settings.community +
                "'; install again with --community=..."];
    },

    // Both return the exit code. They need administrator rights.
    install: function (settings, args) {
        var config = Service.config(settings, Settings.open(args)), store = Service.store(settings.name);
        // The community first: a service that cannot read its own is not
        // installed. Installed again without --community, a service keeps
        // the one it has. (setRegistry says nothing; reading back tells.)
        var kept = System.getRegistry(store);
        store.value = kept && args.length == Settings.open(args).length ? kept : settings.community;
        System.setRegistry(store);
        if (System.getRegistry(Service.store(settings.name)) !== store.value)
            return Service.fail('cannot keep the SNMP community in ' + Service.storeName(settings.name) +
                                ' (are you an administrator?): not installed');
        if (!Service.manage('SERVICE_INSTALL', config)) return Service.fail('installing ' + config.serviceName + ' failed');
        if (!Service.manage('SERVICE_START', config)) return Service.fail(config.serviceName + ' installed, but it did not start');
        System.print('agent: service ' + config.serviceName + ' installed and running: ' + config.commandLine);
        return 0;
    },

    uninstall: function (settings, args) {
        var config = Service.config(settings, args);
        if (!Service.manage('SERVICE_STOP', config)) System.print('agent: ' + config.serviceName + ' did not stop within 30 s');
        if (!Service.manage('SERVICE_UNINSTALL', config)) return Service.fail('removing ' + config.serviceName + ' failed');
        // The community goes with it; its key, and ours if no other
        // service's is left (a key with sub-keys is not deleted).
        var store = Service.store(settings.name);
        System.delRegistry(store);
        System.delRegistry({root: store.root, path: store.path});
        System.delRegistry({root: store.root, path: store.path.replace(/\\[^\\]*$/, '')});
        System.print('agent: service ' + config.serviceName + ' removed');
        return 0;
    },

    manage: function (command, config) {
        try {
            return System.controlService(command, config);
        } catch (e) {
            // "Unable to open Service Control Manager": no administrator rights.
            System.print('agent: ' + e.message);
            System.exit(2);
        }
    },

    fail: function (text) {
        System.print('agent: ' + text);
        return 1;
    },

    // As the service: the agent runs on the thread that brings
    // CONTROL_START and ends when CONTROL_STOP comes. Returns when the
    // service has stopped.
    run: function (settings, runAgent) {
        var config = {serviceName: settings.name}, finished = false, stopRequested = false;
        System.control = function (message, type, line) {
            if (message == 'CONTROL_START') {
                // Report running at once: the service manager gives up on a
                // service that stays silent for long.
                System.controlService('CONTROL_START', config);
                try {
                    runAgent();
                } finally {
                    finished = true;
                }
                // Ended by itself (--run-for, or it could not start).
                if (!stopRequested) System.controlService('CONTROL_STOP', config);
            } else if (message == 'CONTROL_STOP' || message == 'CONTROL_SHUTDOWN') {
                // At a shutdown Windows waits a few seconds only: the agent's
                // own ending takes well under one.
                stopRequested = true;
                Agent.stop(message == 'CONTROL_STOP' ? 'service stop' : 'system shutdown');
                // The agent's own ending (threads, the log's last rows) comes
                // first: once stopped is reported the process may end.
                var end = Date.now() + 20000;
                while (!finished && Date.now() < end) System.sleep(50);
                System.controlService('CONTROL_STOP', config);
            } else {
                Agent.systemEvent(message, type, line);
            }
        };
        System.controlService('CONTROL_REGISTER', config);
    }
};
