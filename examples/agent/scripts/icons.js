// The agent's pictures, drawn at run time: a disc in the colour of a
// level, as a PNG file's bytes. The tray icon (Widget.loadIcon) and the
// toasts' images (files kx4notify shows) are made from them, so the
// package carries no image files.

var Icons = {
    COLOURS: {ok: [0x2e, 0x9e, 0x44], warning: [0xe8, 0xa3, 0x17], alarm: [0xd3, 0x3a, 0x2c], unknown: [0x8a, 0x8a, 0x8a]},

    // The level a power state shows.
    level: function (power, link) {
        if (link == 'lost') return 'unknown';
        return {online: 'ok', 'on battery': 'warning', 'battery low': 'alarm'}[power] || 'unknown';
    },

    crcTable: (function () {
        var table = [];
        for (var n = 0; n < 256; n++) {
            var c = n;
            for (var k = 0; k < 8; k++) c = c & 1 ? 0xEDB88320 ^ (c >>> 1) : c >>> 1;
            table[n] = c >>> 0;
        }
        return table;
    })(),

    crc32: function (bytes) {
        var c = 0xFFFFFFFF;
        for (var i = 0; i < bytes.length; i++) c = Icons.crcTable[(c ^ bytes.charCodeAt(i)) & 0xFF] ^ (c >>> 8);
        return (c ^ 0xFFFFFFFF) >>> 0;
    },

    u32: function (n) {
        return String.fromCharCode(n >>> 24 & 255, n >>> 16 & 255, n >>> 8 & 255, n & 255);
    },

    chunk: function (type, data) {
        return Icons.u32(data.length) + type + data + Icons.u32(Icons.crc32(type + data));
    },

    // A size x size RGBA PNG of a disc with a soft edge and a lighter top.
    png: function (level, size) {
        var rgb = Icons.COLOURS[level], rows = [], r = size / 2 - 1, c = size / 2;
        for (var y = 0; y < size; y++) {
            var row = ['\0'];                       // filter type 0 for each row
            for (var x = 0; x < size; x++) {
                var d = Math.sqrt((x + 0.5 - c) * (x + 0.5 - c) + (y + 0.5 - c) * (y + 0.5 - c));
                var alpha = Math.max(0, Math.min(1, r - d + 0.5));
                var light = 1 + 0.35 * Math.max(0, 1 - (y + 0.5) / c) * (d < r - 1 ? 1 : 0);
                row.push(String.fromCharCode(Math.min(255, Math.round(rgb[0] * light)),
                                             Math.min(255, Math.round(rgb[1] * light)),
                                             Math.min(255, Math.round(rgb[2] * light)),
                                             Math.round(alpha * 255)));
            }
            rows.push(row.join(''));
        }
        var header = Icons.u32(size) + Icons.u32(size) + '\x08\x06\x00\x00\x00';   // 8-bit RGBA
        return '\x89PNG\r\n\x1a\n' + Icons.chunk('IHDR', header) + Icons.chunk('IDAT', File.compress(rows.join(''))) +
               Icons.chunk('IEND', '');
    },

    // images\<level>.png beside the executable, for the toasts; written
    // when missing. Returns the folder.
    writeImages: function (folder) {
        var dir = folder + 'images\\';
        if (!File.status(folder + 'images')) File.createDir(folder + 'images');
        for (var level in Icons.COLOURS) {
            var path = dir + level + '.png';
            if (File.status(path)) continue;
            var f = new File(path, 'wb');
            f.write(Icons.png(level, 64));
            f.close();
        }
        return dir;
    }
};
