// kx4 power agent: watches a UPS on a serial port and a network power
// device over SNMP, keeps an event log in SQLite, serves a status page
// over HTTP and HTTPS, shows a tray icon and toasts, and decides when the
// computer must shut down (a dry run in this example).
//
//   agent.exe [options]                 a tray application
//   agent.exe --install [options]       install and start the Windows service
//   agent.exe --uninstall [--name=N]    stop and remove it
//   agent.exe --service [options]       (how the service manager starts it)
//
// Exit codes: 0 a clean run, 1 the agent could not start or one of its
// threads failed, 2 a bad command line or no administrator rights.

// The agent's own scripts come from its package, never from the disk. The
// start-up script's include takes a file from the disk when there is one,
// so a scripts\toast.js dropped beside agent.exe would run with the
// agent's rights, a service's too. Only an agent run from loose files
// (no package: development) reads them from the disk, as it read this one.
function includeOwn(name) {
    var fsd = System.package.afs && System.package.afs.fsd;
    if (!fsd || !fsd['scripts/autorun.js']) return include(name);
    if (!fsd[name]) throw new Error(name + ' is missing from the package');
    include(name, 'AFS');
}

includeOwn('scripts/agent.js');
includeOwn('scripts/settings.js');
includeOwn('scripts/eventlog.js');
includeOwn('scripts/ups.js');
includeOwn('scripts/power.js');
includeOwn('scripts/device.js');
includeOwn('scripts/clients.js');
includeOwn('scripts/web.js');
includeOwn('scripts/pages.js');
includeOwn('scripts/icons.js');
includeOwn('scripts/toast.js');
includeOwn('scripts/tray.js');
includeOwn('scripts/service.js');

Agent.folder = argv[0].slice(0, argv[0].lastIndexOf('\\') + 1);

// Modules and kx4notify.exe travel in the package under bin/. The modules
// load from there (System.loadModule keeps a verified copy of each in the
// account's own folder). kx4notify.exe must run from a file: it is written
// beside the executable when it is missing or differs from the package's.
function unpackNotifier() {
    var name = 'bin/kx4notify.exe', target = Agent.folder + 'kx4notify.exe';
    var packed = System.package.extract(name), there = File.status(target);
    if (there && there.size == packed.length) {
        var f = new File(), same = f.open(target, 'rb') && f.read() === packed;
        f.close();
        if (same) return false;
    }
    var out = new File();
    if (!out.open(target, 'wb')) throw new Error('cannot write ' + target);
    var count = out.write(packed), closed = out.close();
    if (count != packed.length || !closed) throw new Error('cannot write ' + target);
    return true;
}

function loadModules(names) {
    for (var i = 0; i < names.length; i++)
        if (!System.loadModule('bin/' + names[i])) throw new Error('cannot load ' + names[i]);
}

function summary() {
    var c = Agent.counters, d = Agent.decisions;
    var lines = [
        ['events seen', c.events],
        ['rows logged', c.rowsLogged + ' (' + EventLog.file + ', run #' + EventLog.run + ')'],
        ['pages served', (c.pagesHttp + c.pagesHttps) + ' (HTTP ' + c.pagesHttp + ', HTTPS ' + c.pagesHttps + ')'],
        ['bad clients', (c.silentClients + c.badRequests + c.droppedClients + c.wrongHosts + c.slowClients) + ' (silent ' +
                        c.silentClients + ', not HTTP ' + c.badRequests + ', no request ' + c.droppedClients +
                        ', wrong host ' + c.wrongHosts + ', too slow ' + c.slowClients + ')'],
        ['clients refused', (c.busyClients + c.shedClients) + ' (503 ' + c.busyClients + ', closed at once ' +
                            c.shedClients + ')'],
        ['toasts raised', c.toasts],
        ['shutdown decision', d.length ? "System.shutdown('" + d[0].params + "') after " + d[0].reason.replace(/^battery low for /, '') +
                              ' of low battery' + (Power.policy.dryRun ? ' (dry run: not called)' : '') : 'none'],
        ['thread failures', c.threadFailures]
    ];
    Agent.say('agent: summary');
    for (var i = 0; i < lines.length; i++) {
        var name = lines[i][0];
        while (name.length < 20) name += ' ';
        Agent.say('  ' + name + lines[i][1]);
    }
}

