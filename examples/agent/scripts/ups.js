// The UPS on a serial port: one status query a second.
//
// The protocol (docs/serial.md): the byte 'Q' asks for the status; the
// UPS answers a 16-byte frame, FF 00, charge %, load %, input and output
// voltage in tenths (two bytes each, high first), temperature, flags
// (bit 0 on battery, bit 1 battery low), runtime in minutes (two bytes),
// line frequency, a battery code, a checksum (the sum of bytes 1 to 13)
// and 0D.
//
// Three queries in a row without a valid answer mean the link is lost:
// the port is closed and opened again at every later poll, because a
// USB serial adapter that was pulled out comes back as a new device.

var Ups = {
    POLL_MS: 1000,
    MISSES_FOR_LOST: 3,

    // A reading from a frame, or null when the frame is not valid.
    decode: function (frame) {
        if (frame.length != 16 || frame.charCodeAt(0) != 0xFF || frame.charCodeAt(1) != 0x00 ||
            frame.charCodeAt(15) != 0x0D) return null;
        var sum = 0;
        for (var i = 1; i <= 13; i++) sum += frame.charCodeAt(i);
        if ((sum & 0xFF) != frame.charCodeAt(14)) return null;
        function byteAt(i) { return frame.charCodeAt(i); }
        function wordAt(i) { return frame.charCodeAt(i) * 256 + frame.charCodeAt(i + 1); }
        var flags = byteAt(9);
        return {
            charge: byteAt(2), load: byteAt(3), input: wordAt(4) / 10, output: wordAt(6) / 10,
            temperature: byteAt(8), flags: flags, onBattery: !!(flags & 1), batteryLow: !!(flags & 2),
            runtime: wordAt(10), frequency: byteAt(12)
        };
    },

    describe: function (r) {
        return (r.onBattery ? 'on battery' : 'on line') + ', charge ' + r.charge + ' %, load ' + r.load +
               ' %, input ' + r.input.toFixed(1) + ' V, runtime ' + r.runtime + ' min';
    },

    open: function (name) {
        var port = new Serial();
        return port.open({port: name, baudRate: 2400}) ? port : null;
    },

    // One exchange: the reading, or null.
    query: function (port) {
        if (port.write({content: 'Q'}) != 1) return null;
        return Ups.decode(port.read({count: 16}));
    },

    // The computer goes to sleep (or wakes up): Agent.systemEvent.
    suspend: function (sleeping) {
        Agent.update(function (s) {
            s.ups.suspended = sleeping;
            if (!sleeping) s.ups.reopen = true;
        });
    },

    // The poller thread.
    run: function () {
        var name = Agent.settings.upsPort, port = null, misses = 0, link = 'unknown';
        Agent.update(function (s) { s.ups.port = name; });
        while (!Agent.stopping) {
            var started = Date.now();
            // Asleep, the port is closed and nobody asks; on waking it is
            // opened anew, since the driver may have lost it meanwhile.
            var pause = Agent.update(function (s) {
                var reopen = s.ups.reopen;
                s.ups.reopen = false;
                if (s.ups.suspended) s.ups.link = 'suspended';
                return {sleeping: s.ups.suspended, reopen: reopen};
            });
            if ((pause.sleeping || pause.reopen) && port) {
                port.close();
                port = null;
            }
            if (pause.sleeping) {
                link = 'suspended';
                misses = 0;
                Agent.sleep(Ups.POLL_MS);
                continue;
            }
            if (!port) port = Ups.open(name);
            var reading = port && Ups.query(port);
            if (reading) {
                misses = 0;
                if (link != 'ok')
                    Agent.event('ups', ({lost: 'communication restored on ', suspended: 'UPS answering again on '}[link] ||
                                        'UPS answering on ') + name + ': ' + Ups.describe(reading));
                link = 'ok';
                Agent.update(function (s) { s.ups.link = 'ok'; s.ups.reading = reading; s.ups.at = Date.now(); });
                Agent.measure('ups_readings', [reading.charge, reading.load, reading.input, reading.output,
                                               reading.runtime, reading.flags]);
            } else if (++misses >= Ups.MISSES_FOR_LOST) {
                if (link != 'lost')
                    Agent.event('ups', 'communication lost with the UPS on ' + name + ' (' + misses +
                                ' queries unanswered)', 'alarm');
                link = 'lost';
                Agent.update(function (s) { s.ups.link = 'lost'; });
                if (port) port.close();
                port = null;
            }
            Power.observe(reading, Date.now());
            Agent.sleep(started + Ups.POLL_MS - Date.now());
        }
        if (port) port.close();
    }
};
