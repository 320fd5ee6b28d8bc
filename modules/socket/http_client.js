// The HTTP client: http.request (a promise) and http.requestSync. Each
// request runs as a job of the module on a thread of its own; the promise
// form lets the calling thread's event loop learn when it ended, and
// settles there. The global `http` is made here when the module's server
// part has not made it yet. ES5, ASCII; the natives come in a global that
// is removed at once.
(function (global) {
'use strict';
var natives = global.kx4HttpClientNatives;
delete global.kx4HttpClientNatives;

var http = global.http;
if (http === null || (typeof http != 'object' && typeof http != 'function')) {
    http = {};
    Object.defineProperty(global, 'http', {value: http, writable: true, configurable: true, enumerable: true});
}

function define(obj, name, value) {
    Object.defineProperty(obj, name, {value: value, writable: true, configurable: true, enumerable: false});
}

// options.headers as [name, value, ...]: a value that is an array gives
// the header once per element.
function headerList(url, options) {
    var list = [];
    if (options === undefined || options === null || typeof options != 'object') return list;
    var headers = options.headers;
    if (headers === undefined || headers === null) return list;
    if (typeof headers != 'object')
        throw new Error('http.request: ' + String(url).slice(0, 300) + ': options.headers is not an object');
    var names = Object.keys(headers);
    for (var i = 0; i < names.length; i++) {
        var value = headers[names[i]];
        if (value === undefined) continue;
        var values = Array.isArray(value) ? value : [value];
        for (var j = 0; j < values.length; j++) list.push(names[i], String(values[j]));
    }
    return list;
}

// Job id -> what settles its promise. The global object is shared by
// every script thread, and so is this table; ids are unique, and each
// thread's loop is told only of its own jobs. The module keeps the table
// for the process, so that loading it again keeps the promises under way.
var settle = natives.settle;

function dispatch() {
    var ids = natives.takeDone(dispatch);
    for (var i = 0; i < ids.length; i++) {
        var done = settle[ids[i]];
        delete settle[ids[i]];
        if (done) done();
    }
}

define(http, 'request', function request(url, options) {
    return new Promise(function (resolve, reject) {
        var id = natives.start(url, options, headerList(url, options), dispatch);
        settle[id] = function () {
            try {
                resolve(natives.finish(id));
            } catch (e) {
                reject(e);
            }
        };
    });
});

define(http, 'requestSync', function requestSync(url, options) {
    return natives.requestSync(url, options, headerList(url, options));
});
})(this);
