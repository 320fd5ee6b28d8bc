// The script face of `http` (docs/http.md). The server: the natives of
// http_server_module.cpp own the sockets on a thread of their own; this
// part drains the requests they queue, one batch per wake of the thread's
// event loop, calls the handler with req and res, and hands each answer's
// bytes (head and body serialized here) to one native. ES5, ASCII; the
// natives come in a global that is removed at once.
(function (global) {
'use strict';
var natives = global.kx4HttpServerNatives;
delete global.kx4HttpServerNatives;
delete global.kx4HttpCore;

function define(obj, name, value) {
    Object.defineProperty(obj, name, {value: value, writable: true, configurable: true, enumerable: false});
}

// The one `http` object. The server's part is defined below; the client's
// part (request, requestSync) adds its properties to the same object.
var http = global.http;
if (typeof http !== 'object' || http === null) {
    http = {};
    Object.defineProperty(global, 'http', {value: http, writable: true, configurable: true, enumerable: true});
}

// ---- The server --------------------------------------------------------------

var FIELDS = 11;  // values per request in what natives.take gives (the last: its order)
var ERROR_FIELDS = 6;  // values per report in what natives.takeClientErrors gives (the last: its order)
var DRAIN_ROUNDS = 4;  // batches taken per wake at most

var STATUS = {
    100: 'Continue', 101: 'Switching Protocols', 200: 'OK', 201: 'Created', 202: 'Accepted',
    203: 'Non-Authoritative Information', 204: 'No Content', 205: 'Reset Content', 206: 'Partial Content',
    300: 'Multiple Choices', 301: 'Moved Permanently', 302: 'Found', 303: 'See Other', 304: 'Not Modified',
    307: 'Temporary Redirect', 308: 'Permanent Redirect', 400: 'Bad Request', 401: 'Unauthorized',
    403: 'Forbidden', 404: 'Not Found', 405: 'Method Not Allowed', 406: 'Not Acceptable',
    408: 'Request Timeout', 409: 'Conflict', 410: 'Gone', 411: 'Length Required', 412: 'Precondition Failed',
    413: 'Payload Too Large', 414: 'URI Too Long', 415: 'Unsupported Media Type', 416: 'Range Not Satisfiable',
    417: 'Expectation Failed', 422: 'Unprocessable Entity', 426: 'Upgrade Required', 429: 'Too Many Requests',
    431: 'Request Header Fields Too Large', 500: 'Internal Server Error', 501: 'Not Implemented',
    502: 'Bad Gateway', 503: 'Service Unavailable', 504: 'Gateway Timeout', 505: 'HTTP Version Not Supported'
};

// Options and the type each must have.
var OPTIONS = {
    cert: 'string', key: 'string', minTLS: 'string', headersTimeout: 'number', requestTimeout: 'number',
    keepAliveTimeout: 'number', maxHeaderSize: 'number', maxBodySize: 'number', maxConnections: 'number',
    maxConnectionsPerClient: 'number', maxRequestsPerSocket: 'number', onClientError: 'function'
};

function describe(v) {
    if (v === null) return 'null';
    if (typeof v === 'string') return "'" + v + "'";
    if (typeof v === 'object') return 'an object';
    return String(v);
}

function checkOptions(options) {
    if (options === undefined || options === null) return {};
    if (typeof options !== 'object') throw new TypeError('http.createServer: options must be an object, not ' + describe(options));
    var checked = {};
    for (var name in options) {
        var v = options[name];
        if (!OPTIONS.hasOwnProperty(name)) throw new TypeError("http.createServer: unknown option '" + name + "'");
        if (v === undefined) continue;
        if (name === 'minTLS' && typeof v === 'number') v = v.toFixed(1);
        if (typeof v !== OPTIONS[name])
            throw new TypeError('http.createServer: ' + name + ' must be a ' + OPTIONS[name] + ', not ' + describe(v));
        if (typeof v === 'number' && !(v >= 0 && v <= 2147483647 && Math.floor(v) === v))
            throw new RangeError('http.createServer: ' + name + ' must be a whole number from 0 to 2147483647, not ' + v);
        checked[name] = v;
    }
    return checked;
}

var DAYS = ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'];
var MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
var dateLine = '', dateSecond = -1;

function two(n) { return n < 10 ? '0' + n : '' + n; }

// The Date header's line, made once a second.
function dateHeaderLine() {
    var second = Math.floor(Date.now() / 1000);
    if (second !== dateSecond) {
        var d = new Date(second * 1000);
        dateLine = 'Date: ' + DAYS[d.getUTCDay()] + ', ' + two(d.getUTCDate()) + ' ' + MONTHS[d.getUTCMonth()] + ' ' +
            d.getUTCFullYear() + ' ' + two(d.getUTCHours()) + ':' + two(d.getUTCMinutes()) + ':' +
            two(d.getUTCSeconds()) + ' GMT\r\n';
        dateSecond = second;
    }
    return dateLine;
}

// Status lines of the known codes with their usual reason, made when first
// used: most answers are a few codes, and each concatenation makes a new
// string in this engine.
var statusLines = {};

function statusLine(status, message) {
    if (message) return 'HTTP/1.1 ' + status + ' ' + message + '\r\n';
    var line = statusLines[status];
    if (line === undefined) {
        line = 'HTTP/1.1 ' + status + ' ' + (STATUS[status] || 'Unknown') + '\r\n';
        if (STATUS.hasOwnProperty(status)) statusLines[status] = line;
    }
    return line;
}

function decode(text) {
    text = text.replace(/\+/g, ' ');
    try {
        return decodeURIComponent(text);
    } catch (e) {
        return text;  // a malformed escape stays as sent
    }
}

function parseQuery(text) {
    var query = {};
    if (!text) return query;
    var parts = text.split('&');
    for (var i = 0; i < parts.length; i++) {
        if (!parts[i]) continue;
        var eq = parts[i].indexOf('=');
        if (eq < 0) query[decode(parts[i])] = '';
        else query[decode(parts[i].slice(0, eq))] = decode(parts[i].slice(eq + 1));
    }
    return query;
}

function Request(server, b, i) {
    var url = b[i + 3], q = url.indexOf('?');
    this.method = b[i + 2];
    this.url = url;
    var path = q < 0 ? url : url.slice(0, q);
    // The absolute form (a request through a proxy): the path after the host.
    if (path.charAt(0) !== '/') {
        var m = /^https?:\/\/[^\/]*/i.exec(path);
        if (m) path = path.slice(m[0].length) || '/';
    }
    this.path = path;
    this.query = parseQuery(q < 0 ? '' : url.slice(q + 1));
    var parts = b[i + 4].split('\u0000'), headers = {};
    for (var j = 0; j + 1 < parts.length; j += 2) headers[parts[j]] = parts[j + 1];
    this.headers = headers;
    this.body = b[i + 5];
    this.httpVersion = b[i + 6] ? '1.1' : '1.0';
    this.remoteAddress = b[i + 7];
    this.remotePort = b[i + 8];
    this.secure = server._secure;
}

// Header names found valid, each with its lower-case form, so that the
// usual few are checked and lowered once; a script that makes names without
// end only fills it to the cap.
var validNames = {}, validNameCount = 0;

// The lower-case form of a header name, after checking the name and value.
function checkHeader(name, value) {
    var key = validNames[name];
    if (typeof key !== 'string') {
        if (!/^[!#$%&'*+\-.^_`|~0-9A-Za-z]+$/.test(name)) throw new TypeError("http: invalid header name '" + name + "'");
        key = name.toLowerCase();
        if (validNameCount < 256) {
            validNames[name] = key;
            validNameCount++;
        }
    }
    var text = typeof value === 'string' ? value : String(value);
    if (text.indexOf('\n') >= 0 || text.indexOf('\r') >= 0)
        throw new TypeError("http: invalid character in the value of header '" + name + "'");
    return key;
}

// What an answer keeps to itself, in one hidden property of the response:
// each Object.defineProperty costs the interpreter about as much as the rest
// of a simple request's script work, so there is one per request.
function Answer(server, req, conn, seq, keepAlive) {
    this.server = server;
    this.req = req;
    this.conn = conn;
    this.seq = seq;
    this.keepAlive = keepAlive;  // the request lets the connection stay
    this.headers = {};           // lower-case name: [name, value]
    this.headWritten = false;    // the head went to the native
    this.chunked = false;
    this.noBody = false;
    this.close = false;
}

// An answer. Its head is serialized at the first write or at end, so that
// end(data) without writes can give a Content-Length.
function Response(server, req, conn, seq, keepAlive) {
    define(this, '_a', new Answer(server, req, conn, seq, keepAlive));
    this.statusCode = 200;
    this.headersSent = false;
    this.finished = false;
}

Response.prototype.setHeader = function setHeader(name, value) {
    if (this.headersSent) throw new Error("http: res.setHeader('" + name + "'): the headers were sent");
    name = String(name);
    this._a.headers[checkHeader(name, value)] = [name, value];
    return this;
};

Response.prototype.getHeader = function getHeader(name) {
    var entry = this._a.headers[String(name).toLowerCase()];
    return entry ? entry[1] : undefined;
};

Response.prototype.removeHeader = function removeHeader(name) {
    if (this.headersSent) throw new Error("http: res.removeHeader('" + name + "'): the headers were sent");
    delete this._a.headers[String(name).toLowerCase()];
};

Response.prototype.writeHead = function writeHead(status, reason, headers) {
    if (this.headersSent) throw new Error('http: res.writeHead: the headers were sent');
    if (typeof reason === 'object' && headers === undefined) {
        headers = reason;
        reason = undefined;
    }
    status = Number(status);
    if (!(status >= 100 && status <= 999 && Math.floor(status) === status))
        throw new RangeError('http: res.writeHead: status ' + status + ' is not 100 to 999');
    this.statusCode = status;
    if (reason !== undefined) this.statusMessage = String(reason);
    if (headers) for (var name in headers) this.setHeader(name, headers[name]);
    this.headersSent = true;
    return this;
};

// The head's text. length: the body's length when end gives it whole, -1
// when it streams.
Response.prototype._head = function _head(length) {
    var a = this._a, req = a.req, status = this.statusCode, h = a.headers;
    var noBody = req.method === 'HEAD' || status === 204 || status === 304 || (status >= 100 && status < 200);
    var close = !a.keepAlive || a.server._closing;
    if (h.connection && /close/i.test(String(h.connection[1]))) close = true;
    var text = statusLine(status, this.statusMessage);
    if (h['transfer-encoding'] && /chunked/i.test(String(h['transfer-encoding'][1])) && !noBody) a.chunked = true;
    else if (!h['content-length'] && !h['transfer-encoding'] && status !== 204 && status !== 304 && status >= 200) {
        if (length >= 0) text += 'Content-Length: ' + length + '\r\n';
        else if (!noBody && req.httpVersion === '1.1') {
            text += 'Transfer-Encoding: chunked\r\n';
            a.chunked = true;
        } else if (!noBody) {
            close = true;  // HTTP/1.0: the body ends with the connection
        }
    }
    if (!h.date) text += dateHeaderLine();
    if (!h.connection) text += close ? 'Connection: close\r\n' : 'Connection: keep-alive\r\n';
    for (var key in h) {
        var name = h[key][0], value = h[key][1];
        if (value instanceof Array) {
            for (var i = 0; i < value.length; i++) text += name + ': ' + value[i] + '\r\n';
        } else {
            text += name + ': ' + value + '\r\n';
        }
    }
    a.noBody = noBody;
    a.close = close;
    a.headWritten = true;
    this.headersSent = true;
    return text + '\r\n';
};

function bytesOf(data) {
    if (data === undefined || data === null) return '';
    return typeof data === 'string' ? data : String(data);
}

function chunk(data) {
    return data.length ? data.length.toString(16) + '\r\n' + data + '\r\n' : '';
}

// write(data): true while the connection is open, false once it closed
// (the bytes are dropped then: an answer given after the client went).
Response.prototype.write = function write(data) {
    if (this.finished) throw new Error('http: res.write after res.end');
    data = bytesOf(data);
    var a = this._a;
    var head = a.headWritten ? '' : this._head(-1);
    var body = a.noBody ? '' : a.chunked ? chunk(data) : data;
    if (!head && !body) return true;
    return natives.send(a.server._core, a.conn, a.seq, head + body, false, false);
};

Response.prototype.end = function end(data) {
    if (this.finished) return this;
    data = bytesOf(data);
    var a = this._a, text;
    if (!a.headWritten) {
        text = this._head(data.length);
        if (!a.noBody) text += a.chunked ? chunk(data) + '0\r\n\r\n' : data;
    } else if (a.noBody) {
        text = '';
    } else {
        text = a.chunked ? chunk(data) + '0\r\n\r\n' : data;
    }
    this.finished = true;
    natives.send(a.server._core, a.conn, a.seq, text, true, a.close);
    return this;
};

// An error of the handler goes to the error reporter, as an event's error
// does (it is thrown from a callback of the thread's loop).
function report(e) {
    setTimeout(function () { throw e; }, 0);
}

// A handler that failed: 500 when nothing was sent, else the answer ends
// where it was and the connection closes.
function failed(res, e) {
    var a = res._a;
    try {
        if (!res.headersSent || !a.headWritten) {
            a.headers = {};
            res.statusCode = 500;
            res.statusMessage = undefined;
            res.headersSent = false;
            res.setHeader('Content-Type', 'text/plain');
            res.end('500 Internal Server Error\n');
        } else if (!res.finished) {
            res.finished = true;
            natives.send(a.server._core, a.conn, a.seq, '', true, true);
        }
    } catch (ignored) {
    }
    report(e);
}

function dispatch(server, b, i) {
    var req = new Request(server, b, i);
    var res = new Response(server, req, b[i], b[i + 1], b[i + 9]);
    try {
        var result = server._handler.call(server, req, res);
        if (result && typeof result.then === 'function') result.then(null, function (e) { failed(res, e); });
    } catch (e) {
        failed(res, e);
    }
}

// onClientError(info) for a client the server answered or closed on its
// own; an error it throws is reported.
function tellClientError(server, b, i) {
    try {
        server._onClientError.call(server, {address: b[i], port: b[i + 1], status: b[i + 2], reason: b[i + 3],
                                            bytes: b[i + 4]});
    } catch (e) {
        report(e);
    }
}

// The servers listening on each thread (by its id). A wake of any of them
// drains them all, and their requests and reports go to the script in the
// order they came, whichever server's event the loop saw first.
var listeningOn = {};

function byOrder(a, b) { return a.order - b.order; }

// Takes what waits in each server of the group: up to DRAIN_ROUNDS rounds
// while requests keep coming (their event is not set meanwhile), so that
// the thread's timers and promise jobs still get their turn. `woken`, whose
// watch fired, stops being watched once it has ended.
function serveGroup(group, woken) {
    for (var round = 1; round <= DRAIN_ROUNDS; round++) {
        var items = [], more = false, servers = group.slice();
        for (var k = 0; k < servers.length; k++) {
            var server = servers[k], core = server._core, batch = natives.take(core, round < DRAIN_ROUNDS), i;
            if (batch === null) {
                if (server !== woken) continue;  // its own watch ends it
                server._listening = false;  // closed: the loop no longer waits for it
                group.splice(group.indexOf(server), 1);
                natives.unwatch(core);
                continue;
            }
            if (batch.length) more = true;
            for (i = 0; i < batch.length; i += FIELDS) items.push({order: batch[i + FIELDS - 1], server: server, batch: batch, at: i});
            if (!server._onClientError) continue;
            var told = natives.takeClientErrors(core);
            for (i = 0; i < told.length; i += ERROR_FIELDS)
                items.push({order: told[i + ERROR_FIELDS - 1], server: server, told: told, at: i});
        }
        if (servers.length > 1) items.sort(byOrder);
        for (var n = 0; n < items.length; n++) {
            var item = items[n];
            if (item.batch) dispatch(item.server, item.batch, item.at);
            else tellClientError(item.server, item.told, item.at);
        }
        if (!more) return;
    }
}

function Server(core, handler, secure, onClientError) {
    define(this, '_core', core);
    define(this, '_handler', handler);
    define(this, '_onClientError', onClientError);
    define(this, '_secure', secure);
    define(this, '_listening', false);
    define(this, '_closing', false);
}

Object.defineProperty(Server.prototype, 'connections', {
    get: function () { return natives.connections(this._core); }, configurable: true, enumerable: false
});

Server.prototype.listen = function listen(port, address) {
    if (port === undefined || port === null) port = 0;
    if (typeof port === 'string' && /^\d+$/.test(port)) port = Number(port);
    if (typeof port !== 'number') throw new TypeError('http.listen: port must be a number, not ' + describe(port));
    if (address !== undefined && address !== null && typeof address !== 'string')
        throw new TypeError('http.listen: address must be a string, not ' + describe(address));
    if (this._listening || this._closing) throw new Error('http.listen: the server listens already (or was closed)');
    var bound = natives.listen(this._core, port, address === null ? undefined : address);
    var self = this, core = this._core;
    Object.defineProperty(this, 'address', {value: bound[0], enumerable: true, configurable: true});
    Object.defineProperty(this, 'port', {value: bound[1], enumerable: true, configurable: true});
    this._listening = true;
    var thread = natives.threadId(), group = listeningOn[thread] || (listeningOn[thread] = []);
    group.push(this);
    natives.watch(core, function serve() {
        serveGroup(group, self);
        if (!group.length && listeningOn[thread] === group) delete listeningOn[thread];
    });
    return this;
};

Server.prototype.close = function close() {
    if (!this._closing) {
        this._closing = true;
        natives.close(this._core);
    }
    return this;
};

define(http, 'createServer', function createServer(options, handler) {
    if (typeof options === 'function' && handler === undefined) {
        handler = options;
        options = undefined;
    }
    if (typeof handler !== 'function') throw new TypeError('http.createServer: the handler must be a function, not ' + describe(handler));
    options = checkOptions(options);
    return new Server(natives.create(options), handler, !!options.cert, options.onClientError);
});

// ---- The client (request, requestSync): defined on `http` above ----------------
})(this);
