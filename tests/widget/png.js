// Widget.loadImage and Widget.loadIcon on PNG files of every kind made by
// lib.js: the pixel layout, the premultiply rule (v * a) >> 8, and bad
// files failing quietly. Run after lib/check.js and lib.js.

// A 3 x 2 image: its pixels as [r, g, b, a] by (x, y).
var rgba = [[[255, 128, 0, 128], [10, 20, 30, 0], [1, 2, 3, 255]],
            [[200, 100, 50, 255], [255, 255, 255, 1], [90, 60, 30, 254]]];
function at(x, y) { return rgba[y][x]; }
function premultiplied(p) {
    var a = p[3];
    var f = function (v) { return a == 255 ? v : (v * a) >> 8; };
    return [f(p[2]), f(p[1]), f(p[0]), a];
}

// [what, png, expected [b, g, r, a] by (x, y)]
var cases = [
    ['RGBA 8-bit', makePng(3, 2, {colorType: 6}, at), function (x, y) { return premultiplied(at(x, y)); }],
    ['RGB 8-bit', makePng(3, 2, {colorType: 2}, function (x, y) { return at(x, y).slice(0, 3); }),
     function (x, y) { var p = at(x, y); return [p[2], p[1], p[0], 255]; }],
    ['RGBA 16-bit', makePng(3, 2, {colorType: 6, depth: 16}, function (x, y) {
        return at(x, y).map(function (v) { return (v << 8) | (v ^ 0x5A); }); }), function (x, y) { return premultiplied(at(x, y)); }],
    ['RGB 16-bit', makePng(3, 2, {colorType: 2, depth: 16}, function (x, y) {
        return at(x, y).slice(0, 3).map(function (v) { return (v << 8) | 0xFF; }); }),
     function (x, y) { var p = at(x, y); return [p[2], p[1], p[0], 255]; }],
    ['palette with tRNS', makePng(3, 2, {colorType: 3, plte: '\xFF\x80\x00\x0A\x14\x1E\x01\x02\x03',
                                         trns: '\x80\x00'}, function (x, y) { return [(x + y) % 3]; }),
     function (x, y) { return premultiplied([[255, 128, 0, 128], [10, 20, 30, 0], [1, 2, 3, 255]][(x + y) % 3]); }],
    ['palette 2-bit without tRNS', makePng(3, 2, {colorType: 3, depth: 2, plte: '\xFF\x00\x00\x00\xFF\x00\x00\x00\xFF'},
                                           function (x, y) { return [(x + y) % 3]; }),
     function (x, y) { return [[0, 0, 255, 255], [0, 255, 0, 255], [255, 0, 0, 255]][(x + y) % 3]; }],
    ['grey 8-bit', makePng(3, 2, {colorType: 0}, function (x, y) { return [x * 100 + y]; }),
     function (x, y) { var g = x * 100 + y; return [g, g, g, 255]; }],
    ['grey 1-bit', makePng(3, 2, {colorType: 0, depth: 1}, function (x, y) { return [(x + y) & 1]; }),
     function (x, y) { var g = (x + y) & 1 ? 255 : 0; return [g, g, g, 255]; }],
    ['grey with alpha', makePng(3, 2, {colorType: 4}, function (x, y) { return [200, x * 100 + y]; }),
     function (x, y) { var a = x * 100 + y, g = (200 * a) >> 8; return [g, g, g, a]; }],
    ['interlaced RGBA', makePng(3, 2, {colorType: 6, interlace: true}, at), function (x, y) { return premultiplied(at(x, y)); }],
    // Colour keys: the pixels of the key colour become transparent.
    ['RGB with tRNS', makePng(3, 2, {colorType: 2, trns: '\x00\x0A\x00\x14\x00\x1E'}, function (x, y) {
        return at(x, y).slice(0, 3); }),
     function (x, y) { var p = at(x, y); return p[0] == 10 && p[1] == 20 ? [0, 0, 0, 0] : [p[2], p[1], p[0], 255]; }],
    ['grey with tRNS', makePng(3, 2, {colorType: 0, trns: '\x00\x64'}, function (x, y) { return [x * 100 + y]; }),
     function (x, y) { var g = x * 100 + y; return g == 100 ? [0, 0, 0, 0] : [g, g, g, 255]; }],
    ['grey 16-bit', makePng(3, 2, {colorType: 0, depth: 16}, function (x, y) { return [((x * 100 + y) << 8) | 0x33]; }),
     function (x, y) { var g = x * 100 + y; return [g, g, g, 255]; }],
    ['grey with alpha 16-bit', makePng(3, 2, {colorType: 4, depth: 16}, function (x, y) {
        return [(200 << 8) | 7, ((x * 100 + y) << 8) | 9]; }),
     function (x, y) { var a = x * 100 + y, g = (200 * a) >> 8; return [g, g, g, a]; }],
    ['interlaced palette 4-bit with tRNS', makePng(3, 2, {colorType: 3, depth: 4, interlace: true,
                                                         plte: '\xFF\x80\x00\x0A\x14\x1E\x01\x02\x03',
                                                         trns: '\x80\x00'}, function (x, y) { return [(x + y) % 3]; }),
     function (x, y) { return premultiplied([[255, 128, 0, 128], [10, 20, 30, 0], [1, 2, 3, 255]][(x + y) % 3]); }],
    ['interlaced grey 2-bit', makePng(3, 2, {colorType: 0, depth: 2, interlace: true}, function (x, y) { return [(x + y) & 3]; }),
     function (x, y) { var g = ((x + y) & 3) * 85; return [g, g, g, 255]; }],
];
cases.forEach(function (c) {
    var img = checkNoThrow(function () { return Widget.loadImage(c[1]); }, c[0] + ' loads');
    if (!img) return;
    checkEq([img.imageWidth, img.imageHeight, img.imageContent.length], [3, 2, 24], c[0] + ': size');
    var got = [], want = [];
    for (var y = 0; y < 2; y++) for (var x = 0; x < 3; x++) { got.push(pixelOf(img, x, y)); want.push(c[2](x, y)); }
    checkEq(got, want, c[0] + ': pixels');
});

