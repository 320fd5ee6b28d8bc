// Promise, as ES2023 has it, over the host's job queue: a reaction runs as a
// job on the thread that settled (or watched) the promise, when that
// thread's outermost evaluation ends or before it waits. Evaluated on first
// use of the global Promise; ES5 only, ASCII only.
//
// The host passes its natives and the hidden keys of a promise's state
// (script cannot name them, so no application code can forge or read
// them): enqueue(fn, arg) queues the job fn(arg); noteRejection(promise,
// handler) records a promise rejected with nobody watching, for the report
// the host makes once the jobs have run if nobody watches it by then.
(function (global, natives) {
'use strict';
var enqueue = natives.enqueue, noteRejection = natives.noteRejection;
var STATE = natives.state, VALUE = natives.value, HANDLED = natives.handled;
var REACTIONS = natives.reactions;
var PENDING = 0, FULFILLED = 1, REJECTED = 2;
var speciesKey = typeof Symbol === 'function' ? Symbol.species : undefined;
var iteratorKey = typeof Symbol === 'function' ? Symbol.iterator : undefined;

function isObject(x) { return x !== null && (typeof x === 'object' || typeof x === 'function'); }
function isPromise(x) { return isObject(x) && x[STATE] !== undefined; }
function describe(x) { return typeof x === 'function' ? 'function' : x === null ? 'null' : typeof x === 'object' ? 'object' : String(x); }

// Every field is made at once: a field read before it is set would look
// through the prototype chain, and one added later grows the object.
function init(p) {
    p[STATE] = PENDING;
    p[VALUE] = undefined;
    p[REACTIONS] = undefined;
    p[HANDLED] = false;
}

// A promise of the built-in constructor made without an executor: then()
// settles it from its reaction job directly.
function Plain() {
    this[STATE] = PENDING;
    this[VALUE] = undefined;
    this[REACTIONS] = undefined;
    this[HANDLED] = false;
}

// ---- Settling --------------------------------------------------------------

function settle(p, state, value) {
    var reactions = p[REACTIONS];
    p[STATE] = state;
    p[VALUE] = value;
    p[REACTIONS] = undefined;
    if (state === REJECTED && !p[HANDLED]) noteRejection(p);
    if (reactions === undefined) return;
    if (reactions instanceof Reaction) {
        enqueue(reactionJob, reactions);
        return;
    }
    for (var i = 0; i < reactions.length; i++) enqueue(reactionJob, reactions[i]);
}

function reject(p, reason) { settle(p, REJECTED, reason); }

// Resolves p with x: a thenable is followed (in a job of its own), any
// other value fulfils.
function resolve(p, x) {
    if (x === null || (typeof x !== 'object' && typeof x !== 'function')) return settle(p, FULFILLED, x);
    if (x === p) return reject(p, new TypeError('Chaining cycle detected for promise'));
    var then;
    try {
        then = x.then;
    } catch (e) {
        return reject(p, e);
    }
    if (typeof then !== 'function') return settle(p, FULFILLED, x);
    enqueue(thenableJob, new Thenable(p, x, then));
}

function Thenable(promise, thenable, then) {
    this.promise = promise;
    this.thenable = thenable;
    this.then = then;
}

function thenableJob(t) {
    // A built-in promise with its own then is followed the way its then
    // would do it, without the two closures then needs (closures are what
    // costs most in this engine).
    if (t.then === builtinThen && isPromise(t.thenable)) {
        addReaction(t.thenable, new Reaction(t.thenable, undefined, undefined, t.promise));
        return;
    }
    var fns = resolvingFunctions(t.promise);
    try {
        t.then.call(t.thenable, fns.resolve, fns.reject);
    } catch (e) {
        fns.reject(e);
    }
}

// The pair an executor gets: whichever is called first decides.
function resolvingFunctions(p) {
    var done = false;
    return {
        resolve: function (x) {
            if (done) return;
            done = true;
            resolve(p, x);
        },
        reject: function (reason) {
            if (done) return;
            done = true;
            reject(p, reason);
        }
    };
}

// ---- Reactions -------------------------------------------------------------

// What then() registers: the handlers, and what their result settles: a
// promise of the built-in constructor, or a subclass's capability.
function Reaction(source, onFulfilled, onRejected, target) {
    this.source = source;
    this.onFulfilled = onFulfilled;
    this.onRejected = onRejected;
    this.target = target;
}

function reactionJob(r) {
    var source = r.source, fulfilled = source[STATE] === FULFILLED, result = source[VALUE];
    var handler = fulfilled ? r.onFulfilled : r.onRejected;
    if (handler !== undefined) {
        try {
            result = handler(result);
            fulfilled = true;
        } catch (e) {
            result = e;
            fulfilled = false;
        }
    }
    var target = r.target;
    if (target[STATE] !== undefined) {
        if (!fulfilled) settle(target, REJECTED, result);
        else if (result === null || (typeof result !== 'object' && typeof result !== 'function')) settle(target, FULFILLED, result);
        else resolve(target, result);
    } else {
        (fulfilled ? target.resolve : target.reject)(result);
    }
}

function addReaction(p, r) {
    var state = p[STATE];
    if (state === PENDING) {
        var reactions = p[REACTIONS];
        if (reactions === undefined) p[REACTIONS] = r;
        else if (reactions instanceof Reaction) p[REACTIONS] = [reactions, r];
        else reactions.push(r);
    } else {
        enqueue(reactionJob, r);
    }
    p[HANDLED] = true;
}

// ---- Constructors and capabilities -----------------------------------------

function Promise(executor) {
    if (!(this instanceof Promise) || this[STATE] !== undefined) throw new TypeError("Promise constructor cannot be invoked without 'new'");
    if (typeof executor !== 'function') throw new TypeError('Promise resolver ' + describe(executor) + ' is not a function');
    init(this);
    var fns = resolvingFunctions(this);
    try {
        executor(fns.resolve, fns.reject);
    } catch (e) {
        fns.reject(e);
    }
}
Plain.prototype = Promise.prototype;

function Capability(C) {
    var self = this;
    this.resolve = undefined;
    this.reject = undefined;
    this.promise = new C(function (resolve, reject) {
        if (self.resolve !== undefined || self.reject !== undefined) throw new TypeError('Promise executor has already been invoked with non-undefined arguments');
        self.resolve = resolve;
        self.reject = reject;
    });
    if (typeof this.resolve !== 'function' || typeof this.reject !== 'function') throw new TypeError('Promise resolve or reject function is not callable');
}

// The built-in constructor's capability, without closures for what only
// the host settles.
function PlainCapability() {
    var p = new Plain(), fns = resolvingFunctions(p);
    this.promise = p;
    this.resolve = fns.resolve;
    this.reject = fns.reject;
}

function capabilityOf(C) {
    if (C === Promise) return new PlainCapability();
    if (typeof C !== 'function') throw new TypeError(describe(C) + ' is not a constructor');
    return new Capability(C);
}

function speciesConstructor(p) {
    var C = p.constructor;
    if (C === undefined || C === Promise) return Promise;
    if (!isObject(C)) throw new TypeError('The promise constructor is not an object');
    var S = speciesKey !== undefined ? C[speciesKey] : C;
    return (S === undefined || S === null) ? Promise : S;
}

function requirePromise(p, method) {
    if (!isPromise(p)) throw new TypeError('Method Promise.prototype.' + method + ' called on incompatible receiver ' + describe(p));
}

function define(obj, name, value) {
    Object.defineProperty(obj, name, {value: value, writable: true, configurable: true, enumerable: false});
}

// ---- Promise.prototype -----------------------------------------------------

var builtinThen = function then(onFulfilled, onRejected) {
    var p = this;
    if (p === null || typeof p !== 'object' || p[STATE] === undefined) requirePromise(p, 'then');
    var C = p.constructor, target;
    if (C !== Promise) C = speciesConstructor(p);
    target = C === Promise ? new Plain() : capabilityOf(C);
    var r = new Reaction(p, typeof onFulfilled === 'function' ? onFulfilled : undefined,
                         typeof onRejected === 'function' ? onRejected : undefined, target);
    addReaction(p, r);
    return C === Promise ? target : target.promise;
};
define(Promise.prototype, 'then', builtinThen);

define(Promise.prototype, 'catch', function (onRejected) {
    return this.then(undefined, onRejected);
});

define(Promise.prototype, 'finally', function (onFinally) {
    if (!isObject(this)) throw new TypeError('Method Promise.prototype.finally called on incompatible receiver ' + describe(this));
    if (typeof onFinally !== 'function') return this.then(onFinally, onFinally);
    var C = speciesConstructor(this);
    return this.then(function (value) {
        return promiseResolve(C, onFinally()).then(function () { return value; });
    }, function (reason) {
        return promiseResolve(C, onFinally()).then(function () { throw reason; });
    });
});

if (typeof Symbol === 'function' && Symbol.toStringTag) {
    Object.defineProperty(Promise.prototype, Symbol.toStringTag, {value: 'Promise', configurable: true});
}

// ---- Promise's own functions -----------------------------------------------

function promiseResolve(C, x) {
    if (isPromise(x) && x.constructor === C) return x;
    if (C === Promise) {
        var p = new Plain();
        resolve(p, x);
        return p;
    }
    var capability = capabilityOf(C);
    capability.resolve(x);
    return capability.promise;
}

define(Promise, 'resolve', function (x) {
    // The built-in constructor and a value that is no object: the common
    // case, settled here without the calls of the general path.
    if (this === Promise && (x === null || (typeof x !== 'object' && typeof x !== 'function'))) {
        var p = new Plain();
        p[STATE] = FULFILLED;
        p[VALUE] = x;
        return p;
    }
    if (!isObject(this)) throw new TypeError('PromiseResolve called on non-object');
    return promiseResolve(this, x);
});

define(Promise, 'reject', function (reason) {
    if (this === Promise) {
        var p = new Plain();
        reject(p, reason);
        return p;
    }
    var capability = capabilityOf(this);
    capability.reject(reason);
    return capability.promise;
});

define(Promise, 'withResolvers', function () {
    var capability = capabilityOf(this);
    return {promise: capability.promise, resolve: capability.resolve, reject: capability.reject};
});

// Calls fn(item, index) for each item of an iterable; closes the iterator
// when fn throws. The count of items.
function forEachOf(iterable, fn) {
    var method = (iteratorKey !== undefined && iterable !== null && iterable !== undefined) ? iterable[iteratorKey] : undefined;
    var i = 0;
    if (typeof method !== 'function') {
        if (!Array.isArray(iterable) && typeof iterable !== 'string') throw new TypeError(describe(iterable) + ' is not iterable');
        for (; i < iterable.length; i++) fn(iterable[i], i);
        return i;
    }
    var iterator = method.call(iterable), step;
    if (!isObject(iterator)) throw new TypeError('Result of the Symbol.iterator method is not an object');
    var next = iterator.next;
    for (;;) {
        step = next.call(iterator);
        if (!isObject(step)) throw new TypeError('Iterator result ' + describe(step) + ' is not an object');
        if (step.done) return i;
        var item = step.value;
        try {
            fn(item, i++);
        } catch (e) {
            try {
                if (typeof iterator['return'] === 'function') iterator['return']();
            } catch (ignored) {}
            throw e;
        }
    }
}

// The combinators share one shape: each item is resolved through C.resolve
// and watched; `settleAt(capability, results, index, remaining)` gives the
// handlers for one item. A failure while iterating rejects the result.
function combine(C, iterable, handlersFor, whenEmpty) {
    var capability = capabilityOf(C);
    try {
        var resolveFn = C.resolve;
        if (typeof resolveFn !== 'function') throw new TypeError('Promise resolve is not a function');
        var state = {results: [], remaining: 1, capability: capability};
        forEachOf(iterable, function (item, index) {
            state.results.push(undefined);
            state.remaining++;
            var h = handlersFor(state, index);
            resolveFn.call(C, item).then(h[0], h[1]);
        });
        if (--state.remaining === 0) whenEmpty(state);
    } catch (e) {
        capability.reject(e);
    }
    return capability.promise;
}

function once(fn) {
    var called = false;
    return function (x) {
        if (called) return;
        called = true;
        fn(x);
    };
}

define(Promise, 'all', function (iterable) {
    return combine(this, iterable, function (state, index) {
        return [once(function (value) {
            state.results[index] = value;
            if (--state.remaining === 0) state.capability.resolve(state.results);
        }), state.capability.reject];
    }, function (state) { state.capability.resolve(state.results); });
});

define(Promise, 'allSettled', function (iterable) {
    function record(state, index, entry) {
        state.results[index] = entry;
        if (--state.remaining === 0) state.capability.resolve(state.results);
    }
    return combine(this, iterable, function (state, index) {
        var done = false;
        return [function (value) {
            if (done) return;
            done = true;
            record(state, index, {status: 'fulfilled', value: value});
        }, function (reason) {
            if (done) return;
            done = true;
            record(state, index, {status: 'rejected', reason: reason});
        }];
    }, function (state) { state.capability.resolve(state.results); });
});

function AggregateError(errors, message) {
    if (!(this instanceof AggregateError)) return new AggregateError(errors, message);
    var e = new Error(message === undefined ? '' : message);
    if (message !== undefined) define(this, 'message', String(message));
    define(this, 'errors', []);
    forEachOf(errors, function (item) { this.errors.push(item); }.bind(this));
    define(this, 'stack', e.stack);
}
AggregateError.prototype = Object.create(Error.prototype);
define(AggregateError.prototype, 'constructor', AggregateError);
define(AggregateError.prototype, 'name', 'AggregateError');
define(AggregateError.prototype, 'message', '');
if (typeof global.AggregateError !== 'function') define(global, 'AggregateError', AggregateError);

define(Promise, 'any', function (iterable) {
    function rejectAll(state) {
        state.capability.reject(new global.AggregateError(state.results, 'All promises were rejected'));
    }
    return combine(this, iterable, function (state, index) {
        return [state.capability.resolve, once(function (reason) {
            state.results[index] = reason;
            if (--state.remaining === 0) rejectAll(state);
        })];
    }, rejectAll);
});

define(Promise, 'race', function (iterable) {
    return combine(this, iterable, function (state) {
        return [state.capability.resolve, state.capability.reject];
    }, function () {});
});

if (speciesKey !== undefined) {
    Object.defineProperty(Promise, speciesKey, {get: function () { return this; }, configurable: true});
}

return Promise;
})
