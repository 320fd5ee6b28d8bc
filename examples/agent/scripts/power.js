// The power state and the shutdown decision.
//
// Power.assess is a pure function: the previous state, the latest UPS
// reading (or null when none came) and the time in, the next state and
// the events out. It has no clock and no side effects, so the decision is
// the same code whether the agent runs for real or as this example's dry
// run, and a test can feed it any sequence of readings.

var Power = {
    policy: {
        lowCharge: 20,              // % on battery that counts as low, flag or no flag
        lowRuntime: 3,              // minutes of runtime that count as low
        graceMs: 5000,              // low battery this long: shut down
        shutdownParams: '-shutoff', // what System.shutdown gets: shut down and power off
        dryRun: true                // this example never shuts the computer down
    },

    initial: function () {
        return {power: 'unknown', lowSince: null, decision: null};
    },

    assess: function (prev, reading, now, policy) {
        var next = {power: prev.power, lowSince: prev.lowSince, decision: prev.decision}, events = [];
        if (reading) {
            var low = reading.onBattery && (reading.batteryLow || reading.charge <= policy.lowCharge ||
                                            reading.runtime <= policy.lowRuntime);
            next.power = !reading.onBattery ? 'online' : low ? 'battery low' : 'on battery';
            if (next.power != prev.power) events.push(Power.change(prev.power, next.power, reading, policy));
            if (next.power != 'battery low') next.lowSince = null;
            else if (next.lowSince === null) next.lowSince = now;
            // Mains back: a decision made in this outage is over.
            if (next.power == 'online') next.decision = null;
        }
        // Judged on every poll, a fresh reading or not: a link lost while
        // the battery runs down still ends in the decision.
        if (next.lowSince !== null && !next.decision && now - next.lowSince >= policy.graceMs) {
            next.decision = {action: 'shutdown', params: policy.shutdownParams, at: now,
                             reason: 'battery low for ' + Math.round((now - next.lowSince) / 1000) + ' s'};
            events.push({level: 'alarm', text: 'shutdown decided (' + next.decision.reason + "): System.shutdown('" +
                                               next.decision.params + "')"});
        }
        return {state: next, events: events};
    },

    change: function (from, to, r, policy) {
        if (to == 'online')
            return {level: 'info', text: from == 'unknown' ? 'mains present' : 'mains restored (charge ' + r.charge + ' %)'};
        var failure = from == 'online' || from == 'unknown';
        if (to == 'on battery')
            return {level: 'warning', mainsFailure: failure,
                    text: (failure ? 'mains failure: running on battery' : 'battery no longer low') +
                          ' (charge ' + r.charge + ' %, runtime ' + r.runtime + ' min)'};
        return {level: 'alarm', mainsFailure: failure,
                text: (failure ? 'mains failure, ' : '') + 'battery low (charge ' + r.charge + ' %, runtime ' +
                      r.runtime + ' min): shutdown in ' + policy.graceMs / 1000 + ' s unless mains return'};
    },

    // Called by the UPS thread after every poll.
    observe: function (reading, now) {
        var result = Agent.update(function (s) {
            var prev = Agent.powerState || Power.initial();
            var r = Power.assess(prev, reading, now, Power.policy);
            r.newDecision = r.state.decision && r.state.decision !== prev.decision;
            Agent.powerState = r.state;
            s.power = r.state.power;
            s.decision = r.state.decision;
            return r;
        });
        for (var i = 0; i < result.events.length; i++) {
            var e = result.events[i];
            Agent.event('power', e.text, e.level);
            if (e.mainsFailure)
                Toast.raise('warning', 'Power failure', 'Running on battery: charge ' + reading.charge + ' %, about ' +
                            reading.runtime + ' min left.');
        }
        if (result.newDecision) Power.carryOut(result.state.decision);
    },

    // The one place that would shut the computer down.
    carryOut: function (decision) {
        Agent.locked(function () { Agent.decisions.push(decision); });
        if (Power.policy.dryRun) {
            Agent.event('power', "dry run: System.shutdown('" + decision.params + "') not called", 'alarm');
            return;
        }
        System.shutdown(decision.params);
    }
};