// The worked example: red 255, green 128, blue 0, alpha 128 gives 0, 64, 127, 128.
checkEq(pixelOf(Widget.loadImage(cases[0][1]), 0, 0), [0, 64, 127, 128], 'the premultiply rule is a shift, not a division');

// A larger interlaced image decodes like the same image stored plainly.
(function () {
    var f = function (x, y) { return [x * 9 & 255, y * 7 & 255, (x ^ y) & 255, (x + y) * 5 & 255]; };
    var a = Widget.loadImage(makePng(37, 23, {colorType: 6}, f));
    var b = Widget.loadImage(makePng(37, 23, {colorType: 6, interlace: true}, f));
    checkEq(a.imageContent == b.imageContent && a.imageContent.length == 37 * 23 * 4, true, 'interlaced 37x23 equals plain');
})();

// Result objects: enumerable, read-only.
(function () {
    var img = Widget.loadImage(cases[0][1]);
    checkEq(Object.keys(img), ['imageWidth', 'imageHeight', 'imageContent'], 'loadImage result properties');
    img.imageWidth = 99;
    checkEq(img.imageWidth, 3, 'read-only');
    var ic = Widget.loadIcon(cases[0][1]);
    checkEq(Object.keys(ic), ['iconWidth', 'iconHeight', 'hIcon'], 'loadIcon result properties');
    checkEq([ic.iconWidth, ic.iconHeight], [3, 2], 'icon size');
    check(ic.hIcon != 0, 'icon handle');
})();

// A file's bytes in a buffer load as they do in a string; a view gives only
// the bytes it covers.
(function () {
    var file = cases[0][1];
    var padded = new Uint8Array(file.length + 4);
    for (var i = 0; i < file.length; i++) padded[i + 2] = file.charCodeAt(i);
    var fromString = Widget.loadImage(file);
    [
        ['a Uint8Array', padded.subarray(2, 2 + file.length)],
        ['an ArrayBuffer', padded.buffer.slice(2, 2 + file.length)],
        ['a DataView with an offset', new DataView(padded.buffer, 2, file.length)],
    ].forEach(function (c) {
        var img = Widget.loadImage(c[1]);
        checkEq([img.imageWidth, img.imageHeight, img.imageContent === fromString.imageContent], [3, 2, true],
                'loadImage of ' + c[0]);
        checkEq(Widget.loadIcon(c[1]).iconWidth, 3, 'loadIcon of ' + c[0]);
    });
    checkThrows(function () { Widget.loadImage({}); },
                'Widget.loadImage: [object Object] is not bytes (give a string, an ArrayBuffer or a typed array)',
                'loadImage of a plain object');
})();

