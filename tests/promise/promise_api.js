// Promise beyond what the Promises/A+ suite covers (the combinators,
// finally, withResolvers, subclasses, thenables that throw), the order of
// jobs against timers, clearing timers from callbacks, timers on script
// threads, and System.sleep. Jobs and timers run while this script waits:
// in System.sleep, which waitFor calls.

var boom = new Error('boom');

function later(ms, value, rejects) {
    return new Promise(function (resolve, reject) {
        setTimeout(function () { (rejects ? reject : resolve)(value); }, ms);
    });
}

function thenable(then) { return {then: then}; }

// Items through Symbol.iterator (the engine's arrays have no iterator);
// next() throws boom at index failAt.
function iterable(items, failAt) {
    var o = {};
    o[Symbol.iterator] = function () {
        var i = 0;
        return {next: function () {
            if (i === failAt) throw boom;
            return i < items.length ? {value: items[i++], done: false} : {done: true};
        }};
    };
    return o;
}

var thenGetterThrows = {};
Object.defineProperty(thenGetterThrows, 'then', {get: function () { throw boom; }});
var throwingThenable = thenable(function () { throw boom; });

// The outcome of a promise, filled in as it settles.
function outcome(p) {
    var o = {state: 'pending'};
    p.then(function (v) { o.state = 'fulfilled'; o.value = v; },
           function (r) { o.state = 'rejected'; o.reason = r; });
    return o;
}

// Whether an outcome is what `expected` says: {value} or {reason} (the
// same value), {is} (this very reason), {error} (a reason of that class),
// {aggregate} (an AggregateError of these errors), {pending}.
function checkOutcome(o, expected, what) {
    if (expected.pending) return checkEq(o.state, 'pending', what);
    if ('value' in expected) {
        return checkEq(o.state, 'fulfilled', what) && checkEq(o.value, expected.value, what + ': the value');
    }
    if (!checkEq(o.state, 'rejected', what)) return false;
    if ('reason' in expected) return checkEq(o.reason, expected.reason, what + ': the reason');
    if ('is' in expected) return check(o.reason === expected.is, what + ': rejected with ' + show(o.reason));
    if ('error' in expected) return check(o.reason instanceof expected.error, what + ': rejected with ' + show(o.reason));
    return check(o.reason instanceof AggregateError, what + ': an AggregateError, not ' + show(o.reason)) &&
        checkEq(o.reason.errors, expected.aggregate, what + ': its errors') &&
        checkEq(o.reason.message, 'All promises were rejected', what + ': its message');
}

// Runs the cases [what, make a promise, expected outcome] together, then
// checks each once all that should settle did.
function checkOutcomes(cases) {
    var outcomes = cases.map(function (c) {
        try {
            return outcome(c[1]());
        } catch (e) {
            return {state: 'threw', reason: e};
        }
    });
    waitFor(function () {
        return outcomes.every(function (o, i) { return cases[i][2].pending || o.state !== 'pending'; });
    });
    System.sleep(20);  // time for what must stay pending to settle, were it wrong
    cases.forEach(function (c, i) { checkOutcome(outcomes[i], c[2], c[0]); });
}

// ---- The combinators, resolve, reject, finally, withResolvers ---------------

