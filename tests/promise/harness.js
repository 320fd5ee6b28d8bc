// A runner for mocha-style test files on the host's own timers: describe,
// specify/it and beforeEach/afterEach, each test and hook either
// synchronous, or asynchronous with a done callback or a returned promise.
// Tests run one after another, each within a time limit. An error thrown
// by a timer callback while a test runs fails that test, as mocha's
// uncaught-exception handler does: the suite's assertions often fail
// inside a setTimeout callback, where nothing else would see them. One
// thrown inside a then-callback rejects that callback's promise instead;
// the host reports the rejection, and the test fails by its time limit.
'use strict';

var realSetTimeout = setTimeout, realClearTimeout = clearTimeout;
var realSetInterval = setInterval, realSetImmediate = setImmediate;

// The runner's own errors (a time-out, a second done()) say all in their
// message; their stack would only show the runner.
function RunnerError(message) {
    this.message = message;
}
RunnerError.prototype = Object.create(Error.prototype);
RunnerError.prototype.name = 'Error';

function show(v) {
    if (v instanceof RunnerError) return String(v);
    if (v instanceof Error) return v.stack || String(v);
    try {
        return JSON.stringify(v);
    } catch (e) {
        return String(v);
    }
}

function Suite(title, parent) {
    this.title = title;
    this.parent = parent;
    this.children = [];  // tests and suites, in the order the file gave them
    this.beforeEach = [];
    this.afterEach = [];
}

function Test(title, fn, parent) {
    this.title = title;
    this.fn = fn;
    this.parent = parent;
    this.error = undefined;
}

Test.prototype.fullTitle = function () {
    var titles = [this.title];
    for (var s = this.parent; s && s.parent; s = s.parent) titles.unshift(s.title);
    return titles.join(' ');
};

var root = new Suite('', null), building = root;

// The test running now (or last run), and how to end its current step.
var currentTest, currentStep;

function describe(title, fn) {
    var suite = new Suite(String(title), building);
    building.children.push(suite);
    building = suite;
    try {
        fn.call(suite);
    } finally {
        building = suite.parent;
    }
}

function specify(title, fn) {
    building.children.push(new Test(String(title), fn, building));
}

function beforeEach(fn) { building.beforeEach.push(fn); }
function afterEach(fn) { building.afterEach.push(fn); }

// An error thrown where the test code cannot catch it: the running step
// ends with it; between steps it still fails the test that ran last.
function uncaught(e) {
    var err = e instanceof Error ? e : new RunnerError('uncaught ' + show(e));
    if (currentStep) currentStep(err);
    else if (currentTest && currentTest.error === undefined) currentTest.error = err;
}

function guarded(fn) {
    if (typeof fn !== 'function') return fn;  // the host gives the error
    return function () {
        try {
            return fn.apply(this, arguments);
        } catch (e) {
            uncaught(e);
        }
    };
}

function wrapTimer(real) {
    return function (fn) {
        var args = Array.prototype.slice.call(arguments);
        args[0] = guarded(fn);
        return real.apply(undefined, args);
    };
}

// Runs one test or hook; then(err) once it ended (err undefined: it
// passed). A second done() is an error of the test, as in mocha.
function runStep(test, fn, timeout, then) {
    var finished = false, timer;
    function end(err) {
        if (finished) {
            if (test.error === undefined) test.error = err || new RunnerError('done() called multiple times');
            return;
        }
        finished = true;
        currentStep = undefined;
        realClearTimeout(timer);
        then(err);
    }
    function done(err) {
        if (err && !(err instanceof Error)) err = new RunnerError('done() invoked with non-Error: ' + show(err));
        end(err || undefined);
    }
    currentStep = end;
    timer = realSetTimeout(function () {
        end(new RunnerError('timeout of ' + timeout + 'ms exceeded: done() was never called'));
    }, timeout);
    try {
        if (fn.length > 0) {
            fn.call({}, done);
        } else {
            var result = fn.call({});
            if (result !== null && typeof result === 'object' && typeof result.then === 'function') {
                result.then(function () { end(); }, function (reason) {
                    end(reason instanceof Error ? reason : new RunnerError('the promise was rejected with ' + show(reason)));
                });
            } else {
                end();
            }
        }
    } catch (e) {
        end(e instanceof Error ? e : new RunnerError('threw ' + show(e)));
    }
}

// Runs steps[i...] in turn; then(err) with the first failure.
function runSteps(test, steps, timeout, then) {
    var i = 0;
    (function next(err) {
        if (err !== undefined || i === steps.length) return then(err);
        var step = steps[i++];
        runStep(test, step, timeout, next);
    })();
}

function hooksOf(test, which) {
    var chain = [];
    for (var s = test.parent; s; s = s.parent) chain.unshift(s);
    var hooks = [];
    chain.forEach(function (s) { hooks = hooks.concat(s[which]); });
    return which === 'afterEach' ? hooks.reverse() : hooks;
}

function collect(suite, tests) {
    suite.children.forEach(function (c) {
        if (c instanceof Suite) collect(c, tests);
        else tests.push(c);
    });
    return tests;
}

// Runs every test defined so far; calls finished(failed tests) when the
// last has ended, after printing the summary and each failure.
function run(options, finished) {
    var timeout = options.timeout || 2000;
    var tests = collect(root, []), index = 0;
    function report() {
        var failed = tests.filter(function (t) { return t.error !== undefined; });
        System.print((tests.length - failed.length) + ' passing, ' + failed.length + ' failing');
        failed.forEach(function (t, i) {
            System.print('  ' + (i + 1) + ') ' + t.fullTitle() + ':');
            System.print('     ' + show(t.error).split('\n').join('\n     '));
        });
        finished(failed);
    }
    function next() {
        if (index === tests.length) return report();
        var test = currentTest = tests[index++];
        runSteps(test, hooksOf(test, 'beforeEach'), timeout, function (hookError) {
            if (hookError !== undefined) test.error = hookError;
            function after() {
                runSteps(test, hooksOf(test, 'afterEach'), timeout, function (err) {
                    if (test.error === undefined && err !== undefined) test.error = err;
                    if (test.error !== undefined) System.print('FAIL ' + test.fullTitle());
                    // The next test starts from the loop, not from this stack.
                    realSetImmediate(next);
                });
            }
            if (hookError !== undefined) return after();
            runStep(test, test.fn, timeout, function (err) {
                if (test.error === undefined && err !== undefined) test.error = err;
                after();
            });
        });
    }
    realSetImmediate(next);
}

// Puts the test-file functions on the global object, and the timer
// functions that report their callbacks' errors to the running test.
function install(global) {
    global.describe = describe;
    global.context = describe;
    global.specify = specify;
    global.it = specify;
    global.beforeEach = beforeEach;
    global.afterEach = afterEach;
    global.setTimeout = wrapTimer(realSetTimeout);
    global.setInterval = wrapTimer(realSetInterval);
    global.setImmediate = wrapTimer(realSetImmediate);
}

module.exports = {install: install, run: run};
