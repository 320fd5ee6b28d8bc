// The port listing benchmark, run by bench/serial_list_run.sh on the ports
// the Serial.list tests map: KX4_LIST_N calls of Serial.list(), each timed
// alone, after a first call timed apart (it loads SetupAPI); then the
// growth of the private bytes over as many calls again.
if (!System.loadModule('kx4com.dll')) throw new Error('kx4com.dll not loaded');
if (!System.loadModule(envp.KX4_SERIAL_CLOCK)) throw new Error('clock module not loaded');

var n = +(envp.KX4_LIST_N || 1000), us = [];
var t0 = SerialClock.now();
var ports = Serial.list();
var first = (SerialClock.now() - t0) * 1e3;
ports.forEach(function (p) {
    System.print('kx4 ' + p.name + (p.friendlyName ? ' | ' + p.friendlyName : '') +
                 (p.hardwareId ? ' | ' + p.hardwareId : ''));
});
for (var i = 0; i < n; i++) {
    var s = SerialClock.now();
    Serial.list();
    us.push((SerialClock.now() - s) * 1e3);
}
// Memory over as many calls again, once the timing's own arrays are made.
System.gc();
var kb0 = SerialClock.privateKb();
for (i = 0; i < n; i++) Serial.list();
System.gc();
var kb1 = SerialClock.privateKb();
var mean = us.reduce(function (a, b) { return a + b; }, 0) / n;
us.sort(function (a, b) { return a - b; });
System.print('kx4 first call ' + first.toFixed(0) + ' us; ' + n + ' calls: median ' + us[n >> 1].toFixed(0) +
             ' us, mean ' + mean.toFixed(0) + ' us, min ' + us[0].toFixed(0) + ' us, p90 ' +
             us[Math.floor(n * 9 / 10)].toFixed(0) + ' us; private bytes ' + (kb1 - kb0 >= 0 ? '+' : '') +
             (kb1 - kb0).toFixed(0) + ' KiB over ' + n + ' more (after System.gc())');
System.exit(0);
