// TextEncoder, TextDecoder, atob and btoa as scripts see them: every plane
// of Unicode round-trips through UTF-8, invalid input is replaced or
// refused, byte strings (what File.read gives) decode like buffers, and the
// globals are there on every script thread.

function bytes(list) { return new Uint8Array(list); }
function listOf(view) { return Array.prototype.slice.call(view); }

var encoder = new TextEncoder();
var decoder = new TextDecoder();
var strict = new TextDecoder('utf-8', {fatal: true});

// ---- Round trips: each plane whole, its code points as surrogate pairs
// beyond the first, and the length UTF-8 gives each range.
for (var plane = 0; plane <= 16; plane++) {
    var chars = [], expectedLength = 0;
    for (var c = plane * 0x10000; c < (plane + 1) * 0x10000; c++) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        chars.push(String.fromCodePoint(c));
        expectedLength += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    }
    var text = chars.join('');
    var encoded = encoder.encode(text);
    checkEq(encoded.length, expectedLength, 'plane ' + plane + ': UTF-8 length');
    check(strict.decode(encoded) === text, 'plane ' + plane + ': decodes back');
}

// ---- Known bytes, both ways.
[
    ['ASCII with a NUL', 'a\u0000b', [0x61, 0x00, 0x62]],
    ['Latin-1', '\u00e9', [0xC3, 0xA9]],
    ['the euro sign', '\u20ac', [0xE2, 0x82, 0xAC]],
    ['an emoji (a surrogate pair)', '\ud83d\ude00', [0xF0, 0x9F, 0x98, 0x80]],
    ['the last code point', '\udbff\udfff', [0xF4, 0x8F, 0xBF, 0xBF]],
    ['nothing', '', []],
].forEach(function (c) {
    var got = encoder.encode(c[1]);
    check(got instanceof Uint8Array, 'encode of ' + c[0] + ' gives a Uint8Array');
    checkEq(listOf(got), c[2], 'encode of ' + c[0]);
    checkEq(decoder.decode(bytes(c[2])), c[1], 'decode of ' + c[0]);
});

// Lone surrogates cannot be encoded: each becomes U+FFFD, as in browsers.
[
    ['a lone high half', '\ud800', [0xEF, 0xBF, 0xBD]],
    ['a lone low half between letters', 'a\udc00b', [0x61, 0xEF, 0xBF, 0xBD, 0x62]],
    ['halves in the wrong order', '\udc00\ud800', [0xEF, 0xBF, 0xBD, 0xEF, 0xBF, 0xBD]],
].forEach(function (c) { checkEq(listOf(encoder.encode(c[1])), c[2], 'encode of ' + c[0]); });
checkEq(listOf(encoder.encode()), [], 'encode() gives no bytes');
checkEq(listOf(encoder.encode(12)), [0x31, 0x32], 'encode takes the text of a number');

// ---- Invalid UTF-8: one U+FFFD per maximal invalid piece, or a TypeError
// from a fatal decoder.
[
    ['a lone continuation byte', [0x61, 0x80, 0x7A], 'a\ufffdz'],
    ['an overlong form', [0xC0, 0xAF], '\ufffd\ufffd'],
    ['an encoded surrogate', [0xED, 0xA0, 0x80], '\ufffd\ufffd\ufffd'],
    ['a code point past U+10FFFF', [0xF4, 0x90, 0x80, 0x80], '\ufffd\ufffd\ufffd\ufffd'],
    ['a sequence cut by ASCII', [0xE2, 0x82, 0x41], '\ufffdA'],
    ['a sequence cut by the end', [0x6F, 0x6B, 0xF0, 0x9F, 0x98], 'ok\ufffd'],
    ['a byte that starts nothing', [0xFF], '\ufffd'],
].forEach(function (c) {
    checkEq(decoder.decode(bytes(c[1])), c[2], 'decode of ' + c[0]);
    checkThrows(function () { strict.decode(bytes(c[1])); }, TypeError, 'fatal decode of ' + c[0]);
});

