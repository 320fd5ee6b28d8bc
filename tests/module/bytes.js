// Byte strings: binary data crosses the host table one byte per character,
// codes 0 to 255, both ways, without loss.

check(System.loadModule('kx4testmod.dll'), 'the test module loads');
var T = TestModule;

var allBytes = [];
for (var i = 0; i < 256; i++) allBytes.push(i);

function codes(s) {
    var out = [];
    for (var i = 0; i < s.length; i++) out.push(s.charCodeAt(i));
    return out;
}

// Native to script: newStringN.
var made = T.fromBytes(allBytes);
checkEq(typeof made, 'string', 'newStringN of all 256 byte values makes a string');
checkEq(codes(made), allBytes, 'newStringN: each byte becomes the character of that code');

// Every byte value alone, and leading a longer string: the engine must never
// take a leading byte for a marker of its own (such strings turn into
// something that is not a string).
var wrongAlone = [], wrongLeading = [];
allBytes.forEach(function (b) {
    var one = T.fromBytes([b]);
    if (typeof one != 'string' || one.length != 1 || one.charCodeAt(0) != b) wrongAlone.push(b);
    var three = T.fromBytes([b, 0x41, b]);
    if (typeof three != 'string' || !same(codes(three), [b, 0x41, b])) wrongLeading.push(b);
});
checkEq(wrongAlone, [], 'one-byte strings of every byte value');
checkEq(wrongLeading, [], 'strings led by every byte value');

// Script to native: valueToString and valueStringLength.
var script = String.fromCharCode.apply(null, allBytes);
checkEq(T.byteValues(script), allBytes, 'valueToString gives the low byte of every character 0-255');
checkEq(T.length(script), 256, 'valueStringLength counts characters');
checkEq(T.byteValues(made), allBytes, 'a string made from bytes gives the same bytes back');

// The two-byte case with a NUL and a high byte.
var nulFF = T.fromBytes([0x00, 0xff]);
checkEq([nulFF.length, T.length(nulFF)], [2, 2], 'newStringN of 00 FF has length 2');
checkEq(T.byteValues(nulFF), [0x00, 0xff], 'valueToString of it gives 00 FF');

// Characters above 255 narrow to their low byte (surrogates unit by unit).
checkEq(T.byteValues('\u0141\u20ac\ud83d\ude00'), [0x41, 0xac, 0x3d, 0x00],
        'characters above 255 keep their low byte');
// Wherever they stand: a character of three bytes in the engine that
// starts on the last byte of a 16- or 64-byte block, shortly before the end.
[15, 31, 63, 127].forEach(function (at) {
    var text = new Array(at + 1).join('a') + '\u20acb';
    var want = [];
    for (var i = 0; i < at; i++) want.push(0x61);
    checkEq(T.byteValues(text), want.concat([0xac, 0x62]), '\u20ac after ' + at + ' ASCII characters');
});

// Property names are 8-bit text too.
var named = {};
T.define(named, '\u00e9t\u00e9\u00ff', 5, 1);
checkEq(named['\u00e9t\u00e9\u00ff'], 5, 'defineProperty with a name of high bytes');
checkEq(T.propertyNumber(named, '\u00e9t\u00e9\u00ff', 0), 5, 'getPropertyNumber with a name of high bytes');

// 1 MiB of random bytes, both directions. The generator (xorshift32, low
// byte) and the hash (h * 31 + b mod 2^32) are the module's.
var MiB = 1 << 20;

function generator(seed) {
    var x = seed >>> 0;
    return function () {
        x = (x ^ (x << 13)) >>> 0;
        x = (x ^ (x >>> 17)) >>> 0;
        x = (x ^ (x << 5)) >>> 0;
        return x & 0xff;
    };
}

function hashOf(s) {
    var h = 0;
    for (var i = 0; i < s.length; i++) h = (h * 31 + (s.charCodeAt(i) & 0xff)) % 4294967296;
    return h;
}

var random = T.randomBytes(MiB, 12345);
checkEq(random.length, MiB, '1 MiB of random bytes from native code has 1 Mi characters');
var next = generator(12345), firstWrong = -1;
for (i = 0; i < random.length; i++) {
    if (random.charCodeAt(i) !== next()) {
        firstWrong = i;
        break;
    }
}
checkEq(firstWrong, -1, 'every random byte arrives as its character');
checkEq(T.hash(random), [MiB, hashOf(random)], 'the same bytes go back to native code unchanged');

// Built in script (in 1 KiB pieces to stay small), read by native code.
next = generator(777);
var pieces = [];
for (var k = 0; k < 1024; k++) {
    var piece = [];
    for (var j = 0; j < 1024; j++) piece.push(next());
    pieces.push(String.fromCharCode.apply(null, piece));
}
var built = pieces.join('');
pieces = null;
checkEq(T.hash(built), [MiB, hashOf(built)], '1 MiB of random characters built in script reach native code as bytes');
check(T.hash(built)[1] !== T.hash(random)[1], 'the two random strings differ (the hash sees content)');