var gate = later(5, 'x');
checkOutcomes([
    ['Promise.resolve of a value', function () { return Promise.resolve(1); }, {value: 1}],
    ['Promise.resolve of a thenable adopts it', function () { return Promise.resolve(thenable(function (r) { r(2); })); }, {value: 2}],
    ['Promise.reject of a promise rejects with that promise', function () { return Promise.reject(gate); }, {is: gate}],
    ['catch recovers', function () { return Promise.reject('r').catch(function (r) { return r + '!'; }); }, {value: 'r!'}],

    ['all: values, promises and thenables, in input order', function () {
        return Promise.all([1, later(10, 2), thenable(function (r) { r(3); })]);
    }, {value: [1, 2, 3]}],
    ['all of nothing', function () { return Promise.all([]); }, {value: []}],
    ['all of a string', function () { return Promise.all('ab'); }, {value: ['a', 'b']}],
    ['all of an iterable', function () { return Promise.all(iterable([1, later(1, 2)])); }, {value: [1, 2]}],
    ['all: the first rejection in time decides', function () {
        return Promise.all([later(30, 'slow', true), later(1, 'fast', true), 3]);
    }, {reason: 'fast'}],
    ['all of a number', function () { return Promise.all(5); }, {error: TypeError}],
    ['all of undefined', function () { return Promise.all(); }, {error: TypeError}],
    ['all: an iterator whose next() throws', function () { return Promise.all(iterable([1, 2], 1)); }, {is: boom}],

    ['allSettled: each outcome in input order', function () {
        return Promise.allSettled([later(10, 1), Promise.reject('r'), 3]);
    }, {value: [{status: 'fulfilled', value: 1}, {status: 'rejected', reason: 'r'}, {status: 'fulfilled', value: 3}]}],
    ['allSettled of nothing', function () { return Promise.allSettled([]); }, {value: []}],

    ['any: the first fulfilment', function () { return Promise.any([Promise.reject('a'), later(5, 'b'), later(30, 'c')]); }, {value: 'b'}],
    ['any: all rejected, reasons in input order', function () {
        return Promise.any([later(10, 'a', true), Promise.reject('b')]);
    }, {aggregate: ['a', 'b']}],
    ['any of nothing', function () { return Promise.any([]); }, {aggregate: []}],

    ['race: the first to fulfil', function () { return Promise.race([later(30, 'slow'), later(1, 'fast')]); }, {value: 'fast'}],
    ['race: the first to reject', function () { return Promise.race([later(30, 'slow'), later(1, 'fast', true)]); }, {reason: 'fast'}],
    ['race of nothing stays pending', function () { return Promise.race([]); }, {pending: true}],

    ['finally passes a value through', function () { return Promise.resolve(1).finally(function () { return 2; }); }, {value: 1}],
    ['finally passes a reason through', function () { return Promise.reject('r').finally(function () { return 2; }); }, {reason: 'r'}],
    ['finally: its callback throws', function () { return Promise.resolve(1).finally(function () { throw boom; }); }, {is: boom}],
    ['finally: its callback gives a rejected promise', function () {
        return Promise.resolve(1).finally(function () { return Promise.reject('f'); });
    }, {reason: 'f'}],
    ['finally of a non-function', function () { return Promise.resolve(1).finally(5); }, {value: 1}],

    ['withResolvers: resolved later', function () {
        var w = Promise.withResolvers();
        setTimeout(function () { w.resolve(7); w.reject('too late'); }, 1);
        return w.promise;
    }, {value: 7}],
    ['withResolvers: rejected', function () {
        var w = Promise.withResolvers();
        w.reject('r');
        w.resolve(1);
        return w.promise;
    }, {reason: 'r'}],

    // Thenables and executors that throw.
    ['a then getter that throws', function () { return Promise.resolve(thenGetterThrows); }, {is: boom}],
    ['a then that throws', function () { return Promise.resolve(throwingThenable); }, {is: boom}],
    ['a then that throws after resolving', function () {
        return Promise.resolve(thenable(function (r) { r(1); throw boom; }));
    }, {value: 1}],
    ['a then that resolves, then rejects', function () {
        return Promise.resolve(thenable(function (r, j) { r(1); j('r'); }));
    }, {value: 1}],
    ['a then that rejects, then resolves', function () {
        return Promise.resolve(thenable(function (r, j) { j('r'); r(1); }));
    }, {reason: 'r'}],
    ['a then that resolves with a thenable that throws', function () {
        return Promise.resolve(thenable(function (r) { r(throwingThenable); }));
    }, {is: boom}],
    ['a handler that returns a thenable that throws', function () {
        return Promise.resolve().then(function () { return throwingThenable; });
    }, {is: boom}],
    ['an executor that throws', function () { return new Promise(function () { throw boom; }); }, {is: boom}],
    ['an executor that throws after resolving', function () {
        return new Promise(function (r) { r(1); throw boom; });
    }, {value: 1}],
]);

var finallyArguments = -1, gateLog = [];
Promise.resolve(1).finally(function () { finallyArguments = arguments.length; });
// The callback's promise is waited for before the result settles.
gate.then(function () { gateLog.push('gate'); });
Promise.resolve(1).finally(function () { return gate; }).then(function (v) { gateLog.push('after finally ' + v); });
waitFor(function () { return gateLog.length == 2; });
checkEq(finallyArguments, 0, 'the finally callback gets no arguments');
checkEq(gateLog, ['gate', 'after finally 1'], 'finally waits for the promise its callback gives');

// Mistakes that throw at once, where no promise can carry them.
[
    ['new Promise without an executor', function () { return new Promise(); }],
    ['new Promise with a number', function () { return new Promise(5); }],
    ['Promise called without new', function () { return Promise(function () {}); }],
    ['then on a plain object', function () { return Promise.prototype.then.call({}, function () {}); }],
    ['then on a thenable', function () { return Promise.prototype.then.call(thenable(function () {}), function () {}); }],
    ['Promise.resolve on a number', function () { return Promise.resolve.call(5, 1); }],
    ['Promise.all on an object that is no constructor', function () { return Promise.all.call({}, []); }],
    ['a constructor that never calls its executor', function () {
        return Promise.resolve.call(function (executor) {}, 1);
    }],
    ['a constructor that calls its executor twice', function () {
        return Promise.reject.call(function (executor) {
            executor(function () {}, function () {});
            executor(function () {}, function () {});
        }, 1);
    }],
].forEach(function (c) { checkThrows(c[1], TypeError, c[0]); });

