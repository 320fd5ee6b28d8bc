// The promise forms of the waits an agent makes in a loop: recvAsync and
// acceptAsync try at once and, while nothing has come, let the thread's
// event loop watch the socket's event, so the thread's other timers and
// promises go on meanwhile. ES5, ASCII; the natives come in a global that
// is removed at once.
(function (global) {
'use strict';
var natives = global.kx4SocketAsyncNatives;
delete global.kx4SocketAsyncNatives;

function define(obj, name, value) {
    Object.defineProperty(obj, name, {value: value, writable: true, configurable: true, enumerable: false});
}

// A promise of attempt()'s first answer other than null; between tries the
// loop watches the socket (with its time-out when `timed`: then the promise
// gives `atTimeout`, or what it returns or throws when it is a function).
// attempt(again) learns whether a wait came before.
function whenReady(socket, attempt, timed, atTimeout) {
    return new Promise(function (resolve, reject) {
        function tryNow(signalled) {
            try {
                if (signalled === false) return resolve(typeof atTimeout === 'function' ? atTimeout() : atTimeout);
                var result = attempt(signalled === true);
                if (result === null) natives.watch(socket, tryNow, timed);
                else resolve(result);
            } catch (e) {
                reject(e);
            }
        }
        tryNow();
    });
}

define(global.Socket.prototype, 'recvAsync', function recvAsync(maxSize) {
    var socket = this;
    return whenReady(socket, function (again) { return natives.recvNow(socket, maxSize, again); }, true, '');
});

define(global.Socket.prototype, 'connectAsync', function connectAsync(host, port) {
    var socket = this, started = false, args = arguments;
    return whenReady(socket, function () {
        if (started) return natives.connectStep(socket);
        started = true;
        return natives.connectStart.apply(null, [socket].concat(Array.prototype.slice.call(args)));
    }, true, function () { return natives.connectStep(socket, true); });
});

define(global.Socket.prototype, 'acceptAsync', function acceptAsync() {
    var socket = this;
    return whenReady(socket, function (again) { return natives.acceptNow(socket, again); }, false);
});
})(this);
