// File.write, File.compress and File.uncompress take bytes as a string or
// as a buffer (ArrayBuffer, typed array, DataView: exactly the bytes it
// covers); an object whose text is only its name is refused, never written.

var path = (envp.TEMP || '.') + '\\kx4-file-bytes-' + System.getPID() + '.bin';

function written(content) {
    var f = new File(path, 'wb');
    var n = f.write(content);
    f.close();
    f = new File(path, 'rb');
    var back = f.read();
    f.close();
    return [n, back];
}

var backing = new ArrayBuffer(6);
new Uint8Array(backing).set([0x00, 0x41, 0x42, 0x00, 0xFF, 0x0A]);
[
    ['a Uint8Array', new Uint8Array([0x4B, 0x00, 0xFF, 0x80]), 'K\x00\xFF\x80'],
    ['an ArrayBuffer', backing, '\x00AB\x00\xFF\n'],
    ['a Uint8Array on part of a buffer', new Uint8Array(backing, 1, 2), 'AB'],
    ['a DataView with an offset', new DataView(backing, 3, 2), '\x00\xFF'],
    ['an empty view', new Uint8Array(backing, 6), ''],
    ['a Uint16Array', new Uint16Array([0x4241]), 'AB'],
    ['a string', 'A\x00\xFF', 'A\x00\xFF'],
    ['an array (its text)', [1, 2], '1,2'],
].forEach(function (c) {
    checkEq(written(c[1]), [c[2].length, c[2]], 'File.write of ' + c[0]);
});

var f = new File(path, 'wb');
checkThrows(function () { f.write({}); },
            'File.write: [object Object] is not bytes (give a string, an ArrayBuffer or a typed array)',
            'File.write of a plain object');
checkEq(f.pos, 0, 'nothing was written');
f.close();

// compress and uncompress: a buffer is compressed as its bytes.
var raw = new Uint8Array(300);
for (var i = 0; i < raw.length; i++) raw[i] = i & 0xFF;
var rawText = '';
for (i = 0; i < raw.length; i++) rawText += String.fromCharCode(raw[i]);
var packed = File.compress(raw);
checkEq(packed, File.compress(rawText), 'File.compress of a Uint8Array is that of its bytes');
var packedBytes = new Uint8Array(packed.length);
for (i = 0; i < packed.length; i++) packedBytes[i] = packed.charCodeAt(i);
checkEq(File.uncompress(packedBytes, 300), rawText, 'File.uncompress of a Uint8Array');
checkEq(File.uncompress(packedBytes.buffer, 300), rawText, 'File.uncompress of an ArrayBuffer');
checkThrows(function () { File.compress({}); },
            'File.compress: [object Object] is not bytes (give a string, an ArrayBuffer or a typed array)',
            'File.compress of a plain object');
checkThrows(function () { File.uncompress(Math, 10); },
            'File.uncompress: [object Math] is not bytes (give a string, an ArrayBuffer or a typed array)',
            'File.uncompress of Math');

File.remove(path);
done();