// ---- Subclasses -------------------------------------------------------------

// ES5 subclasses in the two forms that work here (the engine's
// Reflect.construct takes no new target): calling Promise on the new
// object, which is what lowered classes do, and moving a new Promise onto
// the subclass's prototype. Each counts the instances it makes.
function subclass(construct) {
    function S(executor) {
        S.made++;
        return construct.call(this, S, executor);
    }
    S.made = 0;
    S.prototype = Object.create(Promise.prototype, {constructor: {value: S, writable: true, configurable: true}});
    Object.setPrototypeOf(S, Promise);
    return S;
}
var subclasses = [
    ['Promise.call(this)', subclass(function (S, executor) { Promise.call(this, executor); })],
    ['setPrototypeOf', subclass(function (S, executor) {
        var p = new Promise(executor);
        Object.setPrototypeOf(p, S.prototype);
        return p;
    })],
];

subclasses.forEach(function (sub) {
    var S = sub[1], name = 'subclass by ' + sub[0] + ': ';
    var one = new S(function (r) { r(1); });
    check(one instanceof S && one instanceof Promise, name + 'an instance of both');
    var made = S.made;
    var derived = one.then(function (v) { return v + 1; });
    checkEq(S.made - made, 1, name + 'then makes one instance');
    var shapes = [
        ['then', derived, {value: 2}],
        ['catch', S.reject('r').catch(function (r) { return r + '!'; }), {value: 'r!'}],
        ['finally', one.finally(function () {}), {value: 1}],
        ['resolve', S.resolve(1), {value: 1}],
        ['reject', S.reject('r'), {reason: 'r'}],
        ['all', S.all([1, S.resolve(2), later(1, 3)]), {value: [1, 2, 3]}],
        ['allSettled', S.allSettled([S.reject('r')]), {value: [{status: 'rejected', reason: 'r'}]}],
        ['any', S.any([S.reject('r'), 2]), {value: 2}],
        ['race', S.race([later(20, 1), S.resolve(2)]), {value: 2}],
        ['withResolvers', (function () { var w = S.withResolvers(); w.resolve(3); return w.promise; })(), {value: 3}],
    ];
    shapes.forEach(function (c) { check(c[1] instanceof S, name + c[0] + ' gives an instance of the subclass'); });
    checkOutcomes(shapes.map(function (c) { return [name + c[0], function () { return c[1]; }, c[2]]; }));
    check(S.resolve(one) === one, name + 'S.resolve of its own instance gives it back');
    var plain = Promise.resolve(one);
    check(plain !== one && !(plain instanceof S), name + 'Promise.resolve of an instance makes a plain Promise');
    checkOutcomes([[name + 'that plain Promise adopts the value', function () { return plain; }, {value: 1}]]);
});

// ---- The order of jobs and timers -------------------------------------------

