// The part of Node's `assert` that the Promises/A+ suite calls, for the
// engine (which has no Node built-ins): the bundler maps require("assert")
// here. A failure throws an AssertionError that says what was compared.
'use strict';

function show(v) {
    if (typeof v === 'string') return JSON.stringify(v);
    if (typeof v === 'function') return '[Function' + (v.name ? ': ' + v.name : '') + ']';
    if (v !== null && typeof v === 'object') {
        try {
            return JSON.stringify(v);
        } catch (e) {
            return Object.prototype.toString.call(v);
        }
    }
    return String(v);
}

function AssertionError(options) {
    this.message = options.message !== undefined ? String(options.message) :
        show(options.actual) + ' ' + options.operator + ' ' + show(options.expected);
    this.actual = options.actual;
    this.expected = options.expected;
    this.operator = options.operator;
    var made = new Error(this.message);
    if (made.stack !== undefined) this.stack = made.stack;
}
AssertionError.prototype = Object.create(Error.prototype);
AssertionError.prototype.constructor = AssertionError;
AssertionError.prototype.name = 'AssertionError';

function fail(actual, expected, message, operator) {
    throw new AssertionError({actual: actual, expected: expected, message: message, operator: operator});
}

function ok(value, message) {
    if (!value) fail(value, true, message, '==');
}

function strictEqual(actual, expected, message) {
    if (actual !== expected) fail(actual, expected, message, '===');
}

function notStrictEqual(actual, expected, message) {
    if (actual === expected) fail(actual, expected, message, '!==');
}

module.exports = ok;
ok.ok = ok;
ok.strictEqual = strictEqual;
ok.notStrictEqual = notStrictEqual;
ok.AssertionError = AssertionError;
