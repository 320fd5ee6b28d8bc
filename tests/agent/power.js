// The agent's shutdown decision (examples/agent/scripts/power.js) over
// sequences of UPS readings. Run after lib/check.js and power.js.

var policy = {lowCharge: 20, lowRuntime: 3, graceMs: 5000, shutdownParams: '-shutoff', dryRun: true};

function reading(kind, charge, runtime) {
    var flags = {online: 0, battery: 1, low: 3}[kind];
    return {onBattery: !!(flags & 1), batteryLow: !!(flags & 2), charge: charge === undefined ? 80 : charge,
            runtime: runtime === undefined ? 30 : runtime};
}

// Feeds [time in ms, reading or null] steps; returns the states and the
// event texts, and the decision's time (or null).
function play(steps) {
    var state = Power.initial(), powers = [], texts = [], decidedAt = null, decisions = 0;
    steps.forEach(function (step) {
        var prev = state.decision;
        var r = Power.assess(state, step[1], step[0], policy);
        state = r.state;
        powers.push(state.power);
        r.events.forEach(function (e) { texts.push(e.text); });
        if (state.decision && state.decision !== prev) {
            decisions++;
            decidedAt = state.decision.at;
        }
    });
    return {powers: powers, texts: texts, decidedAt: decidedAt, decisions: decisions, state: state};
}

// [case, steps, decision time (null: none), decisions made]
[
    ['low battery for the grace period: shut down at its end',
     [[0, reading('online')], [1000, reading('battery')], [2000, reading('low')], [6999, reading('low')],
      [7000, reading('low')], [8000, reading('low')]], 7000, 1],
    ['mains back within the grace period: no decision',
     [[0, reading('battery')], [1000, reading('low')], [5000, reading('online')], [7000, reading('online')]], null, 0],
    ['the link lost while low: the decision still comes',
     [[0, reading('low')], [1000, null], [4000, null], [5000, null]], 5000, 1],
    ['charge at the threshold without the flag counts as low',
     [[0, reading('battery', 20)], [5000, reading('battery', 20)]], 5000, 1],
    ['charge above the threshold does not',
     [[0, reading('battery', 21)], [9000, reading('battery', 21)]], null, 0],
    ['runtime at the threshold counts as low',
     [[0, reading('battery', 90, 3)], [5000, reading('battery', 90, 3)]], 5000, 1],
    ['the charge and runtime thresholds apply only on battery',
     [[0, reading('online', 5, 1)], [9000, reading('online', 5, 1)]], null, 0],
    ['low, then no longer low on battery: the grace period starts again',
     [[0, reading('low')], [3000, reading('battery', 50)], [4000, reading('low')], [8999, reading('low')],
      [9000, reading('low')]], 9000, 1],
    ['a second outage after mains came back decides again',
     [[0, reading('low')], [5000, reading('low')], [6000, reading('online')], [7000, reading('low')],
      [12000, reading('low')]], 12000, 2]
].forEach(function (c) {
    var r = play(c[1]);
    checkEq([r.decidedAt, r.decisions], [c[2], c[3]], c[0]);
});

// The events a whole outage gives, in order, and the decision's record.
(function () {
    var r = play([[0, reading('online')], [1000, reading('battery', 86, 31)], [2000, reading('low', 18, 3)],
                  [7000, reading('low', 18, 3)], [8000, reading('online', 19, 4)]]);
    checkEq(r.powers, ['online', 'on battery', 'battery low', 'battery low', 'online'], 'the states of an outage');
    checkEq(r.texts, ['mains present',
                      'mains failure: running on battery (charge 86 %, runtime 31 min)',
                      'battery low (charge 18 %, runtime 3 min): shutdown in 5 s unless mains return',
                      "shutdown decided (battery low for 5 s): System.shutdown('-shutoff')",
                      'mains restored (charge 19 %)'], 'the events of an outage');
    checkEq(r.state.decision, null, 'mains back: no decision stands');
    var direct = play([[0, reading('online')], [1000, reading('low', 10, 1)]]);
    checkEq(direct.texts[1], 'mains failure, battery low (charge 10 %, runtime 1 min): shutdown in 5 s unless mains return',
            'straight from online to low battery: both said at once');
    var d = play([[0, reading('low')], [5000, reading('low')]]).state.decision;
    checkEq([d.action, d.params, d.at, d.reason], ['shutdown', '-shutoff', 5000, 'battery low for 5 s'], 'the decision record');
})();

// assess leaves the state it is given as it was.
(function () {
    var before = {power: 'battery low', lowSince: 1000, decision: null}, copy = JSON.stringify(before);
    Power.assess(before, reading('low'), 9000, policy);
    checkEq(JSON.stringify(before), copy, 'assess does not change its argument');
})();

done();
