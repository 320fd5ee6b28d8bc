// The event log: an SQLite file beside the executable (agent.db) with
// every run, every event and every measurement. Values always go in as
// bound parameters, never pasted into SQL text.
//
// One SQLite object per thread: the main thread opens the file at the
// start (tables, the previous run, this run's row); the writer thread then
// has a connection of its own and writes what the other threads queued.

var EventLog = {
    file: 'agent.db',
    run: 0,

    schema: [
        'create table if not exists runs(id integer primary key, started integer, mode text, version text,' +
            ' ended integer, stop_reason text)',
        'create table if not exists events(id integer primary key, run integer, time integer, kind text,' +
            ' level text, text text)',
        'create table if not exists ups_readings(id integer primary key, run integer, time integer,' +
            ' charge integer, load integer, input real, output real, runtime integer, flags integer)',
        'create table if not exists snmp_readings(id integer primary key, run integer, time integer,' +
            ' uptime integer, counter integer, error text)'
    ],

    // One statement per kind of queued row; the run and the time come first.
    statements: {
        events: 'insert into events(run, time, kind, level, text) values(?, ?, ?, ?, ?)',
        ups_readings: 'insert into ups_readings(run, time, charge, load, input, output, runtime, flags)' +
            ' values(?, ?, ?, ?, ?, ?, ?, ?)',
        snmp_readings: 'insert into snmp_readings(run, time, uptime, counter, error) values(?, ?, ?, ?, ?)'
    },

    // Opens the log, prints the end of the previous run and starts this
    // one. Returns the previous run's facts (or null).
    open: function (path, mode) {
        EventLog.path = path;
        var db = new SQLite(path);
        try {
            for (var i = 0; i < EventLog.schema.length; i++) db.query(EventLog.schema[i]);
            var previous = EventLog.previousRun(db);
            db.query('insert into runs(started, mode, version) values(?, ?, ?)', [Agent.startedAt, mode, Agent.version]);
            EventLog.run = Number(db.query('select last_insert_rowid() as id')[0].id);
            return previous;
        } finally {
            db.close();
        }
    },

    previousRun: function (db) {
        var runs = db.query('select id, started, mode, ended, stop_reason from runs order by id desc limit 1');
        if (!runs.length) return null;
        var run = runs[0], id = Number(run.id);
        var count = Number(db.query('select count(*) as n from events where run = ?', [id])[0].n);
        var last = db.query('select time, kind, text from events where run = ? order by id desc limit 8', [id]);
        return {id: id, started: Number(run.started), mode: run.mode, ended: run.ended && Number(run.ended),
                stopReason: run.stop_reason, events: count, last: last.reverse()};
    },

    printPrevious: function (previous) {
        if (!previous) {
            Agent.say('agent: no previous run in ' + EventLog.file);
            return;
        }
        Agent.say('agent: previous run #' + previous.id + ' (' + previous.mode + ', ' +
                  (previous.ended ? 'stopped: ' + previous.stopReason : 'did not stop cleanly') + '), last ' +
                  previous.last.length + ' of its ' + previous.events + ' events:');
        for (var i = 0; i < previous.last.length; i++) {
            var e = previous.last[i], kind = e.kind;
            while (kind.length < 7) kind += ' ';
            Agent.say(' ' + EventLog.since(Number(e.time), previous.started) + ' ' + kind + ' ' + e.text);
        }
    },

    // "+12.3 s" after the run's start, as the events of a previous run show.
    since: function (time, start) {
        var text = '+' + ((time - start) / 1000).toFixed(1) + ' s';
        while (text.length < 8) text = ' ' + text;
        return text;
    },

    // The writer thread: every quarter of a second, the queued rows in one
    // transaction. It ends when Agent.closeLog is set, after a last write.
    writer: function () {
        var db = new SQLite(EventLog.path);
        try {
            for (;;) {
                var last = Agent.closeLog;
                EventLog.write(db, Agent.takePending());
                if (last) break;
                System.sleep(250);
            }
            db.query('update runs set ended = ?, stop_reason = ? where id = ?', [Date.now(), Agent.stopReason, EventLog.run]);
        } finally {
            db.close();
        }
    },

    write: function (db, rows) {
        if (!rows.length) return;
        db.query('begin');
        try {
            for (var i = 0; i < rows.length; i++)
                db.query(EventLog.statements[rows[i].table], [EventLog.run].concat(rows[i].values));
            db.query('commit');
        } catch (e) {
            try { db.query('rollback'); } catch (ignored) { /* the error above is the one to report */ }
            throw e;
        }
        Agent.count('rowsLogged', rows.length);
    }
};
