// The text globals every script thread shares: console (with the
// formatting people know from Node: printf-style placeholders and objects
// shown as util.inspect shows them), TextEncoder and TextDecoder. Evaluated
// once per heap; the natives it is given are removed from the global object
// before any application script runs. ES5 only, ASCII only (the host
// evaluates its text as 8-bit).
(function (global) {
'use strict';
var natives = global.kx4TextNatives;
delete global.kx4TextNatives;

function define(obj, name, value) {
    Object.defineProperty(obj, name, {value: value, writable: true, configurable: true, enumerable: false});
}

function repeat(s, n) { return n > 0 ? new Array(n + 1).join(s) : ''; }
function padStart(s, n) { return s.length >= n ? s : repeat(' ', n - s.length) + s; }
function padEnd(s, n) { return s.length >= n ? s : s + repeat(' ', n - s.length); }
function has(obj, key) { return Object.prototype.hasOwnProperty.call(obj, key); }
function classOf(v) { return Object.prototype.toString.call(v).slice(8, -1); }

// ---- Strings ---------------------------------------------------------------

var meta = [];
(function () {
    for (var i = 0; i < 160; i++) {
        var h = i.toString(16).toUpperCase();
        meta[i] = (i < 32 || i > 126) ? '\\x' + (h.length < 2 ? '0' + h : h) : '';
    }
    meta[8] = '\\b'; meta[9] = '\\t'; meta[10] = '\\n'; meta[12] = '\\f'; meta[13] = '\\r';
    meta[39] = "\\'"; meta[92] = '\\\\';
})();

// Quoted as Node quotes: single quotes unless the text holds one, control
// characters and lone surrogates escaped.
function quote(str) {
    var q = 39;
    if (str.indexOf("'") >= 0) {
        if (str.indexOf('"') < 0) q = 34;
        else if (str.indexOf('`') < 0 && str.indexOf('${') < 0) q = 96;
    }
    var out = '', last = 0;
    for (var i = 0; i < str.length; i++) {
        var c = str.charCodeAt(i);
        if (c === q || c === 92 || c < 32 || (c > 126 && c < 160)) {
            out += str.slice(last, i) + meta[c];
            last = i + 1;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            if (c <= 0xDBFF && i + 1 < str.length) {
                var d = str.charCodeAt(i + 1);
                if (d >= 0xDC00 && d <= 0xDFFF) { i++; continue; }
            }
            out += str.slice(last, i) + '\\u' + c.toString(16);
            last = i + 1;
        }
    }
    var mark = String.fromCharCode(q);
    return mark + out + str.slice(last) + mark;
}

// Pieces of a text, each ending after a line break.
function splitLines(str) {
    var parts = [], start = 0, i;
    while ((i = str.indexOf('\n', start)) >= 0 && i + 1 < str.length) {
        parts.push(str.slice(start, i + 1));
        start = i + 1;
    }
    parts.push(str.slice(start));
    return parts;
}

var keyName = /^[a-zA-Z_][a-zA-Z_0-9]*$/;

// ---- Values ----------------------------------------------------------------

function formatNumber(n) { return (n === 0 && 1 / n < 0) ? '-0' : String(n); }

function formatPrimitive(ctx, value) {
    switch (typeof value) {
    case 'string':
        var trailer = '';
        if (value.length > ctx.maxStringLength) {
            var rest = value.length - ctx.maxStringLength;
            value = value.slice(0, ctx.maxStringLength);
            trailer = '... ' + rest + ' more character' + (rest > 1 ? 's' : '');
        }
        if (value.length > 16 && value.length > ctx.breakLength - ctx.indentationLvl - 4) {
            return splitLines(value).map(quote).join(' +\n' + repeat(' ', ctx.indentationLvl + 2)) + trailer;
        }
        return quote(value) + trailer;
    case 'number': return formatNumber(value);
    case 'symbol': return String(value);
    default: return String(value);  // undefined, boolean
    }
}

function isInstance(obj, ctor) {
    try { return obj instanceof ctor; } catch (e) { return false; }
}

// The name of the nearest constructor on the prototype chain that made the
// object (a prototype is not its constructor's instance), or null for an
// object without one.
function constructorName(obj) {
    var o = obj;
    while (o !== null && o !== undefined) {
        var d = Object.getOwnPropertyDescriptor(o, 'constructor');
        if (d && typeof d.value === 'function' && d.value.name !== '' && isInstance(obj, d.value)) {
            return String(d.value.name);
        }
        o = Object.getPrototypeOf(o);
    }
    return null;
}

function prefix(ctor, fallback, size) {
    if (ctor === null) return '[' + fallback + (size || '') + ': null prototype] ';
    return ctor + (size || '') + ' ';
}

function ownKeys(value, ctx) {
    var keys = ctx.showHidden ? Object.getOwnPropertyNames(value) : Object.keys(value);
    if (Object.getOwnPropertySymbols) {
        var symbols = Object.getOwnPropertySymbols(value);
        for (var i = 0; i < symbols.length; i++) {
            if (ctx.showHidden || Object.prototype.propertyIsEnumerable.call(value, symbols[i])) keys.push(symbols[i]);
        }
    }
    return keys;
}

function isIndex(key, length) {
    return typeof key === 'string' && /^(0|[1-9][0-9]*)$/.test(key) && Number(key) < 4294967295;
}

var kObject = 0, kArray = 1, kArrayExtras = 2;

function formatProperty(ctx, value, recurseTimes, key, type) {
    var desc = Object.getOwnPropertyDescriptor(value, key) || {value: value[key], enumerable: true};
    var str;
    if (desc.value !== undefined) {
        ctx.indentationLvl += 2;
        str = formatValue(ctx, desc.value, recurseTimes);
        ctx.indentationLvl -= 2;
    } else if (desc.get !== undefined) {
        str = desc.set !== undefined ? '[Getter/Setter]' : '[Getter]';
    } else if (desc.set !== undefined) {
        str = '[Setter]';
    } else {
        str = 'undefined';
    }
    if (type === kArray) return str;
    var name;
    if (typeof key === 'symbol') name = '[' + String(key) + ']';
    else if (key === '__proto__') name = "['__proto__']";
    else if (desc.enumerable === false) name = '[' + key + ']';
    else if (keyName.test(key)) name = key;
    else name = quote(key);
    return name + ': ' + str;
}

function formatArrayLike(ctx, value, recurseTimes, isArray) {
    var length = value.length, output = [], shown = 0, i = 0;
    while (i < length && shown < ctx.maxArrayLength) {
        if (isArray && !has(value, String(i))) {
            var start = i;
            while (i < length && !has(value, String(i))) i++;
            var holes = i - start;
            output.push('<' + holes + ' empty item' + (holes > 1 ? 's' : '') + '>');
        } else {
            output.push(isArray ? formatProperty(ctx, value, recurseTimes, String(i), kArray) : formatNumber(value[i]));
            i++;
        }
        shown++;
    }
    if (i < length) {
        var remaining = length - i;
        output.push('... ' + remaining + ' more item' + (remaining > 1 ? 's' : ''));
    }
    return output;
}

function formatBufferContents(value) {
    var bytes = new Uint8Array(value), parts = [];
    for (var i = 0; i < bytes.length && i < 50; i++) parts.push((bytes[i] < 16 ? '0' : '') + bytes[i].toString(16));
    var more = bytes.length > 50 ? ' ... ' + (bytes.length - 50) + ' more byte' + (bytes.length > 51 ? 's' : '') : '';
    return '[Uint8Contents]: <' + parts.join(' ') + more + '>';
}

function formatError(err, ctx) {
    var stack = err.stack;
    var text;
    try { text = Error.prototype.toString.call(err); } catch (e) { text = '[object Error]'; }
    if (typeof stack !== 'string' || stack === '') stack = '[' + text + ']';
    else if (stack.indexOf('\n    at') < 0) stack = '[' + stack + ']';
    if (ctx.indentationLvl !== 0) stack = stack.split('\n').join('\n' + repeat(' ', ctx.indentationLvl));
    return stack;
}

var typedArrays = ['Int8Array', 'Uint8Array', 'Uint8ClampedArray', 'Int16Array', 'Uint16Array', 'Int32Array',
                   'Uint32Array', 'Float32Array', 'Float64Array'];

function formatValue(ctx, value, recurseTimes) {
    if (value === null) return 'null';
    if (typeof value !== 'object' && typeof value !== 'function') return formatPrimitive(ctx, value);
    if (ctx.seen.indexOf(value) >= 0) {
        var index = ctx.circular.indexOf(value);
        if (index < 0) {
            ctx.circular.push(value);
            index = ctx.circular.length - 1;
        }
        return '[Circular *' + (index + 1) + ']';
    }
    return formatRaw(ctx, value, recurseTimes);
}

function formatRaw(ctx, value, recurseTimes) {
    var ctor = constructorName(value);
    var keys = ownKeys(value, ctx);
    var tag = classOf(value);
    var base = '', braces, formatter = null, extrasType = kObject, i;
    var noKeys = keys.length === 0;

    if (Array.isArray(value)) {
        keys = keys.filter(function (k) { return !isIndex(k); });
        braces = [(ctor !== 'Array' ? prefix(ctor, 'Array', '(' + value.length + ')') : '') + '[', ']'];
        if (value.length === 0 && keys.length === 0) return braces[0] + ']';
        extrasType = kArrayExtras;
        formatter = function () { return formatArrayLike(ctx, value, recurseTimes, true); };
    } else if (typedArrays.indexOf(tag) >= 0 && typeof value.length === 'number') {
        keys = keys.filter(function (k) { return !isIndex(k); });
        braces = [prefix(ctor, tag, '(' + value.length + ')') + '[', ']'];
        if (value.length === 0 && keys.length === 0) return braces[0] + ']';
        extrasType = kArrayExtras;
        formatter = function () { return formatArrayLike(ctx, value, recurseTimes, false); };
    } else if (tag === 'ArrayBuffer') {
        braces = [prefix(ctor, 'ArrayBuffer') + '{', '}'];
        formatter = function () { return [formatBufferContents(value), 'byteLength: ' + value.byteLength]; };
    } else if (typeof value === 'function') {
        base = '[Function' + (ctor === null ? ' (null prototype)' : '') +
               (value.name ? ': ' + value.name : ' (anonymous)') + ']';
        if (ctor !== 'Function' && ctor !== null) base += ' ' + ctor;
        if (noKeys) return base;
        braces = ['{', '}'];
    } else if (tag === 'Error' || value instanceof Error) {
        keys = keys.filter(function (k) { return k !== 'fileName' && k !== 'lineNumber' && k !== 'stack' && k !== 'message'; });
        base = formatError(value, ctx);
        if (keys.length === 0) return base;
        braces = ['{', '}'];
    } else if (tag === 'RegExp') {
        base = RegExp.prototype.toString.call(value);
        if (ctor !== 'RegExp') base = prefix(ctor, 'RegExp') + base;
        if (noKeys) return base;
        braces = ['{', '}'];
    } else if (tag === 'Date') {
        var time = Date.prototype.getTime.call(value);
        base = time !== time ? 'Invalid Date' : Date.prototype.toISOString.call(value);
        if (ctor !== 'Date') base = prefix(ctor, 'Date') + base;
        if (noKeys) return base;
        braces = ['{', '}'];
    } else if (tag === 'Number' || tag === 'String' || tag === 'Boolean') {
        var inner = (tag === 'Number' ? Number : tag === 'String' ? String : Boolean).prototype.valueOf.call(value);
        if (tag === 'String') keys = keys.filter(function (k) { return !isIndex(k) && k !== 'length'; });
        base = '[' + tag + (ctor !== tag ? ' (' + ctor + ')' : '') + ': ' + formatPrimitive(ctx, inner) + ']';
        if (keys.length === 0) return base;
        braces = ['{', '}'];
    } else {
        braces = [(ctor !== 'Object' ? prefix(ctor, 'Object') : '') + '{', '}'];
        if (noKeys) return braces[0] + '}';
    }

    if (recurseTimes > ctx.depth) {
        return '[' + (ctor === null ? (Array.isArray(value) ? 'Array' : 'Object') + ': null prototype' : ctor) + ']';
    }
    recurseTimes += 1;
    ctx.seen.push(value);
    ctx.currentDepth = recurseTimes;
    var output = formatter ? formatter() : [];
    for (i = 0; i < keys.length; i++) output.push(formatProperty(ctx, value, recurseTimes, keys[i], extrasType));
    ctx.seen.pop();
    var ref = ctx.circular.indexOf(value);
    if (ref >= 0) {
        var reference = '<ref *' + (ref + 1) + '>';
        base = base === '' ? reference : reference + ' ' + base;
    }
    return reduceToSingleString(ctx, output, base, braces, extrasType, recurseTimes, value);
}

// Long arrays of short entries go in aligned columns, several a line.
function groupArrayElements(ctx, output, value) {
    var totalLength = 0, maxLength = 0, i;
    var outputLength = output.length;
    if (ctx.maxArrayLength < output.length) outputLength--;
    var separatorSpace = 2, dataLen = [];
    for (i = 0; i < outputLength; i++) {
        var len = output[i].length;
        dataLen[i] = len;
        totalLength += len + separatorSpace;
        if (maxLength < len) maxLength = len;
    }
    var actualMax = maxLength + separatorSpace;
    if (actualMax * 3 + ctx.indentationLvl < ctx.breakLength &&
        (totalLength / actualMax > 5 || maxLength <= 6)) {
        var averageBias = Math.sqrt(actualMax - totalLength / output.length);
        var biasedMax = Math.max(actualMax - 3 - averageBias, 1);
        var columns = Math.min(
            Math.round(Math.sqrt(2.5 * biasedMax * outputLength) / biasedMax),
            Math.floor((ctx.breakLength - ctx.indentationLvl) / actualMax),
            ctx.compact * 4,
            15);
        if (columns <= 1) return output;
        var tmp = [], maxLineLength = [];
        for (i = 0; i < columns; i++) {
            var lineLength = 0;
            for (var j = i; j < output.length; j += columns) {
                if (dataLen[j] > lineLength) lineLength = dataLen[j];
            }
            maxLineLength.push(lineLength + separatorSpace);
        }
        var numbers = true;
        if (value !== undefined) {
            for (i = 0; i < output.length; i++) {
                if (typeof value[i] !== 'number') { numbers = false; break; }
            }
        }
        for (i = 0; i < outputLength; i += columns) {
            var max = Math.min(i + columns, outputLength);
            var str = '';
            var k = i;
            for (; k < max - 1; k++) {
                str += numbers ? padStart(output[k] + ', ', maxLineLength[k - i])
                               : padEnd(output[k] + ', ', maxLineLength[k - i]);
            }
            str += numbers ? padStart(output[k], maxLineLength[k - i] - separatorSpace) : output[k];
            tmp.push(str);
        }
        if (ctx.maxArrayLength < output.length) tmp.push(output[outputLength]);
        output = tmp;
    }
    return output;
}

function isBelowBreakLength(ctx, output, start, base) {
    var totalLength = output.length + start;
    if (totalLength + output.length > ctx.breakLength) return false;
    for (var i = 0; i < output.length; i++) {
        totalLength += output[i].length;
        if (totalLength > ctx.breakLength) return false;
    }
    return base === '' || base.indexOf('\n') < 0;
}

// One line when the entries are few, short and at most three levels deep;
// else one entry a line.
function reduceToSingleString(ctx, output, base, braces, extrasType, recurseTimes, value) {
    var entries = output.length;
    if (extrasType === kArrayExtras && entries > 6) output = groupArrayElements(ctx, output, value);
    if (ctx.currentDepth - recurseTimes < ctx.compact && entries === output.length) {
        var start = output.length + ctx.indentationLvl + braces[0].length + base.length + 10;
        if (isBelowBreakLength(ctx, output, start, base)) {
            var joined = output.join(', ');
            if (joined.indexOf('\n') < 0) {
                return (base ? base + ' ' : '') + braces[0] + ' ' + joined + ' ' + braces[1];
            }
        }
    }
    var indentation = '\n' + repeat(' ', ctx.indentationLvl);
    return (base ? base + ' ' : '') + braces[0] + indentation + '  ' +
           output.join(',' + indentation + '  ') + indentation + braces[1];
}

function inspect(value, options) {
    var ctx = {
        seen: [], circular: [], indentationLvl: 0, currentDepth: 0,
        depth: 2, showHidden: false, breakLength: 80, compact: 3,
        maxArrayLength: 100, maxStringLength: 10000
    };
    if (options) {
        for (var k in options) if (has(options, k)) ctx[k] = options[k];
    }
    return formatValue(ctx, value, 0);
}

// ---- Placeholders ------------------------------------------------------------

var builtIns = ['Object', 'Error', 'EvalError', 'RangeError', 'ReferenceError', 'SyntaxError', 'TypeError',
                'URIError', 'Array', 'Date', 'RegExp', 'Function', 'Number', 'String', 'Boolean', 'ArrayBuffer',
                'DataView'].concat(typedArrays);

// Whether String(value) would only give the built-in text, which %s then
// replaces with the inspected form.
function hasBuiltInToString(value) {
    if (typeof value.toString !== 'function') return true;
    if (has(value, 'toString')) return false;
    var pointer = value;
    do {
        pointer = Object.getPrototypeOf(pointer);
    } while (pointer !== null && !has(pointer, 'toString'));
    if (pointer === null) return true;
    var d = Object.getOwnPropertyDescriptor(pointer, 'constructor');
    return d !== undefined && typeof d.value === 'function' && builtIns.indexOf(d.value.name) >= 0;
}

function stringify(value) {
    try {
        return JSON.stringify(value);
    } catch (e) {
        if (e instanceof TypeError) return '[Circular]';
        throw e;
    }
}

function format(args) {
    var first = args[0], a = 0, str = '', join = '';
    if (typeof first === 'string') {
        if (args.length === 1) return first;
        var lastPos = 0, temp;
        for (var i = 0; i < first.length - 1; i++) {
            if (first.charCodeAt(i) !== 37) continue;  // '%'
            var next = first.charAt(++i);
            if (a + 1 !== args.length) {
                switch (next) {
                case 's':
                    var arg = args[++a];
                    if (typeof arg === 'number') temp = formatNumber(arg);
                    else if (typeof arg !== 'object' || arg === null || !hasBuiltInToString(arg)) temp = String(arg);
                    else temp = inspect(arg, {depth: 0});
                    break;
                case 'j': temp = stringify(args[++a]); break;
                case 'd':
                    var n = args[++a];
                    temp = typeof n === 'symbol' ? 'NaN' : formatNumber(Number(n));
                    break;
                case 'O': temp = inspect(args[++a]); break;
                case 'o': temp = inspect(args[++a], {showHidden: true, depth: 4}); break;
                case 'i':
                    var m = args[++a];
                    temp = typeof m === 'symbol' ? 'NaN' : formatNumber(parseInt(m));
                    break;
                case 'f':
                    var f = args[++a];
                    temp = typeof f === 'symbol' ? 'NaN' : formatNumber(parseFloat(f));
                    break;
                case 'c': a += 1; temp = ''; break;
                case '%':
                    str += first.slice(lastPos, i);
                    lastPos = i + 1;
                    continue;
                default:
                    continue;
                }
                if (lastPos !== i - 1) str += first.slice(lastPos, i - 1);
                str += temp;
                lastPos = i + 1;
            } else if (next === '%') {
                str += first.slice(lastPos, i);
                lastPos = i + 1;
            }
        }
        if (lastPos !== 0) {
            a++;
            join = ' ';
            if (lastPos < first.length) str += first.slice(lastPos);
        }
    }
    while (a < args.length) {
        var value = args[a];
        str += join + (typeof value !== 'string' ? inspect(value) : value);
        join = ' ';
        a++;
    }
    return str;
}

// ---- console ---------------------------------------------------------------------

var console = {};
function writer(stream) {
    return function () { natives.write(stream, format(arguments)); };
}
define(console, 'log', writer(1));
define(console, 'info', writer(1));
define(console, 'debug', writer(1));
define(console, 'warn', writer(2));
define(console, 'error', writer(2));
define(global, 'console', console);

// ---- TextEncoder, TextDecoder ------------------------------------------------------------

function readOnly(obj, name, value) {
    Object.defineProperty(obj, name, {value: value, writable: false, configurable: true, enumerable: true});
}

function TextEncoder() {
    if (!(this instanceof TextEncoder)) throw new TypeError("Constructor TextEncoder requires 'new'");
    readOnly(this, 'encoding', 'utf-8');
}
define(TextEncoder.prototype, 'encode', function encode(input) {
    return natives.encodeUtf8(input === undefined ? '' : String(input));
});
// As much of source as fits whole into destination (a Uint8Array):
// {read: UTF-16 units taken, written: bytes written}.
define(TextEncoder.prototype, 'encodeInto', function encodeInto(source, destination) {
    if (!(destination instanceof Uint8Array)) throw new TypeError('TextEncoder.encodeInto: the destination is not a Uint8Array');
    source = String(source);
    var read = 0, written = 0, size = destination.length;
    while (read < source.length) {
        var c = source.charCodeAt(read), units = 1;
        if (c >= 0xD800 && c <= 0xDBFF && read + 1 < source.length) {
            var d = source.charCodeAt(read + 1);
            if (d >= 0xDC00 && d <= 0xDFFF) { c = 0x10000 + ((c - 0xD800) << 10) + (d - 0xDC00); units = 2; }
        }
        if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
        var bytes = c < 0x80 ? [c]
            : c < 0x800 ? [0xC0 | (c >> 6), 0x80 | (c & 63)]
            : c < 0x10000 ? [0xE0 | (c >> 12), 0x80 | ((c >> 6) & 63), 0x80 | (c & 63)]
            : [0xF0 | (c >> 18), 0x80 | ((c >> 12) & 63), 0x80 | ((c >> 6) & 63), 0x80 | (c & 63)];
        if (written + bytes.length > size) break;
        for (var i = 0; i < bytes.length; i++) destination[written++] = bytes[i];
        read += units;
    }
    return {read: read, written: written};
});

var utf8Labels = ['utf-8', 'utf8', 'unicode-1-1-utf-8', 'unicode11utf8', 'unicode20utf8', 'x-unicode20utf8'];

function TextDecoder(label, options) {
    if (!(this instanceof TextDecoder)) throw new TypeError("Constructor TextDecoder requires 'new'");
    var name = label === undefined ? 'utf-8' : String(label).replace(/^[\t\n\f\r ]+|[\t\n\f\r ]+$/g, '').toLowerCase();
    if (utf8Labels.indexOf(name) < 0) {
        throw new RangeError("TextDecoder: the encoding '" + String(label) + "' is not supported (only UTF-8 is)");
    }
    options = options === undefined || options === null ? {} : options;
    readOnly(this, 'encoding', 'utf-8');
    readOnly(this, 'fatal', !!options.fatal);
    readOnly(this, 'ignoreBOM', !!options.ignoreBOM);
}
define(TextDecoder.prototype, 'decode', function decode(input, options) {
    if (options && options.stream) throw new TypeError('TextDecoder.decode: streaming ({stream: true}) is not supported');
    var text = natives.decodeUtf8(input, this.fatal === true, this.ignoreBOM === true);
    if (text === null) throw new TypeError('TextDecoder.decode: the data is not valid UTF-8');
    return text;
});

define(global, 'TextEncoder', TextEncoder);
define(global, 'TextDecoder', TextDecoder);
})(this);