// ---- Buffers: kx4ValueBytes, kx4FieldBytes, kx4BufferBytes ----------------------

// Every kind of buffer gives exactly the bytes it covers, in memory order;
// views with an offset give their slice and nothing around it.
var backing = new ArrayBuffer(8);
new Uint8Array(backing).set([0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0xFF]);
var u16 = new Uint16Array(2);
u16[0] = 0x0201;
u16[1] = 0xFFFE;
var node = new Buffer(3);
node[0] = 0x41; node[1] = 0x00; node[2] = 0x42;
var plain = Uint8Array.allocPlain(2);
plain[0] = 0xAB; plain[1] = 0xCD;
[
    ['a Uint8Array', new Uint8Array([0, 1, 0x7F, 0x80, 0xFF]), [0, 1, 0x7F, 0x80, 0xFF]],
    ['an empty Uint8Array', new Uint8Array(0), []],
    ['an ArrayBuffer', backing, [0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0xFF]],
    ['a Uint8Array on part of a buffer', new Uint8Array(backing, 2, 3), [0x22, 0x33, 0x44]],
    ['a subarray', new Uint8Array(backing).subarray(5), [0x55, 0x66, 0xFF]],
    ['a DataView with an offset', new DataView(backing, 1, 2), [0x11, 0x22]],
    ['a DataView at the end', new DataView(backing, 7), [0xFF]],
    ['an empty DataView', new DataView(backing, 8), []],
    ['a Uint16Array (memory order)', u16, [0x01, 0x02, 0xFE, 0xFF]],
    ['an Int8Array', new Int8Array([-1, -128, 127]), [0xFF, 0x80, 0x7F]],
    ['a Float32Array', new Float32Array([1]), [0x00, 0x00, 0x80, 0x3F]],
    ['a Node Buffer', node, [0x41, 0x00, 0x42]],
    ['a plain buffer', plain, [0xAB, 0xCD]],
].forEach(function (c) {
    checkEq(T.valueBytes(c[1]), c[2], 'kx4ValueBytes of ' + c[0]);
    checkEq(T.valueBytes({content: c[1]}, 'Test.field', true), c[2], 'kx4FieldBytes of ' + c[0]);
    checkEq(T.bufferBytes(c[1]), c[2], 'kx4BufferBytes of ' + c[0]);
});

// The bytes are the buffer's as they are at the call.
var live = new Uint8Array([1, 2, 3]);
live[1] = 9;
checkEq(T.valueBytes(live), [1, 9, 3], 'a changed buffer gives its bytes of the moment');

// No other value is a buffer for kx4BufferBytes.
['abc', '', 5, true, null, undefined, {}, [1, 2], {length: 2, 0: 1, 1: 2}, new String('x')].forEach(function (v) {
    checkEq(T.bufferBytes(v), null, 'kx4BufferBytes of ' + show(v) + ' is null');
});

// Strings and objects with text of their own keep what they gave before.
function codesOf(s) { return codes(s); }
[
    ['a string', 'A\x00\xFF', [0x41, 0, 0xFF]],
    ['an array', [1, 2, 3], codesOf('1,2,3')],
    ['a String object', new String('xy'), codesOf('xy')],
    ['an object with toString', {toString: function () { return 'mine'; }}, codesOf('mine')],
    ['a number', 42, codesOf('42')],
    ['null', null, codesOf('null')],
    ['a Date', new Date(0), codesOf(String(new Date(0)))],
].forEach(function (c) {
    checkEq(T.valueBytes(c[1]), c[2], 'kx4ValueBytes of ' + c[0]);
});

// An object whose text is only its name is never sent as data.
[
    ['a plain object', {}, '[object Object]'],
    ['Math', Math, '[object Math]'],
    ['arguments', (function () { return arguments; })(1), '[object Arguments]'],
    ['an object whose toString gives a name', {toString: function () { return '[object Thing]'; }}, '[object Thing]'],
].forEach(function (c) {
    checkThrows(function () { T.valueBytes(c[1]); },
                'bytes expected, not ' + c[2] + ' (give a string, an ArrayBuffer or a typed array)',
                'kx4ValueBytes of ' + c[0] + ' without a function name');
    checkThrows(function () { T.valueBytes(c[1], 'Test.send'); },
                'Test.send: ' + c[2] + ' is not bytes (give a string, an ArrayBuffer or a typed array)',
                'kx4ValueBytesFor of ' + c[0]);
    checkThrows(function () { T.valueBytes({content: c[1]}, 'Test.write', true); },
                'Test.write: ' + c[2] + ' is not bytes (give a string, an ArrayBuffer or a typed array)',
                'kx4FieldBytesFor of ' + c[0]);
});
// The error names the line of the call.
try { T.valueBytes({}); } catch (e) { checkEq(e.fileName && e.lineNumber > 0, true, 'the error has a place'); }

done();
