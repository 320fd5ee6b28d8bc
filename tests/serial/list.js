// Serial.list() against the COM ports of a wine prefix. run_ports.py maps
// them (and makes their devices), and passes what the list must be:
//   KX4_PORTS_EXPECTED  the expected list, as JSON
//   KX4_UPS_PORT        a listed port with the simulated UPS on it (optional)
//   KX4_PORTS_OPEN      listed ports that must open by their listed name,
//                       comma-separated (optional)
// Run after lib/check.js.

var expected = JSON.parse(envp.KX4_PORTS_EXPECTED);

check(System.loadModule('kx4com.dll'), 'kx4com.dll loads');
checkEq([typeof Serial.list, Serial.list.length], ['function', 0], 'Serial.list is a static of arity 0');

var ports = Serial.list();
check(ports instanceof Array, 'an array');
checkEq(ports, expected, 'the ports, in order of their numbers');

// Each entry is a result: its properties enumerable and read-only.
ports.forEach(function (p) {
    Object.keys(p).forEach(function (key) {
        var d = Object.getOwnPropertyDescriptor(p, key);
        checkEq([d.enumerable, d.writable], [true, false], p.name + '.' + key + ' is enumerable and read-only');
    });
});

// Every call looks again and gives a list of its own; arguments and `this`
// do not matter.
var again = Serial.list('COM1', {ports: 1});
check(again !== ports, 'a new array each call');
checkEq(again, expected, 'the same ports again, arguments ignored');
checkEq(Serial.list.call(null), expected, 'called without Serial as this');

// While one thread lists, the others go on (the heap is free meanwhile).
var fromThread;
System.createThread('fromThread = Serial.list();');
for (var i = 0; i < 500 && fromThread === undefined; i++) System.sleep(10);
checkEq(fromThread, expected, 'listed on a script thread');

// A listed name is what open takes, from COM10 up too (Windows opens
// those only as \\.\COM10; open adds that to a bare name).
(envp.KX4_PORTS_OPEN ? envp.KX4_PORTS_OPEN.split(',') : []).forEach(function (name) {
    var port = new Serial();
    check(ports.some(function (p) { return p.name == name; }) && port.open({port: name}), name + ' is listed and opens');
    port.close();
    var device = new Serial();
    check(device.open({port: '\\\\.\\' + name}), 'and so does \\\\.\\' + name);
    device.close();
});

if (envp.KX4_UPS_PORT) {
    var listed = ports.filter(function (p) { return p.name == envp.KX4_UPS_PORT; })[0];
    var port = new Serial();
    if (check(listed && port.open({port: listed.name}), 'the listed port opens')) {
        port.write({content: 'Q'});
        checkEq(port.read({count: 16}).length, 16, 'and the UPS on it answers');
        port.close();
    }
}

done();