// [what, set up (given log(text)), the log expected]: checked once that
// many entries came, and again after a while, so nothing more may come.
[
    ['jobs before timers, an immediate before a 0 ms timeout', function (log) {
        setTimeout(function () { log('timeout 0'); }, 0);
        setImmediate(function () { log('immediate'); });
        Promise.resolve().then(function () { log('then 1'); }).then(function () { log('then 2'); });
        queueMicrotask(function () { log('microtask'); });
        log('sync');
    }, ['sync', 'then 1', 'microtask', 'then 2', 'immediate', 'timeout 0']],
    ['the jobs a timer callback queues run before the next callback', function (log) {
        setTimeout(function () {
            log('timer A');
            Promise.resolve().then(function () { log('A then'); });
            queueMicrotask(function () { log('A microtask'); });
        }, 0);
        setTimeout(function () { log('timer B'); }, 0);
    }, ['timer A', 'A then', 'A microtask', 'timer B']],
    ['a timer set by a callback waits for those already due', function (log) {
        setTimeout(function () {
            log('A');
            setTimeout(function () { log('C'); }, 0);
            setImmediate(function () { log('A immediate'); });
        }, 0);
        setTimeout(function () { log('B'); }, 0);
    }, ['A', 'B', 'A immediate', 'C']],
    ['timers by due time, then in the order set, with their arguments', function (log) {
        setTimeout(function () { log('30'); }, 30);
        setTimeout(function () { log('10 first'); }, 10);
        setTimeout(function () { log('10 second'); }, 10);
        setTimeout(function (a, b) { log('arguments ' + a + b); }, 20, 'x', 'y');
    }, ['10 first', '10 second', 'arguments xy', '30']],
    ["a thenable's then runs in a job, not inside resolve", function (log) {
        new Promise(function (resolve) {
            resolve(thenable(function (r) { log('then called'); r(); }));
            log('after resolve');
        });
    }, ['after resolve', 'then called']],
    ['adopting a promise takes two jobs more than a value', function (log) {
        var p = Promise.resolve();
        new Promise(function (resolve) { resolve(p); }).then(function () { log('adopted'); });
        p.then(function () { log('a'); }).then(function () { log('b'); }).then(function () { log('c'); });
    }, ['a', 'b', 'adopted', 'c']],
    ['handlers run in the order then was called, across promises', function (log) {
        var p = Promise.resolve(), q = Promise.resolve();
        p.then(function () { log('p1'); });
        q.then(function () { log('q1'); });
        p.then(function () { log('p2'); });
    }, ['p1', 'q1', 'p2']],
    ['clearTimeout in a callback stops a timer already due', function (log) {
        var b;
        setTimeout(function () { log('A'); clearTimeout(b); }, 0);
        b = setTimeout(function () { log('B'); }, 0);
        setTimeout(function () { log('C'); }, 5);
    }, ['A', 'C']],
    ['an interval that clears itself runs its count', function (log) {
        var n = 0, id = setInterval(function (tag) {
            log(tag + ++n);
            if (n === 3) clearInterval(id);
        }, 2, 'tick ');
    }, ['tick 1', 'tick 2', 'tick 3']],
    ['clearTimeout in a callback stops an interval', function (log) {
        var id = setInterval(function () { log('tick'); }, 1);
        setTimeout(function () { clearTimeout(id); log('cleared'); }, 1);
    }, ['tick', 'cleared']],
    ['a callback that sleeps lets the timers due meanwhile run, once each', function (log) {
        setTimeout(function () { log('A starts'); System.sleep(40); log('A ends'); }, 0);
        setTimeout(function () { log('B'); }, 5);
    }, ['A starts', 'B', 'A ends']],
].forEach(function (c) {
    var got = [];
    c[1](function (text) { got.push(text); });
    waitFor(function () { return got.length >= c[2].length; });
    System.sleep(30);
    checkEq(got, c[2], c[0]);
});

// Clearing what names no timer of this thread does nothing.
var survivor = false;
setTimeout(function () { survivor = true; }, 1);
[undefined, null, 'x', -1, 0, 1.5, 4294967296, {}, NaN].forEach(function (id) {
    checkNoThrow(function () { clearTimeout(id); clearInterval(id); clearImmediate(id); }, 'clearing ' + show(id));
});
waitFor(function () { return survivor; });
check(survivor, 'a timer set before those clears still runs');

// ---- System.sleep -----------------------------------------------------------

var ran = {};
var far = setTimeout(function () { ran.far = true; }, 60000);
setTimeout(function () { ran.near = true; }, 5);
Promise.resolve().then(function () { ran.job = true; });
System.sleep(40);
check(ran.job && ran.near && !ran.far, 'System.sleep runs the jobs and the timers due while it waits, and no others');
clearTimeout(far);
setTimeout(function () { ran.zero = true; }, 1);
for (var until = Date.now() + 10; Date.now() < until;) {}
System.sleep(0);
check(ran.zero, 'System.sleep(0) runs a timer already due');

// ---- Timers on script threads ----------------------------------------------

// This thread stays in script (it never waits) until the other's log is
// full: only that thread can have run what it set.
function spinUntil(cond) {
    for (var end = Date.now() + 20000; !cond() && Date.now() < end;) {}
    return cond();
}

var threadLog = [];
System.createThread(function () {
    setTimeout(function () { threadLog.push('thread timer'); }, 5);
    Promise.resolve().then(function () { threadLog.push('thread job'); });
    threadLog.push('thread text');
});
spinUntil(function () { return threadLog.length >= 3; });
checkEq(threadLog, ['thread text', 'thread job', 'thread timer'], "a thread runs its own jobs and timers after its text");

var mainRan = false, threadSlept = false, threadCleared = false;
var mainTimer = setTimeout(function () { mainRan = true; }, 0);
System.createThread(function () {
    clearTimeout(mainTimer);  // names no timer of this thread
    threadCleared = true;
    System.sleep(30);
    threadSlept = true;
});
spinUntil(function () { return threadSlept; });
check(threadCleared && threadSlept && !mainRan, "another thread's sleep does not run this thread's timer");
waitFor(function () { return mainRan; });
check(mainRan, "this thread's timer runs when it waits, another thread's clearTimeout notwithstanding");

done();