// Bad files: every one fails, none crashes.
(function () {
    var good = cases[0][1];
    var idat = good.indexOf('IDAT');
    var bad = [['empty', ''], ['7 bytes of signature', good.substr(0, 7)], ['signature only', good.substr(0, 8)],
               ['not a PNG', 'GIF89a' + good.substr(6)], ['text', 'hello world, this is not an image']];
    for (var n = 9; n < good.length; n += 7) bad.push(['truncated at ' + n, good.substr(0, n)]);
    var flip = function (s, i) { return s.substr(0, i) + String.fromCharCode(s.charCodeAt(i) ^ 0x55) + s.substr(i + 1); };
    bad.push(['IHDR CRC wrong', flip(good, 29)]);
    bad.push(['IDAT data corrupt', flip(good, idat + 6)]);
    bad.push(['bit depth 3', good.substr(0, 24) + '\x03' + good.substr(25)]);
    // Headers whose pixel buffer would not fit: refused before decoding.
    var huge = function (w, h) {
        return '\x89PNG\r\n\x1a\n' + chunk('IHDR', be32(w) + be32(h) + '\x08\x06\x00\x00\x00') + good.substr(33);
    };
    bad.push(['zero width', huge(0, 2)]);
    bad.forEach(function (b) {
        checkThrows(function () { Widget.loadImage(b[1]); }, null, 'loadImage refuses ' + b[0]);
        checkThrows(function () { Widget.loadIcon(b[1]); }, null, 'loadIcon refuses ' + b[0]);
    });
    checkEq(Widget.loadImage(good).imageWidth, 3, 'a good file still loads after the bad ones');

    // A 64 KiB file declaring 46340 x 11585 pixels (2 GiB) leaves memory as
    // it was (it once left 2.6 GB behind, after 13 s).
    var bomb = huge(46340, 11585).substr(0, 33) + be32(65536) + 'IDAT' + new Array(65537).join('\x00') + be32(0);
    var before = Probe.memory(), t0 = Date.now();
    checkThrows(function () { Widget.loadImage(bomb); }, /too large/, 'the 64 KiB bomb is refused');
    check(Probe.memory() - before < (16 << 20) && Date.now() - t0 < 2000,
          'at once, memory as it was: ' + ((Probe.memory() - before) >> 10) + ' KiB more, ' + (Date.now() - t0) + ' ms');

    // A small file declaring a huge image is refused by its header, before
    // any decoding, with what was too large: what loadImage returns must fit
    // the script heap (4 characters a pixel), and an icon is at most
    // 256 x 256. (46340 x 11585 once took 13 s and 4.5 GB to fail.)
    var image = 'Widget.loadImage: ', icon = 'Widget.loadIcon: ';
    [[46340, 11585, image + '46340 x 11585 pixels is too large (at most 4194304 pixels)',
      icon + '46340 x 11585 pixels is too large (an icon is at most 256 x 256)'],
     [65536, 65536, image + '65536 x 65536 pixels is too large (at most 4194304 pixels)',
      icon + '65536 x 65536 pixels is too large (an icon is at most 256 x 256)'],
     [2049, 2048, image + '2049 x 2048 pixels is too large (at most 4194304 pixels)',
      icon + '2049 x 2048 pixels is too large (an icon is at most 256 x 256)'],
     [4194305, 1, image + '4194305 x 1 pixels is too large (at most 4194304 pixels)',
      icon + '4194305 x 1 pixels is too large (an icon is at most 256 x 256)'],
     [2048, 2048, null, icon + '2048 x 2048 pixels is too large (an icon is at most 256 x 256)'],
     [257, 1, null, icon + '257 x 1 pixels is too large (an icon is at most 256 x 256)'],
     [1, 257, null, icon + '1 x 257 pixels is too large (an icon is at most 256 x 256)'],
     [256, 256, null, null]].forEach(function (c) {
        var png = huge(c[0], c[1]), what = c[0] + ' x ' + c[1];
        [[Widget.loadImage, c[2]], [Widget.loadIcon, c[3]]].forEach(function (l) {
            var message = null;
            try { l[0](png); } catch (e) { message = e.message; }
            // Within the limit the file fails as the broken file it is, not for its size.
            if (l[1]) checkEq(message, l[1], what + ': refused for its size');
            else check(message !== null && !/too large/.test(message), what + ' is within the limit: ' + message);
        });
    });
})();

done();
