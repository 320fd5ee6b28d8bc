// What the agent's threads share: settings, the current state, counters,
// the recent events for the web pages, and the rows waiting for the event
// log. Each thread runs script in turns with the others, and the engine
// may hand over between any two statements, so shared data is changed
// only under one mutex, through the functions below.

var Agent = {
    version: '1.0',
    mode: 'tray',               // 'tray' or 'service'
    tray: false,                // the tray icon is shown
    ready: false,               // every part has started
    folder: '',                 // the executable's folder, with its backslash
    data: '',                   // where it writes its log and certificate (Service.dataFolder)
    settings: null,
    startedAt: Date.now(),
    windows: '',                // the Windows the agent runs on (Agent.windowsVersion)
    lock: System.createMutex(),
    stopping: false,            // set once; every loop ends when it sees it
    stopReason: '',

    // The state the pages and the tray show.
    state: {
        power: 'unknown',       // 'online', 'on battery', 'battery low' (Power)
        ups: {port: '', link: 'unknown', reading: null, at: 0, suspended: false, reopen: false},
        snmp: {agent: '', status: 'unknown', uptime: null, counter: null, at: 0},
        decision: null          // the shutdown decision, once made
    },
    counters: {
        events: 0, measurements: 0, rowsLogged: 0, pagesHttp: 0, pagesHttps: 0,
        badRequests: 0, silentClients: 0, droppedClients: 0, wrongHosts: 0, slowClients: 0,
        busyClients: 0,         // answered 503: past the cap on clients at once
        shedClients: 0,         // closed at once: past the 503s too
        toasts: 0, threadFailures: 0
    },
    recent: [],                 // the last events, newest last
    pending: [],                // rows for the event log's writer
    decisions: [],              // every shutdown decision of this run
    threads: {},                // the names of the threads that run
    listeners: []               // functions told of every event (tray, toast)
};

Agent.locked = function (fn) {
    System.lockMutex(Agent.lock);
    try {
        return fn();
    } finally {
        System.unlockMutex(Agent.lock);
    }
};

Agent.count = function (name, n) {
    Agent.locked(function () { Agent.counters[name] += n === undefined ? 1 : n; });
};

// Seconds since the start, as the output shows them: "[ 12.3]".
Agent.clock = function (time) {
    var s = ((time || Date.now()) - Agent.startedAt) / 1000;
    var text = s.toFixed(1);
    while (text.length < 5) text = ' ' + text;
    return '[' + text + ']';
};

// The Windows this computer runs, as its registry names it: the status
// page shows it, and a support request needs it.
Agent.windowsVersion = function () {
    function value(name) {
        return System.getRegistry({root: 'HKEY_LOCAL_MACHINE', path: 'SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion',
                                   key: name, def: ''});
    }
    var product = value('ProductName'), build = value('CurrentBuildNumber');
    if (!product) return 'Windows (no version in the registry)';
    return product + (build ? ' (build ' + build + ')' : '');
};

// One line of output. Lines of several threads never mix.
Agent.say = function (text) {
    Agent.locked(function () { System.print(text); });
};

// An event: a change of state worth a line of output, a row in the log,
// a place on the status page, and perhaps a balloon or a toast.
// level: 'info', 'warning' or 'alarm'.
Agent.event = function (kind, text, level) {
    var e = {time: Date.now(), kind: kind, text: text, level: level || 'info'};
    var listeners = Agent.locked(function () {
        Agent.counters.events++;
        Agent.recent.push(e);
        if (Agent.recent.length > 20) Agent.recent.shift();
        Agent.pending.push({table: 'events', values: [e.time, e.kind, e.level, e.text]});
        var pad = kind;
        while (pad.length < 7) pad += ' ';
        System.print(Agent.clock(e.time) + ' ' + pad + ' ' + text);
        return Agent.listeners.slice();
    });
    for (var i = 0; i < listeners.length; i++) {
        try {
            listeners[i](e);
        } catch (err) {
            Agent.say('agent: a listener failed on "' + text + '": ' + err.message);
        }
    }
};

// A measurement: a row in the log only. table names the log's table,
// values its columns after run and time (see EventLog.statements).
Agent.measure = function (table, values) {
    Agent.locked(function () {
        Agent.counters.measurements++;
        Agent.pending.push({table: table, values: [Date.now()].concat(values)});
    });
};

Agent.takePending = function () {
    return Agent.locked(function () {
        var rows = Agent.pending;
        Agent.pending = [];
        return rows;
    });
};

// Changes part of the state under the lock: change(state) edits it.
Agent.update = function (change) {
    return Agent.locked(function () { return change(Agent.state); });
};

// A copy of what the pages show, taken under the lock so that it is whole.
Agent.snapshot = function () {
    return Agent.locked(function () {
        return JSON.parse(JSON.stringify({state: Agent.state, counters: Agent.counters, recent: Agent.recent}));
    });
};

// A thread of the agent. An exception that escapes it is an event (and
// makes the exit code 1), not a silent end.
Agent.startThread = function (name, body) {
    Agent.locked(function () { Agent.threads[name] = true; });
    var id = System.createThread(function () {
        try {
            body();
        } catch (e) {
            Agent.count('threadFailures');
            Agent.event('agent', 'thread ' + name + ' failed: ' + (e && e.message || e), 'alarm');
        } finally {
            // Gone from the list: a server starts a thread per client.
            Agent.locked(function () { delete Agent.threads[name]; });
        }
    });
    if (id == -1) {
        Agent.locked(function () { delete Agent.threads[name]; });
        throw new Error('could not start the thread ' + name);
    }
};

// True once every thread but those named in `except` has ended, or when
// `ms` milliseconds have passed (then false).
Agent.waitForThreads = function (ms, except) {
    var end = Date.now() + ms;
    for (;;) {
        var running = Agent.locked(function () {
            var names = [];
            for (var name in Agent.threads)
                if (!except || except.indexOf(name) < 0) names.push(name);
            return names;
        });
        if (!running.length) return true;
        if (Date.now() > end) {
            Agent.say('agent: threads still running: ' + running.join(', '));
            return false;
        }
        System.sleep(50);
    }
};

Agent.stop = function (reason) {
    var first = Agent.locked(function () {
        if (Agent.stopping) return false;
        Agent.stopping = true;
        Agent.stopReason = reason;
        return true;
    });
    if (first) Agent.event('agent', 'stopping: ' + reason);
};

// System.control's power messages: the computer's own power events (from
// the service manager, or from Windows to the tray's window).
Agent.systemEvent = function (message, type, line) {
    switch (message) {
    case 'CONTROL_SUSPEND':
        Ups.suspend(true);
        Agent.event('system', 'the computer goes to sleep: UPS port closed');
        break;
    case 'CONTROL_RESUME_AUTOMATIC':
        Ups.suspend(false);
        Agent.event('system', 'the computer woke up: UPS port opened again');
        break;
    case 'CONTROL_RESUME_USER':
        Agent.event('system', 'the user is back');
        break;
    case 'CONTROL_POWER_STATUS':
        Agent.event('system', 'Windows reports the computer ' +
                    ({0: 'on battery', 1: 'on mains'}[line] || 'on unknown power'));
        break;
    case 'CONTROL_POWER_EVENT':
        Agent.event('system', 'power event ' + type);
        break;
    }
};

// Sleeps up to ms milliseconds, less when the agent stops meanwhile.
Agent.sleep = function (ms) {
    var end = Date.now() + ms;
    while (!Agent.stopping && Date.now() < end) System.sleep(Math.min(100, end - Date.now()));
};
