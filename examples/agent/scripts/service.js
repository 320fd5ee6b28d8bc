// Running as a Windows service: --install registers the agent with the
// service manager (with the options it was given, so the service runs
// with them) and starts it; --uninstall stops and removes it; --service is
// how the service manager starts it.

var Service = {
    config: function (settings, args) {
        return {
            serviceName: settings.name,
            displayName: 'kx4 power agent (' + settings.name + ')',
            description: 'Watches the UPS and the network power device, keeps the event log, serves the status page',
            commandLine: '"' + argv[0] + '" --service' + (args.length ? ' ' + args.join(' ') : ''),
            manualStart: 0,                 // starts with Windows
            onErrorRestartDelay: 10000      // and again 10 s after a failure
        };
    },

    // Both return the exit code. They need administrator rights.
    install: function (settings, args) {
        var config = Service.config(settings, args);
        if (!Service.manage('SERVICE_INSTALL', config)) return Service.fail('installing ' + config.serviceName + ' failed');
        if (!Service.manage('SERVICE_START', config)) return Service.fail(config.serviceName + ' installed, but it did not start');
        System.print('agent: service ' + config.serviceName + ' installed and running: ' + config.commandLine);
        return 0;
    },

    uninstall: function (settings, args) {
        var config = Service.config(settings, args);
        if (!Service.manage('SERVICE_STOP', config)) System.print('agent: ' + config.serviceName + ' did not stop within 30 s');
        if (!Service.manage('SERVICE_UNINSTALL', config)) return Service.fail('removing ' + config.serviceName + ' failed');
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
