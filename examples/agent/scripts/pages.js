// What the web interface answers: the status page and the JSON endpoint,
// both made from one snapshot of the shared state.

var Pages = {
    route: function (method, path, scheme) {
        if (path != '/' && path != '/status.json')
            return {status: 404, type: 'text/plain', body: 'Not found: ' + path + '\n'};
        if (method != 'GET')
            return {status: 405, type: 'text/plain', body: 'Only GET\n'};
        var status = Pages.status();
        if (path == '/status.json')
            return {status: 200, type: 'application/json', body: JSON.stringify(status, null, 1) + '\n'};
        return {status: 200, type: 'text/html', body: Pages.html(status, scheme)};
    },

    // The JSON endpoint's object; the page shows the same.
    status: function () {
        var snap = Agent.snapshot(), s = snap.state, c = snap.counters, r = s.ups.reading;
        return {
            agent: {version: Agent.version, mode: Agent.mode, ready: Agent.ready, tray: Agent.tray, pid: System.getPID(),
                    uptime: Math.round((Date.now() - Agent.startedAt) / 1000), run: EventLog.run, windows: Agent.windows},
            power: s.power,
            ups: {port: s.ups.port, link: s.ups.link, updated: s.ups.at ? new Date(s.ups.at).toISOString() : null,
                  reading: r},
            snmp: {agent: s.snmp.agent, status: s.snmp.status, uptime: s.snmp.uptime, counter: s.snmp.counter},
            shutdown: s.decision ? {decided: true, params: s.decision.params, reason: s.decision.reason,
                                    dryRun: Power.policy.dryRun}
                                 : {decided: false},
            counters: c,
            web: Web.figures(),
            events: snap.recent.map(function (e) {
                return {time: new Date(e.time).toISOString(), kind: e.kind, level: e.level, text: e.text};
            })
        };
    },

    escape: function (text) {
        return String(text).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
    },

    row: function (name, value) {
        return '<tr><th>' + Pages.escape(name) + '</th><td>' + Pages.escape(value) + '</td></tr>\n';
    },

    html: function (st, scheme) {
        var r = st.ups.reading, rows = '', events = '';
        rows += Pages.row('Power', st.power);
        rows += Pages.row('UPS', st.ups.port + ': ' + (st.ups.link == 'ok' && r ? Ups.describe(r) : 'link ' + st.ups.link));
        if (r) rows += Pages.row('UPS output', r.output.toFixed(1) + ' V, ' + r.frequency + ' Hz, ' + r.temperature + ' \u00b0C');
        rows += Pages.row('Network device', st.snmp.agent + ': ' + (st.snmp.status == 'ok'
            ? 'up ' + Device.duration(st.snmp.uptime) + ', ' + st.snmp.counter + ' packets received'
            : st.snmp.status));
        rows += Pages.row('Shutdown', st.shutdown.decided
            ? "decided: System.shutdown('" + st.shutdown.params + "'), " + st.shutdown.reason +
              (st.shutdown.dryRun ? ' (dry run)' : '')
            : 'not needed');
        rows += Pages.row('Agent', 'version ' + st.agent.version + ', ' + st.agent.mode + ' mode, pid ' + st.agent.pid +
                          ', up ' + st.agent.uptime + ' s');
        rows += Pages.row('Computer', st.agent.windows);
        for (var i = st.events.length - 1; i >= 0; i--) {
            var e = st.events[i];
            events += '<tr class="' + e.level + '"><td>' + Pages.escape(e.time.replace('T', ' ').replace(/\.\d+Z$/, ' UTC')) +
                      '</td><td>' + Pages.escape(e.kind) + '</td><td>' + Pages.escape(e.text) + '</td></tr>\n';
        }
        return '<!DOCTYPE html>\n<html><head><meta charset="utf-8"><meta http-equiv="refresh" content="5">\n' +
               '<title>kx4 power agent: ' + Pages.escape(st.power) + '</title>\n' +
               '<style>body{font-family:sans-serif;margin:2em}th{text-align:left;padding-right:1em}' +
               '.warning{background:#fff3cd}.alarm{background:#f8d7da}td{padding:2px 8px}</style></head>\n' +
               '<body><h1>kx4 power agent</h1>\n<table>\n' + rows + '</table>\n' +
               '<h2>Recent events</h2>\n<table>\n' + events + '</table>\n' +
               '<p>Served over ' + scheme.toUpperCase() + '. Also as <a href="/status.json">JSON</a>.</p>\n' +
               '</body></html>\n';
    }
};