// ---- What decode takes: the bytes a view covers, a byte string, nothing.
var backing = new Uint8Array([0x78, 0xC3, 0xA9, 0x79]).buffer;
[
    ['an ArrayBuffer', backing, 'x\u00e9y'],
    ['a view on part of a buffer', new Uint8Array(backing, 1, 2), '\u00e9'],
    ['a DataView', new DataView(backing, 0, 3), 'x\u00e9'],
    ['a byte string (as File.read gives)', 'x\u00c3\u00a9y', 'x\u00e9y'],
    ['undefined', undefined, ''],
].forEach(function (c) { checkEq(decoder.decode(c[1]), c[2], 'decode of ' + c[0]); });
checkThrows(function () { decoder.decode('\u0100'); }, /above U\+00FF/, 'a string that is no byte string');
checkThrows(function () { decoder.decode({}); }, /give a Uint8Array/, 'decode of a plain object');
checkThrows(function () { decoder.decode(bytes([0x61]), {stream: true}); }, TypeError, 'streaming is refused');

// A leading BOM is dropped unless asked for; a BOM elsewhere is text.
checkEq(decoder.decode(bytes([0xEF, 0xBB, 0xBF, 0x61])), 'a', 'a leading BOM is dropped');
checkEq(new TextDecoder('utf-8', {ignoreBOM: true}).decode(bytes([0xEF, 0xBB, 0xBF, 0x61])), '\ufeffa',
        'ignoreBOM keeps it');
checkEq(decoder.decode(bytes([0x61, 0xEF, 0xBB, 0xBF])), 'a\ufeff', 'a BOM later is kept');

// ---- Construction: labels of UTF-8 only, the read-only attributes.
['utf-8', 'UTF8', ' unicode-1-1-utf-8 '].forEach(function (label) {
    checkEq(new TextDecoder(label).encoding, 'utf-8', 'label ' + JSON.stringify(label));
});
checkThrows(function () { new TextDecoder('latin1'); }, RangeError, 'an encoding other than UTF-8');
checkThrows(function () { TextDecoder(); }, TypeError, 'TextDecoder without new');
checkEq([strict.fatal, strict.ignoreBOM, decoder.fatal, encoder.encoding], [true, false, false, 'utf-8'],
        'fatal, ignoreBOM and encoding');

// ---- encodeInto: only whole characters, and how much of each side.
[
    ['all fits', 'a\u00e9', 4, {read: 2, written: 3}, [0x61, 0xC3, 0xA9, 0]],
    ['a pair that does not fit', 'a\ud83d\ude00', 3, {read: 1, written: 1}, [0x61, 0, 0]],
    ['a lone surrogate', '\ud800', 3, {read: 1, written: 3}, [0xEF, 0xBF, 0xBD]],
].forEach(function (c) {
    var into = new Uint8Array(c[2]);
    checkEq(encoder.encodeInto(c[1], into), c[3], 'encodeInto: ' + c[0]);
    checkEq(listOf(into), c[4], 'encodeInto: ' + c[0] + ', bytes');
});

// ---- btoa and atob, as browsers have them.
[
    ['', ''], ['f', 'Zg=='], ['fo', 'Zm8='], ['foo', 'Zm9v'], ['\u0000\u00ff\u00fe', 'AP/+'],
].forEach(function (c) {
    checkEq(btoa(c[0]), c[1], 'btoa of ' + JSON.stringify(c[0]));
    checkEq(atob(c[1]), c[0], 'atob of ' + c[1]);
});
var allBytes = '';
for (var b = 0; b < 256; b++) allBytes += String.fromCharCode(b);
checkEq(atob(btoa(allBytes)), allBytes, 'every byte round-trips');
checkEq(atob(' Zm9v\nYg '), 'foob', 'atob skips white space and missing padding');
checkThrows(function () { btoa('\u20ac'); }, /U\+20AC at 0 is above U\+00FF/, 'btoa of a character above U+00FF');
['Zg=', 'A', 'Zm9v-_', '\u0100AAA'].forEach(function (text) {
    checkThrows(function () { atob(text); }, 'atob: the text is not base64', 'atob of ' + JSON.stringify(text));
});
checkThrows(function () { btoa(); }, /btoa\(<data>\)/, 'btoa without an argument');
// UTF-8 text through base64, the way a web page expects it.
checkEq(decoder.decode(bytes(atob(btoa('\u00c3\u00a9')).split('').map(function (ch) { return ch.charCodeAt(0); }))),
        '\u00e9', 'UTF-8 bytes through btoa and atob');

