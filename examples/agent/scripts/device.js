// The network power device, polled over SNMP v1 every two seconds: its
// uptime and a counter (the SNMP packets it has received, which grows with
// every poll and so shows the device alive and counting).
//
// A request that gets no answer within a second is sent once more, so a
// silent device costs two seconds per poll; the change from answering to
// silent and back is an event, each poll's result a measurement.

var Device = {
    POLL_MS: 2000,
    TIMEOUT_MS: 1000,
    UPTIME: '.1.3.6.1.2.1.1.3.0',       // sysUpTime.0
    COUNTER: '.1.3.6.1.2.1.11.1.0',     // snmpInPkts.0

    run: function () {
        var address = Agent.settings.snmpAgent, status = 'unknown', session = null;
        Agent.update(function (s) { s.snmp.agent = address; });
        while (!Agent.stopping) {
            var started = Date.now();
            if (!session) session = Device.open(address);
            var answer = session ? Device.poll(session) : {error: 'open failed'};
            var now = answer.error ? answer.error : 'ok';
            if (now != status) {
                if (now == 'ok')
                    Agent.event('snmp', (status == 'unknown' ? '' : 'answering again: ') + address + ' up ' +
                                Device.duration(answer.uptime) + ', ' + answer.counter + ' packets received');
                else
                    Agent.event('snmp', address + ' not answering (' + answer.error + ')', 'warning');
                status = now;
            }
            Agent.update(function (s) {
                s.snmp.status = status;
                s.snmp.at = Date.now();
                if (!answer.error) { s.snmp.uptime = answer.uptime; s.snmp.counter = answer.counter; }
            });
            Agent.measure('snmp_readings', [answer.error ? null : answer.uptime, answer.error ? null : answer.counter,
                                            answer.error || null]);
            Agent.sleep(started + Device.POLL_MS - Date.now());
        }
        if (session) session.close();
    },

    open: function (address) {
        var session = new Snmp();
        try {
            session.open(address, Agent.settings.community, Device.TIMEOUT_MS);
            return session;
        } catch (e) {
            return null;    // a name that does not resolve: tried again at the next poll
        }
    },

    // {uptime (seconds), counter} or {error}: the answer's error code.
    poll: function (session) {
        var uptime = session.getOID(Device.UPTIME);
        if (uptime.error != 'no_error') return {error: uptime.error};
        var counter = session.getOID(Device.COUNTER);
        if (counter.error != 'no_error') return {error: counter.error};
        return {uptime: Number(uptime.value), counter: Number(counter.value)};
    },

    duration: function (seconds) {
        if (seconds < 120) return seconds + ' s';
        if (seconds < 7200) return Math.floor(seconds / 60) + ' min';
        return Math.floor(seconds / 3600) + ' h ' + Math.floor(seconds % 3600 / 60) + ' min';
    }
};