// The agent itself, in either mode. Returns the exit code.
function runAgent(mode, settings) {
    Agent.mode = mode;
    Agent.settings = settings;
    // Where it writes: beside itself as a tray program, in the service
    // account's own folder as a service.
    Agent.data = mode == 'service' ? Service.dataFolder(settings.name) : Agent.folder;
    Power.policy.graceMs = settings.grace * 1000;
    Agent.say('kx4 power agent ' + Agent.version + ', ' + mode + ' mode, pid ' + System.getPID());
    Agent.windows = Agent.windowsVersion();
    Agent.say('agent: on ' + Agent.windows);
    if (unpackNotifier()) Agent.say('agent: unpacked kx4notify.exe');
    loadModules(['kx4com.dll', 'kx4mib.dll', 'kx4db.dll', 'kx4net.dll']);
    if (mode == 'tray') Icons.writeImages(Agent.folder);     // for the toasts

    EventLog.printPrevious(EventLog.open(Agent.data + EventLog.file, mode));
    Agent.startThread('log writer', EventLog.writer);
    Agent.event('agent', 'started in ' + mode + ' mode (run #' + EventLog.run + ')');
    for (var i = 0; i < (settings.notes || []).length; i++) Agent.event('agent', settings.notes[i], 'warning');
    Web.start(settings, Agent.folder, Agent.data);
    Agent.startThread('ups', Ups.run);
    Agent.startThread('snmp', Device.run);

    if (mode == 'tray') {
        // Power events reach a tray program through its window.
        System.control = Agent.systemEvent;
        Toast.start();
        Agent.tray = Tray.start();
        if (Agent.tray) Agent.say('agent: tray icon shown (right click: Status, Quit)');
    }
    // --run-for counts from here, once everything runs.
    Agent.ready = true;
    var deadline = settings.runFor ? Date.now() + settings.runFor * 1000 : 0;
    while (!Agent.stopping) {
        if (deadline && Date.now() >= deadline) Agent.stop('ran for ' + settings.runFor + ' s');
        else if (Agent.tray) Tray.pump();
        else System.sleep(100);
        Web.housekeeping();
    }

    // Ending: every thread but the log writer (the web thread closes its
    // servers, letting the answers under way finish), then the writer
    // after its last rows.
    Tray.stop();
    Agent.waitForThreads(Web.REQUEST_SECONDS * 1000 + 3000, ['log writer']);
    Web.housekeeping(true);
    Agent.closeLog = true;
    Agent.waitForThreads(10000);
    summary();
    return Agent.counters.threadFailures ? 1 : 0;
}

function main() {
    var command = Settings.parse(argv);
    if (command.error) {
        System.print('agent: ' + command.error);
        System.print(Settings.usage());
        return 2;
    }
    switch (command.command) {
    case 'install':
        unpackNotifier();
        return Service.install(command.settings, command.args);
    case 'uninstall':
        return Service.uninstall(command.settings, command.args);
    case 'service':
        // No output reaches anyone here: what went wrong goes to the log.
        var code = 0;
        command.settings.notes = Service.community(command.settings, command.args);
        Service.run(command.settings, function () {
            try {
                code = runAgent('service', command.settings);
            } catch (e) {
                code = 1;
                if (EventLog.run) Agent.event('agent', 'failed: ' + (e && e.message || e), 'alarm');
            }
        });
        return code;
    default:
        return runAgent('tray', command.settings);
    }
}

var exitCode;
try {
    exitCode = main();
} catch (e) {
    // Reported here, in the agent's own words, rather than by the start-up
    // script (which, for a person at the screen, opens a console and waits
    // for a key).
    System.print('agent: ' + (e && e.message || e));
    exitCode = 1;
}
System.exit(exitCode);