// ---- A conversion that throws reaches the caller, and nothing is done.
[
    ['btoa', function (v) { btoa(v); }],
    ['atob', function (v) { atob(v); }],
    ['encode', function (v) { encoder.encode(v); }],
    ['a decoder\'s label', function (v) { new TextDecoder(v); }],
    ['%s of console.log', function (v) { console.log('%s', v); }],
    ['%d of console.error', function (v) { console.error('%d', v); }],
].forEach(function (c) {
    checkThrows(function () { c[1](thrower('from ' + c[0])); }, 'from ' + c[0], c[0] + ' with a throwing argument');
});

// ---- Values of every kind, to every text global: each call gives a value
// or throws an Error; the process never goes down.
var odd = [undefined, null, true, -0, NaN, 1e300, {}, [], [1, [2]], function f() {}, Symbol('s'),
           new Proxy({}, {get: function () { throw new Error('trap'); }}), new Proxy(new Uint8Array(2), {}),
           Object.create(null), new Uint8Array(new ArrayBuffer(8), 8), new Array(300).join('\u20ac')];
var calls = {
    btoa: function (v) { return btoa(v); },
    atob: function (v) { return atob(v); },
    encode: function (v) { return encoder.encode(v); },
    encodeInto: function (v) { return encoder.encodeInto(v, new Uint8Array(4)); },
    encodeInto_destination: function (v) { return encoder.encodeInto('x', v); },
    decode: function (v) { return decoder.decode(v); },
    decode_options: function (v) { return decoder.decode(bytes([0x61]), v); },
    decode_on_other_this: function (v) { return TextDecoder.prototype.decode.call(v, bytes([0x61])); },
    decoder_options: function (v) { return new TextDecoder('utf-8', v).fatal; },
    log: function (v) { return console.log('%s %d %i %f %j %o %O', v, v, v, v, v, v, v, v); },
};
var outcomes = 0;
Object.keys(calls).forEach(function (name) {
    odd.forEach(function (v, i) {
        try {
            calls[name](v);
            outcomes++;
        } catch (e) {
            if (e instanceof Error) outcomes++;
            else fail(name + ' of odd value ' + i, 'threw ' + show(e));
        }
    });
});
checkEq(outcomes, Object.keys(calls).length * odd.length, 'every odd call answered or threw an Error');

// ---- The globals: not enumerable, replaceable, the natives hidden, and
// there on a script thread too.
['console', 'TextEncoder', 'TextDecoder', 'atob', 'btoa'].forEach(function (name) {
    var d = Object.getOwnPropertyDescriptor(this, name);
    checkEq(d && [typeof d.value, d.enumerable, d.writable], [name == 'console' ? 'object' : 'function', false, true],
            name + ' is a writable, hidden global');
}, this);
checkEq(typeof kx4TextNatives, 'undefined', 'the natives behind them are not a global');
threadSaw = null;
System.createThread('threadSaw = [typeof console.log, new TextDecoder().decode(new TextEncoder().encode("\\u00e9")), atob("eA==")];');
check(waitFor(function () { return threadSaw !== null; }), 'the thread ran');
checkEq(threadSaw, ['function', '\u00e9', 'x'], 'a script thread has them');

done();
