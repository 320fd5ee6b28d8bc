// The bad-input sweep: every native of System, File, Serial and Widget called with a
// matrix of bad values, foreign `this` objects, re-entrant conversions and
// two threads on one object. Run by sweep.py, which starts kx4test.exe with
//   KX4_SWEEP_DIR    the scratch folder (Windows path); the only place the
//                    cases create, change or delete anything
//   KX4_SWEEP_CASES  "list" (print the case names), "a-b" / "i,j,k" (run
//                    those), or "cleanup" (delete the registry sandbox)
//   KX4_SWEEP_TAG    names this process's registry sandbox
// and tells crashes and hangs from the markers printed here:
//   @@case <i> <name>      (list mode)
//   @@begin <i>            before case i runs
//   @@end <i> ok           no wrong result
//   @@end <i> wrong <why>  the call acted or answered wrongly
// A case whose @@end never comes crashed or hung the process.

var SCRATCH = envp.KX4_SWEEP_DIR;
var SELECT = envp.KX4_SWEEP_CASES || 'list';
var HERE = this;

// Every native the harness itself needs, kept before any case can delete or
// replace one.
var N = {};
Object.getOwnPropertyNames(System).forEach(function (k) { N[k] = System[k]; });
var print = N.print;
var FILE_STATICS = {}, FILE_METHODS = {};
['compress', 'uncompress', 'status', 'remove', 'setTime', 'createDir', 'changeDir', 'openDir', 'removeDir',
 'getCurrentWorkingDir'].forEach(function (k) { FILE_STATICS[k] = File[k]; });
['open', 'close', 'read', 'write', 'seek', 'initAFS', 'extract'].forEach(function (k) {
    FILE_METHODS[k] = File.prototype[k];
});
var FileProto = File.prototype;

if (!SCRATCH) throw new Error('sweep.js: KX4_SWEEP_DIR is not set');
FILE_STATICS.changeDir(SCRATCH);
if (!N.loadModule('kx4com.dll')) throw new Error('sweep.js: kx4com.dll did not load');
var SERIAL_METHODS = {};
['open', 'set', 'close', 'read', 'write'].forEach(function (k) { SERIAL_METHODS[k] = Serial.prototype[k]; });
var SERIAL_LIST = Serial.list;
var SerialProto = Serial.prototype, SerialCtor = Serial;

function path(name) { return SCRATCH + '\\' + name; }

// ---- Files of the fixture --------------------------------------------------

var CONTENT = '0123456789';
// The registry sandbox of this process (batches run side by side): a value
// that must keep 'orig', and its name, which must never appear at the root.
var TAG = envp.KX4_SWEEP_TAG || 't';
var SANDBOX = {root: 'HKEY_CURRENT_USER', path: 'Software\\kx4sweep\\' + TAG, key: 'kx4sweep_' + TAG};

function writeFile(name, text) {
    var f = new File();
    FILE_METHODS.open.call(f, path(name), 'wb');
    FILE_METHODS.write.call(f, text);
    FILE_METHODS.close.call(f);
}

function readFile(name) {
    var f = new File();
    if (!FILE_METHODS.open.call(f, path(name), 'rb')) return null;
    var text = FILE_METHODS.read.call(f);
    FILE_METHODS.close.call(f);
    return text;
}

// ---- The bad values ----------------------------------------------------------

// How a native converts an argument or field: to text, to a number, to an
// object whose fields it reads, or not at all.
var STR = 'str', NUM = 'num', NONE = 'none';

// The value a conversion's script throws; a call must throw exactly this.
function Thrown() { this.message = 'thrown by a conversion'; }
var LONG = new Array(70001).join('x');

// values(cx, base): the matrix, as {name, v, str, num}: `str` and `num` say
// what converting v to text or to a number must do: 'own' throw this case's
// Thrown object, 'any' throw anything, null not throw. `base` is the valid
// value of the position, which side-effecting conversions return after
// their effect. Fresh objects per call: a case may close or change them.
function values(cx, base) {
    var out = [];
    function add(name, v, str, num) { out.push({name: name, v: v, str: str || null, num: num || null}); }
    var thrower = function () { throw cx.thrown; };
    add('undefined', undefined);
    add('null', null);
    add('true', true);
    [0, -1, -2, NaN, Infinity, 2147483647, -2147483648, 1e300].forEach(function (n) { add(String(n), n); });
    add('""', '');
    add('long', LONG);
    add('nul', 'a\u0000b');
    add('wide', '\u0151\u4e2d\ud800');
    add('{}', {});
    add('[]', []);
    add('[1,2]', [1, 2]);
    add('function', function () { return 1; });
    add('symbol', Symbol('s'), 'any', 'any');
    add('nullproto', Object.create(null), 'any', 'any');
    add('File', new File());
    add('Serial', new Serial());
    add('toString:throws', {toString: thrower, valueOf: thrower}, 'own', 'own');
    add('valueOf:throws', {valueOf: thrower}, null, 'own');
    add('getter:throws', new Proxy({}, {get: thrower}), 'own', 'own');
    // Side effects, then the valid value.
    cx.effects.forEach(function (e) {
        function run() { cx.effectRan = e[0]; e[1](); }
        add('effect:' + e[0], {
            valueOf: function () { run(); return base; },
            toString: function () { run(); return String(base); }
        });
    });
    return out;
}

// Side effects of a conversion, for a native working on cx.target (the
// fixture's File for natives that work on none); `again` calls the native
// once more. The same list for every row, so case names never depend on state.
function effects(cx, again) {
    var list = [];
    list.push(['close', function () { cx.close(); }]);
    list.push(['reopen', function () { cx.reopen(); }]);
    // The same native on the same object, once, from inside its own conversion.
    list.push(['reenter', function () {
        if (cx.reentered) return;
        cx.reentered = true;
        try { again(); } catch (e) { /* its own errors are not this case's */ }
    }]);
    list.push(['delete', function () {
        Object.getOwnPropertyNames(System).forEach(function (k) { delete System[k]; });
        delete File.prototype.read;
        delete File.prototype.close;
    }]);
    list.push(['gc', function () { N.gc(); }]);
    return list;
}

// ---- Fixtures ------------------------------------------------------------------

// A fresh context per case: an open File on f.bin holding CONTENT, an open
// Serial on a plain file standing in for a port (nothing else is available
// here; every call on it really reaches a handle), the registry sandbox.
function fixture(cx) {
    cx.thrown = new Thrown();
    writeFile('f.bin', CONTENT);
    // A port file per case: a handle a case leaks keeps its file busy.
    cx.port = 'port' + cx.index + '.bin';
    writeFile(cx.port, CONTENT);
    cx.file = new File(path('f.bin'), 'r+b');
    cx.serial = new Serial();
    cx.serialOpen = cx.serial.open({port: path(cx.port)});
    N.setRegistry({root: SANDBOX.root, path: SANDBOX.path, key: SANDBOX.key, value: 'orig'});
    N.delRegistry({root: 'HKEY_CURRENT_USER', path: '', key: SANDBOX.key});
}

// Undoes what a case may have changed in the process: deleted or replaced
// functions, the current folder, the locale, open objects.
function restore(cx) {
    if (typeof WIDGET != 'undefined') Object.keys(WIDGET).forEach(function (k) { Widget[k] = WIDGET[k]; });
    Object.keys(N).forEach(function (k) { System[k] = N[k]; });
    Object.keys(FILE_METHODS).forEach(function (k) { FileProto[k] = FILE_METHODS[k]; });
    Object.keys(SERIAL_METHODS).forEach(function (k) { SerialProto[k] = SERIAL_METHODS[k]; });
    HERE.Serial = SerialCtor;  // loadModule defines the class again
    FILE_STATICS.changeDir(SCRATCH);
    try { FILE_METHODS.close.call(cx.file); } catch (e) { /* checked by the case */ }
    try { SERIAL_METHODS.close.call(cx.serial); } catch (e) { /* likewise */ }
    cx.file = cx.serial = cx.target = null;
    N.gc();
    FILE_STATICS.remove(path(cx.port));
    N.delRegistry({root: 'HKEY_CURRENT_USER', path: '', key: SANDBOX.key});
}

// ---- The table -------------------------------------------------------------------
//
// One row per native:
//   name                  how cases are named
//   call(cx, self, args)  calls it; or `method` and `cls` for a method of File or
//                         Serial, which is also called on every foreign `this`
//   args                  [conversion, valid value or function(cx)] per argument;
//   record, fields        or: one request object, {field: [conversion, valid]},
//                         after `prefixArgs`
//   setup, cleanup(cx)    around the call
//   unchanged(cx)         for a call that must throw: a text when it acted anyway
//   whenClosed            the result on a closed object, due when a conversion
//                         closed the object in use
//   onlyThrowing          the native really acts (exit, shutdown, open): only
//                         values whose conversion throws
//   skip(v), thin, fieldFilter, recordValues
//                         values left out, each for its reason below
//   pathPrefix            prefix of text values of the `path` field
//   quick(args)           cheaper arguments where the action is not checked

function fileUnchanged(cx) {
    FILE_METHODS.close.call(cx.file);  // its buffered bytes count too
    var now = readFile('f.bin');
    return now === CONTENT ? null : 'f.bin now holds ' + JSON.stringify(String(now).slice(0, 40));
}

function registryUnchanged() {
    var v = N.getRegistry({root: SANDBOX.root, path: SANDBOX.path, key: SANDBOX.key, def: '<none>'});
    if (v !== 'orig') return 'the sandbox value is now ' + JSON.stringify(v);
    var root = N.getRegistry({root: 'HKEY_CURRENT_USER', path: '', key: SANDBOX.key, def: '<none>'});
    if (root !== '<none>') return 'a value was written at the root of HKCU';
    return null;
}

// The exec cases' command makes a folder named after the case. Unless the
// bad value is `wait` itself, a wrong action would have waited for it.
function execMarker(cx) { return 'exec_marker' + cx.index; }
function linkPath(cx) { return path('link' + cx.index + '.lnk'); }
function execUnchanged(cx) {
    var name = execMarker(cx);
    for (var i = 0; cx.pos === 2 && i < 20 && !FILE_STATICS.status(path(name)); i++) N.sleep(50);
    return FILE_STATICS.status(path(name)) ? 'it acted: ' + name + ' was made' : null;
}

// A `path` field only takes values that stay inside the sandbox: text (given
// pathPrefix), values whose conversion throws, and side effects (which
// return the valid path).
function sandboxedPath(field, val) {
    return field != 'path' || val.str || typeof val.v == 'string' || val.name.indexOf('effect:') == 0;
}

function sys(name) {
    return function (cx, self, args) { return N[name].apply(self, args); };
}

// The fixture's File on a small package instead of f.bin.
function openPackage(cx) {
    writePackage('pkg.bin', "({'a': {size: SIZE, csize: CSIZE, time: 0}})");
    FILE_METHODS.open.call(cx.file, path('pkg.bin'), 'rb');
    FILE_METHODS.initAFS.call(cx.file);
}

function fileStatic(name) {
    return function (cx, self, args) { return FILE_STATICS[name].apply(self, args); };
}

var ROWS = [
    // Destructive ones first.
    {name: 'System.setRegistry', call: sys('setRegistry'), record: true,
     fields: {root: [STR, 'HKEY_CURRENT_USER'], path: [STR, SANDBOX.path], key: [STR, SANDBOX.key],
              value: [STR, 'new']},
     // Paths made of plain bad text would create keys all over HKCU.
     fieldFilter: sandboxedPath,
     pathPrefix: 'Software\\kx4sweep\\', unchanged: registryUnchanged, recordValues: 'throwing'},
    {name: 'System.delRegistry', call: sys('delRegistry'), record: true,
     fields: {root: [STR, 'HKEY_CURRENT_USER'], path: [STR, SANDBOX.path], key: [STR, SANDBOX.key]},
     fieldFilter: sandboxedPath,
     pathPrefix: 'Software\\kx4sweep\\', unchanged: registryUnchanged, recordValues: 'throwing'},
    {name: 'System.shutdown', call: sys('shutdown'), args: [[STR, '']], onlyThrowing: true},
    {name: 'System.exec', call: sys('exec'),
     args: [[STR, function (cx) { return 'cmd /c mkdir ' + execMarker(cx); }], [STR, null], [NUM, 1], [NUM, 0],
            [NUM, 0]],
     // Starting a program only matters when the action is checked: a missing
     // one fails at once (wine takes a good part of a second per process).
     quick: function (args) { if (/^cmd /.test(args[0])) args[0] = 'kx4sweep_no_such_program'; },
     unchanged: execUnchanged},
    {name: 'File.remove', call: fileStatic('remove'),
     args: [[STR, 'victim.txt']], setup: function () { writeFile('victim.txt', 'x'); },
     unchanged: function () { return readFile('victim.txt') === 'x' ? null : 'victim.txt was removed'; }},
    {name: 'File#write', method: 'write', cls: 'File', args: [[STR, 'new']], unchanged: fileUnchanged,
     whenClosed: undefined},
    {name: 'System.exit', call: sys('exit'), args: [[NUM, 0]], onlyThrowing: true},
    {name: 'System.open', call: sys('open'), args: [[STR, argv[0]], [STR, 'empty.js'], [NONE, undefined]],
     onlyThrowing: true, setup: function () { writeFile('empty.js', ''); }},
    {name: 'System.createLink', call: sys('createLink'), record: true,
     // A link of its own per case: a leftover of an earlier case (one whose
     // removal raced the shell's writer) can never pass for this one's.
     fields: {command: [STR, argv[0]], params: [STR, ''], link: [STR, linkPath], description: [STR, 'd'],
              iconPath: [STR, argv[0]], iconIndex: [NUM, 0], runas: [NUM, 0]},
     setup: function (cx) { FILE_STATICS.remove(linkPath(cx)); },
     thin: true,  // each link takes a while: fewer plain values per field
     unchanged: function (cx) { return FILE_STATICS.status(linkPath(cx)) ? 'the link was written' : null; }},
    // Then the rest of System.
    {name: 'System.getRegistry', call: sys('getRegistry'), record: true,
     fields: {root: [STR, 'HKEY_CURRENT_USER'], path: [STR, SANDBOX.path], key: [STR, SANDBOX.key],
              def: [STR, 'd']}},
    {name: 'System.enumRegistry', call: sys('enumRegistry'), record: true,
     fields: {root: [STR, 'HKEY_CURRENT_USER'], path: [STR, SANDBOX.path]}},
    {name: 'System.controlService', call: sys('controlService'),
     args: [[STR, 'SERVICE_STOP'], [NONE, {serviceName: 'kx4sweep_none'}]]},
    {name: 'System.controlService', call: sys('controlService'), record: true,
     prefixArgs: ['SERVICE_STOP'], fields: {serviceName: [STR, 'kx4sweep_none']}},
    {name: 'System.evaluate', call: sys('evaluate'), args: [[STR, 'sweep_eval'], [STR, '1']]},
    {name: 'System.print', call: sys('print'), args: [[STR, '@@printed']]},
    {name: 'System.getchar', call: sys('getchar'), args: [[NONE, 0]]},
    {name: 'System.getInput', call: sys('getInput'), args: [[NONE, 0]]},
    {name: 'System.createThread', call: sys('createThread'), args: [[STR, 'sweepThreadRan = true']]},
    // Long sleeps are what sleep is for: only short ones here.
    {name: 'System.sleep', call: sys('sleep'), args: [[NUM, 1]],
     skip: function (v) { return typeof v == 'number' && (v < 0 || v > 1000 || v !== v || v === Infinity); }},
    {name: 'System.createMutex', call: sys('createMutex'), args: [[NONE, 0]]},
    {name: 'System.lockMutex', call: sys('lockMutex'), args: [[NUM, function (cx) { return cx.mutex; }], [NUM, 0]],
     setup: function (cx) { cx.mutex = N.createMutex(); }, cleanup: function (cx) { N.destroyMutex(cx.mutex); }},
    {name: 'System.unlockMutex', call: sys('unlockMutex'), args: [[NUM, function (cx) { return cx.mutex; }]],
     setup: function (cx) { cx.mutex = N.createMutex(); }, cleanup: function (cx) { N.destroyMutex(cx.mutex); }},
    {name: 'System.destroyMutex', call: sys('destroyMutex'), args: [[NUM, function (cx) { return cx.mutex; }]],
     setup: function (cx) { cx.mutex = N.createMutex(); }},
    {name: 'System.gc', call: sys('gc'), args: [[NONE, 0]]},
    {name: 'System.loadModule', call: sys('loadModule'), args: [[STR, 'kx4com.dll']]},
    {name: 'System.getSysName', call: sys('getSysName'), args: [[STR, 'Windows']]},
    {name: 'System.getLocale', call: sys('getLocale'), args: [[STR, 'C']],
     cleanup: function () { N.getLocale('C'); }},
    {name: 'System.getPID', call: sys('getPID'), args: [[NONE, 0]]},
    {name: 'System.getCPULoad', call: sys('getCPULoad'), args: [[NONE, 0]]},
    {name: 'System.getAdminRights', call: sys('getAdminRights'), args: [[NONE, 0]]},
    {name: 'System.enumProcesses', call: sys('enumProcesses'), args: [[NONE, 0]]},
    // File.
    {name: 'File#open', method: 'open', cls: 'File', args: [[STR, path('g.bin')], [STR, 'w+b']],
     unchanged: function (cx) {
         FILE_METHODS.seek.call(cx.file, 0);
         return FILE_METHODS.read.call(cx.file) === CONTENT ? null : 'the File no longer reads f.bin';
     }},
    {name: 'File#close', method: 'close', cls: 'File', args: [[NONE, 0]]},
    {name: 'File#read', method: 'read', cls: 'File', args: [[NUM, 4]], whenClosed: undefined},
    {name: 'File#seek', method: 'seek', cls: 'File', args: [[NUM, 2]], whenClosed: undefined},
    {name: 'File#initAFS', method: 'initAFS', cls: 'File', args: [[NONE, 0]], setup: openPackage},
    {name: 'File#extract', method: 'extract', cls: 'File', args: [[STR, 'a']], setup: openPackage},
    {name: 'File.compress', call: fileStatic('compress'), args: [[STR, 'abc']]},
    {name: 'File.uncompress', call: fileStatic('uncompress'),
     args: [[STR, function () { return FILE_STATICS.compress('abc'); }], [NUM, 3]]},
    {name: 'File.status', call: fileStatic('status'), args: [[STR, 'f.bin']]},
    {name: 'File.setTime', call: fileStatic('setTime'), args: [[STR, 'victim.txt'], [NUM, 86400000]],
     setup: function (cx) {
         writeFile('victim.txt', 'x');
         cx.victimTime = FILE_STATICS.status(path('victim.txt')).time;
     },
     unchanged: function (cx) {
         var now = FILE_STATICS.status(path('victim.txt')).time;
         return now === cx.victimTime ? null : 'the time of victim.txt changed to ' + now;
     }},
    {name: 'File.createDir', call: fileStatic('createDir'),
     args: [[STR, 'newdir']], cleanup: function () { FILE_STATICS.removeDir(path('newdir')); }},
    {name: 'File.changeDir', call: fileStatic('changeDir'), args: [[STR, '..']],
     unchanged: function () {
         var now = FILE_STATICS.getCurrentWorkingDir();
         return now.toLowerCase() == SCRATCH.toLowerCase() ? null : 'the current folder is now ' + now;
     }},
    {name: 'File.openDir', call: fileStatic('openDir'), args: [[STR, '*']]},
    {name: 'File.removeDir', call: fileStatic('removeDir'),
     args: [[STR, 'olddir']], setup: function () { FILE_STATICS.createDir(path('olddir')); },
     unchanged: function () { return FILE_STATICS.status(path('olddir')) ? null : 'olddir was removed'; }},
    {name: 'File.getCurrentWorkingDir', call: fileStatic('getCurrentWorkingDir'), args: [[NONE, 0]]},
    // Serial, on a plain file in place of a port.
    {name: 'Serial#open', method: 'open', cls: 'Serial', record: true, closedTarget: true,
     unchanged: function (cx) { return SERIAL_METHODS.set.call(cx.serial, {}) ? 'it opened the port' : null; },
     fields: {port: [STR, function (cx) { return path(cx.port); }], baudRate: [NUM, 9600], byteSize: [NUM, 8],
              bufInSize: [NUM, 1024],
              bufOutSize: [NUM, 1024]}},
    {name: 'Serial#set', method: 'set', cls: 'Serial', record: true,
     fields: {baudRate: [NUM, 9600], byteSize: [NUM, 8], bufInSize: [NUM, 1024], bufOutSize: [NUM, 1024]},
     whenClosed: false},
    {name: 'Serial#read', method: 'read', cls: 'Serial', record: true, fields: {count: [NUM, 0]}, whenClosed: ''},
    {name: 'Serial#write', method: 'write', cls: 'Serial', record: true, fields: {content: [STR, 'new']},
     whenClosed: 0,
     unchanged: function (cx) {
         SERIAL_METHODS.close.call(cx.serial);  // the port file is not shared
         var now = readFile(cx.port);
         return now === CONTENT ? null : 'port.bin now holds ' + JSON.stringify(String(now).slice(0, 40));
     }},
    {name: 'Serial#close', method: 'close', cls: 'Serial', args: [[NONE, 0]]},
    {name: 'Serial.list', call: function (cx, self, args) { return SERIAL_LIST.apply(self, args); },
     args: [[NONE, 0]]},
    // Snmp (kx4mib.dll), on a session to a port where nobody listens; the
    // helpers are in the Snmp block below.
    {name: 'Snmp#open', call: snmpCall('open'), setup: snmpSetup, cleanup: snmpCleanup,
     // Other texts would be looked up as host names: only the conversions.
     skip: snmpOnlyConversions,
     args: [[STR, '127.0.0.1:9'], [STR, 'public'], [NUM, 20]]},
    {name: 'Snmp#getOID', call: snmpCall('getOID'), setup: snmpSetup, cleanup: snmpCleanup,
     args: [[STR, '.1.3.6.1.2.1.1.1.0']]},
    {name: 'Snmp#getNextOID', call: snmpCall('getNextOID'), setup: snmpSetup, cleanup: snmpCleanup,
     args: [[STR, '.1.3.6.1.2.1.1']]},
    {name: 'Snmp#walk', call: snmpCall('walk'), setup: snmpSetup, cleanup: snmpCleanup,
     args: [[STR, '.1.3.6.1.2.1.1'], [NUM, 2]]},
    {name: 'Snmp#setOID', call: snmpCall('setOID'), setup: snmpSetup, cleanup: snmpCleanup,
     args: [[STR, '.1.3.6.1.2.1.1.4.0'], [STR, 's'], [STR, 'x']]},
    {name: 'Snmp#close', call: snmpCall('close'), setup: snmpSetup, cleanup: snmpCleanup, args: [[NONE, 0]]},
    // ---- USB (kx4hid.dll): helpers and special cases in the USB block below.
    // The device is a simulated HID UPS when the sweep runs beside the
    // simulated libusb-1.0.dll (KX4_USB_SIM, tests/usb), else a device
    // object that names nothing (wine has no USB devices).
    {name: 'USB#enumerate', call: usbCall('enumerate'), args: [[NONE, 0]], setup: usbFixture, cleanup: usbCleanup},
    {name: 'USB#open', call: usbCall('open'), record: true, setup: usbFixture, cleanup: usbCleanup,
     fields: {dirName: [STR, '001'], fileName: [STR, '2'], handle: [NUM, 0]}, unchanged: usbUntouched},
    {name: 'USB#close', call: usbCall('close'), record: true, setup: usbFixture, cleanup: usbCleanup,
     fields: {handle: [NUM, function (cx) { return cx.usbDev.handle; }]}, unchanged: usbUntouched},
    {name: 'USB#send', call: usbCall('send', 'device'), record: true, setup: usbFixture, cleanup: usbCleanup,
     fields: {requestType: [NUM, 0xA1], request: [NUM, 1], value: [NUM, 0x030C], index: [NUM, 0], length: [NUM, 2],
              bytes: [STR, 'ab'], timeout: [NUM, 50]}, unchanged: usbUntouched},
    {name: 'USB#send device', call: usbCall('send', 'request'), record: true, setup: usbFixture, cleanup: usbCleanup,
     fields: {handle: [NUM, function (cx) { return cx.usbDev.handle; }]}, unchanged: usbUntouched},
    // Packets wait in the device, so bad time-outs (0: no limit) end at once.
    {name: 'USB#getAnswer', call: usbCall('getAnswer', 'device'), record: true, setup: usbFixture,
     cleanup: usbCleanup, fields: {endPoint: [NUM, 0x81], length: [NUM, 8], timeout: [NUM, 20]}, unchanged: usbUntouched},
    {name: 'USB#getAnswer device', call: usbCall('getAnswer', 'request'), record: true, setup: usbFixture,
     cleanup: usbCleanup, fields: {handle: [NUM, function (cx) { return cx.usbDev.handle; }]}, unchanged: usbUntouched}
    // ---- end of USB
];

// ---- Widget (kx4ui.dll) ----------------------------------------------------------
// Its natives use no `this` and keep no per-object record: the cases are bad
// components and fields, throwing conversions, and conversions that destroy
// the very window in use. Each case gets a hidden host frame with a child;
// eventLoop is left out (it waits for a message that no case sends), and so
// are the menus and dialogs, which wait for a user (widget.dialogs drives them).
if (!N.loadModule('kx4ui.dll')) throw new Error('sweep.js: kx4ui.dll did not load');
var WIDGET = {};
Object.getOwnPropertyNames(Widget).forEach(function (k) { WIDGET[k] = Widget[k]; });
WIDGET.init();
Widget.onEvent = function () { return false; };
var WIDGET_PNG = '\x89\x50\x4E\x47\x0D\x0A\x1A\x0A\x00\x00\x00\x0D\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00' +
    '\x00\x01\x08\x06\x00\x00\x00\x1F\x15\xC4\x89\x00\x00\x00\x0D\x49\x44\x41\x54\x78\x9C\x63\x10\x50\x30\x68' +
    '\x00\x00\x01\x85\x00\xE1\xE2\xC4\x23\x36\x00\x00\x00\x00\x49\x45\x4E\x44\xAE\x42\x60\x82';

function widgetSetup(cx) {
    cx.wHost = {type: 'Frame', show: 0};
    WIDGET.create(cx.wHost);
    cx.wChild = {type: 'Edit', hParent: cx.wHost.hWnd, utext: 'child'};
    WIDGET.create(cx.wChild);
}
// The close effect destroys the child window in use.
function widgetClose(cx) { WIDGET.destroy({hWnd: cx.wChild.hWnd}); }
function widgetCleanup(cx) { WIDGET.destroy({hWnd: cx.wHost.hWnd}); }
function widgetCall(name) {
    return function (cx, self, args) { return WIDGET[name].apply(self, args); };
}
function child(cx) { return cx.wChild.hWnd; }
function host(cx) { return cx.wHost.hWnd; }
var WIDGET_ICON = WIDGET.loadIcon(WIDGET_PNG).hIcon;
// A call that must have thrown before acting: the child still has its text.
function widgetUnchanged(cx) {
    var t = WIDGET.getProperty({hWnd: cx.wChild.hWnd}, 'utext');
    return t === 'child' || !cx.wChild.hWnd ? null : 'the child now reads ' + JSON.stringify(t);
}
var WIDGET_DRAW = {hWnd: [NUM, child], type: [STR, 'Component'], imageWidth: [NUM, 1], imageHeight: [NUM, 1],
    w: [NUM, 20], h: [NUM, 20], imageContent: [STR, '\x10\x20\x30\x80'], utext: [STR, 'text'],
    textPosX: [NUM, 1], textPosY: [NUM, 1], textFont: [STR, 'Arial'], textSize: [NUM, 12],
    textStyle: [STR, 'BC'], textColor: [NUM, 0xC20000]};
[
    {name: 'Widget.create', call: widgetCall('create'), record: true, setup: widgetSetup, cleanup: widgetCleanup,
     fields: {type: [STR, 'Edit'], hParent: [NUM, function (cx) { return cx.wHost.hWnd; }], utitle: [STR, 't'],
              show: [NUM, 0], timer: [NUM, -1], utext: [STR, 'x'], textFont: [STR, 'Arial'], textSize: [NUM, 12],
              textStyle: [STR, 'B']}},
    {name: 'Widget.destroy', call: widgetCall('destroy'), record: true, setup: widgetSetup, cleanup: widgetCleanup,
     fields: {type: [STR, 'Edit'], hWnd: [NUM, child]}},
    // show stores its second argument as cmp.show before it reads it back.
    {name: 'Widget.show', call: widgetCall('show'), setup: widgetSetup, cleanup: widgetCleanup,
     args: [[NONE, function (cx) { return {hWnd: cx.wChild.hWnd}; }], [NUM, 0]]},
    {name: 'Widget.setWindowTop', call: widgetCall('setWindowTop'), record: true, setup: widgetSetup,
     cleanup: widgetCleanup, fields: {hWnd: [NUM, child]}},
    {name: 'Widget.getProperty', call: widgetCall('getProperty'), setup: widgetSetup, cleanup: widgetCleanup,
     args: [[NONE, function (cx) { return {hWnd: cx.wChild.hWnd}; }], [STR, 'utext']]},
    {name: 'Widget.refresh', call: widgetCall('refresh'), record: true, setup: widgetSetup, cleanup: widgetCleanup,
     unchanged: widgetUnchanged, fields: {hWnd: [NUM, child], type: [STR, 'Edit'], utext: [STR, 'changed']}},
    {name: 'Widget.draw', call: widgetCall('draw'), record: true, setup: widgetSetup, cleanup: widgetCleanup,
     fields: WIDGET_DRAW},
    {name: 'Widget.resize', call: widgetCall('resize'), record: true, setup: widgetSetup, cleanup: widgetCleanup,
     fields: {hWnd: [NUM, child], x: [NUM, 1], y: [NUM, 2], w: [NUM, 30], h: [NUM, 20], type: [STR, 'Edit'],
              style: [NUM, 0x50000080]}},
    {name: 'Widget.loadImage', call: widgetCall('loadImage'), args: [[STR, WIDGET_PNG]]},
    {name: 'Widget.loadIcon', call: widgetCall('loadIcon'), args: [[STR, WIDGET_PNG]]},
    // "modify" of an icon the shell does not have: every text reaches the
    // shell, which adds no icon and shows no balloon (the tray test reads
    // what the shell shows).
    {name: 'Widget.setSystray', call: widgetCall('setSystray'), record: true, setup: widgetSetup, cleanup: widgetCleanup,
     fields: {hWnd: [NUM, host], hIcon: [NUM, WIDGET_ICON], utext: [STR, 'tip'], msgUText: [STR, 'news'],
              msgUTitle: [STR, 'title'], msgTimeout: [NUM, 1000], command: [STR, 'modify']}},
    {name: 'Widget.playSound', call: widgetCall('playSound'), args: [[STR, 'no such sound']]}
].forEach(function (row) {
    row.close = widgetClose;
    ROWS.push(row);
});

// ---- Socket (kx4net.dll) -------------------------------------------------------
// Rows of their own, on a UDP socket per case bound to 127.0.0.1 (no peer
// needed) with two datagrams to itself waiting, so recv and recvFrom never
// wait; a one-second time-out guards them anyway. The conversion effects
// 'close' and 'reopen' close that socket (a closed Socket cannot re-open):
// the native must then throw its "not initialized" message.
// Runs that copy kx4test.exe elsewhere with only their own module (the USB
// block's simulated device) have no kx4net.dll beside it: no Socket cases.
var SOCKET_HERE = !!FILE_STATICS.status(argv[0].replace(/[^\\\/]*$/, 'kx4net.dll'));
if (SOCKET_HERE && !N.loadModule('kx4net.dll')) throw new Error('sweep.js: kx4net.dll did not load');
var SOCKET_METHODS = {}, SOCKET_STATICS = {};
if (SOCKET_HERE) {
['connect', 'bind', 'accept', 'setTimeout', 'send', 'recv', 'sendTo', 'recvFrom', 'close'].forEach(function (k) {
    SOCKET_METHODS[k] = Socket.prototype[k];
});
['getHostName', 'getLocalAddress', 'getHostInfos', 'createSSLCertificate'].forEach(function (k) {
    SOCKET_STATICS[k] = Socket[k];
});
}
var SocketCtor = SOCKET_HERE ? Socket : null, SocketProto = SOCKET_HERE ? Socket.prototype : null;
var SOCKET_CLOSED = '@@socket closed by the conversion';
var SWEEP_KEY = [
    '-----BEGIN PRIVATE KEY-----',
    'MIICdwIBADANBgkqhkiG9w0BAQEFAASCAmEwggJdAgEAAoGBAOZJhwBTTRxcTiN6',
    'moRRRxeJA90JbCM/9beg8+6OWWo7QLeQUPxwVRxYaFd2TcZF9fALmL3W4amiACj2',
    'xCrx3Pqh9bTIbLehMRNjnhz2KXNqHjlijhu1zeYUknRuZ2EjpBUjgpYE0Kpy4W6b',
    'PjbhtKupFHU6WNzMxzj9eFAPOxq7AgMBAAECgYBQIwodrN9KnTx70DBxFy+cGwwD',
    'IUJGSf2h9xqry1GGTDRLLKdiEV0szf8RYJPUCYh6Di8K8Pn6Y+uWVbkSELSKwkwP',
    'h0N5M/6DDtzZeLG+iDiFmSKaql0tMNxh7AVUHYb0aXaNM6kyxyt/TY/X1eHzg82x',
    'L1m8YembToD/n+IvwQJBAPZvlcA5YKqnMWCrqWZmhWjpHEJabkZjyjexBcyNM4if',
    'QNyIZNYivYDYgkXsgfWXiy27q5h0W9p7c8IDOG+vN5ECQQDvOYAjCi7lNdE/ipII',
    'Gn6KKh19JMAUmuXv2xenz1sJA1NiwofQvj3xFr9JReHZKw2Dng7VsohQaFA+K6I4',
    'l3+LAkACThbjfmXmErxGgDSMbacPzSZjhH8Fj4djr/cy65swyvSLW4c97YNCQkQt',
    'rUGl723w1pGLUoNNbtwtU2RivwvRAkEAmgOKBIUc1gLE+cSr6b2s9CTTIWuUom9r',
    'U/XZD/fGo1HZ0H5vVCv20w2TD4iHM/qs06zh3iD389SEvNH4ubiHqwJBAIbg3Y7s',
    'BBH/swp/9seuZvL4lW20fpzIv6HSMJb6WRbXN+YYtHbDfsVYYFuYYT0QzrwgY/qP',
    'WnixdHuUDpSflWM=',
    '-----END PRIVATE KEY-----',
].join('\n') + '\n';

function sweepSocket(cx, fresh) {
    for (var tries = 0; ; tries++) {
        var s = new SocketCtor('udp');
        if (fresh) return s;
        var port = 20000 + Math.floor(Math.random() * 40000);
        try {
            SOCKET_METHODS.bind.call(s, '127.0.0.1', port);
        } catch (e) {
            if (tries < 20) continue;
            throw e;
        }
        SOCKET_METHODS.setTimeout.call(s, 1);
        SOCKET_METHODS.sendTo.call(s, '127.0.0.1', port, 'datagram one');
        SOCKET_METHODS.sendTo.call(s, '127.0.0.1', port, 'datagram two');
        cx.socketPort = port;
        return s;
    }
}

// A row for Socket#method on the case's socket.
function socketRow(method, args, more) {
    var row = {name: 'Socket#' + method, args: args, whenClosed: SOCKET_CLOSED,
        setup: function (cx) { cx.socket = sweepSocket(cx, more && more.fresh); },
        call: function (cx, self, args) {
            cx.close = cx.reopen = function () { SOCKET_METHODS.close.call(cx.socket); };
            try {
                return SOCKET_METHODS[method].apply(cx.socket, args);
            } catch (e) {
                if (cx.effectRan == 'close' && /^Socket\.\w+: (Socket not initialized|Not initialized)$/.test(e.message))
                    return SOCKET_CLOSED;
                throw e;
            }
        },
        cleanup: function (cx) { try { SOCKET_METHODS.close.call(cx.socket); } catch (e) { /* closed by the case */ } }};
    Object.keys(more || {}).forEach(function (k) { row[k] = more[k]; });
    return row;
}

function socketStatic(name) {
    return function (cx, self, args) { return SOCKET_STATICS[name].apply(SocketCtor, args); };
}

if (SOCKET_HERE) ROWS.push(
    socketRow('connect', [[STR, '127.0.0.1'], [NUM, 9]]),
    socketRow('bind', [[STR, '127.0.0.1'], [NUM, 0]], {fresh: true}),
    socketRow('accept', [[NONE, 0]]),
    socketRow('setTimeout', [[NUM, 1]]),
    socketRow('send', [[STR, 'x']]),
    socketRow('recv', [[NUM, 100]]),
    socketRow('sendTo', [[STR, '127.0.0.1'], [NUM, function (cx) { return cx.socketPort; }], [STR, 'x']]),
    socketRow('recvFrom', [[STR, '*'], [NUM, 0]]),
    socketRow('close', [[NONE, 0]]),
    {name: 'new Socket', args: [[STR, 'udp']], call: function (cx, self, args) {
        var s = new SocketCtor(args[0]);
        SOCKET_METHODS.close.call(s);
    }},
    {name: 'Socket.getHostName', call: socketStatic('getHostName'), args: [[NONE, 0]]},
    {name: 'Socket.getLocalAddress', call: socketStatic('getLocalAddress'), args: [[NONE, 0]]},
    {name: 'Socket.getHostInfos', call: socketStatic('getHostInfos'), args: [[STR, '127.0.0.1']]},
    {name: 'Socket.createSSLCertificate', call: socketStatic('createSSLCertificate'), record: true,
     fields: {keyFile: [STR, path('sweep.key')], outputFile: [STR, path('made.pem')], password: [STR, ''],
              CN: [STR, 'localhost'], O: [STR, 'o'], OU: [STR, 'ou'], C: [STR, 'DE'], serial: [NUM, 1],
              notBefore: [NUM, 0], notAfter: [NUM, 3600]},
     setup: function () { writeFile('sweep.key', SWEEP_KEY); FILE_STATICS.remove(path('made.pem')); },
     unchanged: function () { return FILE_STATICS.status(path('made.pem')) ? 'made.pem was written' : null; }}
);


// The objects a method is called on instead of its own class's.
function foreignThis(cls) {
    var other = cls == 'File' ? function () { return new Serial(); } : function () { return new File(); };
    var otherProto = cls == 'File' ? SerialProto : FileProto;
    var ownProto = cls == 'File' ? FileProto : SerialProto;
    return [
        ['other class', other],
        ['other class, open', function (cx) { return cls == 'File' ? cx.serial : cx.file; }],
        ['other class with this prototype', function () { return Object.setPrototypeOf(other(), ownProto); }],
        ['own class with the other prototype', function (cx) {
            return Object.setPrototypeOf(cls == 'File' ? cx.file : cx.serial, otherProto);
        }],
        ['plain object', function () { return {}; }],
        ['Object.create(prototype)', function () { return Object.create(ownProto); }],
        ['prototype', function () { return ownProto; }],
        ['other prototype', function () { return otherProto; }],
        ['undefined', function () { return undefined; }],
        ['number', function () { return 1; }],
        ['string', function () { return 's'; }],
        ['function', function () { return function () {}; }]
    ];
}

// ---- Case generation ---------------------------------------------------------------

var CASES = [];

function resolve(cx, v) { return typeof v == 'function' ? v(cx) : v; }

function targetOf(cx, row) {
    if (row.cls == 'File') return cx.file;
    if (row.cls == 'Serial') return cx.serial;
    return null;
}

// Closing and re-opening the object a native works on (the fixture's File
// for the natives of System and the File statics).
function closeFor(cx, row) {
    if (row.close) return function () { row.close(cx); };
    return function () {
        if (row.cls == 'Serial') SERIAL_METHODS.close.call(cx.serial);
        else FILE_METHODS.close.call(cx.file);
    };
}

function reopenFor(cx, row) {
    return function () {
        if (row.cls == 'Serial') {
            SERIAL_METHODS.close.call(cx.serial);
            SERIAL_METHODS.open.call(cx.serial, {port: path(cx.port)});
        } else {
            FILE_METHODS.open.call(cx.file, path('f.bin'), 'r+b');
        }
    };
}

function callRow(cx, row, self, args) {
    if (row.method) {
        var m = row.cls == 'File' ? FILE_METHODS[row.method] : SERIAL_METHODS[row.method];
        return m.apply(self, args);
    }
    return row.call(cx, self, args);
}

// Builds the valid arguments of a row for context cx.
function validArgs(cx, row) {
    if (row.record) {
        var rec = {};
        Object.keys(row.fields).forEach(function (f) { rec[f] = resolve(cx, row.fields[f][1]); });
        return (row.prefixArgs || []).concat([rec]);
    }
    return row.args.map(function (a) { return resolve(cx, a[1]); });
}

// A case of row `row`: `vary(cx, args)` changes the valid arguments, and
// says what the call must do ('own', 'any' or null).
function addCase(row, label, vary, thisValue) {
    CASES.push({name: row.name + ' ' + label, row: row, vary: vary, thisValue: thisValue});
}

function prepare(cx, row) {
    cx.target = targetOf(cx, row);
    cx.close = closeFor(cx, row);
    cx.reopen = reopenFor(cx, row);
    cx.effects = effects(cx, function () { callRow(cx, row, cx.target || N, validArgs(cx, row)); });
}

ROWS.forEach(function (row) {
    // The bad values, generated once with a dummy context to learn their names.
    var probe = {thrown: null};
    prepare(probe, row);
    var names = values(probe, 0);
    function expectFor(conv, val) { return conv == STR ? val.str : conv == NUM ? val.num : null; }
    // Natives that must never really act get only values whose conversion throws.
    function admit(val, conv) {
        return !row.onlyThrowing || expectFor(conv, val);
    }
    if (row.record) {
        var recordArg = row.prefixArgs ? row.prefixArgs.length : 0;
        // The request object itself.
        names.forEach(function (val, i) {
            var isObject = val.v !== null && (typeof val.v == 'object' || typeof val.v == 'function');
            // Every field read of this one throws.
            var throwing = val.name == 'getter:throws';
            // An object as the request would fall back to the defaults
            // (HKEY_LOCAL_MACHINE and its root key): only requests that throw.
            if (row.recordValues == 'throwing' && isObject && !throwing) return;
            addCase(row, 'request=' + val.name, function (cx, args) {
                args[recordArg] = values(cx, args[recordArg])[i].v;
                return throwing ? 'own' : null;
            });
        });
        Object.keys(row.fields).forEach(function (f) {
            var conv = row.fields[f][0];
            names.forEach(function (val, i) {
                if (!admit(val, conv)) return;
                if (row.thin && !val.str && !val.num && !/^(effect:|undefined|null|""|long|wide|\{\})/.test(val.name))
                    return;
                if (row.fieldFilter && !row.fieldFilter(f, val)) return;
                addCase(row, f + '=' + val.name, function (cx, args) {
                    var v = values(cx, args[recordArg][f])[i].v;
                    if (row.pathPrefix && f == 'path' && typeof v == 'string') v = row.pathPrefix + v;
                    args[recordArg][f] = v;
                    return expectFor(conv, val);
                });
                // The same value from a getter.
                if (val.name.indexOf('effect:') == 0 || val.name == 'toString:throws') {
                    addCase(row, f + '=getter ' + val.name, function (cx, args) {
                        var rec = args[recordArg], valid = rec[f], got = values(cx, valid)[i];
                        Object.defineProperty(rec, f, {enumerable: true, get: function () {
                            return got.str ? got.v.toString() : String(got.v);
                        }});
                        return expectFor(STR, val);
                    });
                }
            });
        });
    } else {
        row.args.forEach(function (a, pos) {
            names.forEach(function (val, i) {
                if (!admit(val, a[0])) return;
                if (row.skip && row.skip(val.v)) return;
                addCase(row, 'arg' + pos + '=' + val.name, function (cx, args) {
                    cx.pos = pos;
                    args[pos] = values(cx, args[pos])[i].v;
                    return expectFor(a[0], val);
                });
            });
        });
    }
    if (row.method) {
        foreignThis(row.cls).forEach(function (t) {
            // A real instance with a swapped prototype is still one of its class.
            var expect = t[0] == 'own class with the other prototype' ? null : 'any';
            addCase(row, 'this=' + t[0], function () { return expect; }, t[1]);
        });
    }
});

// ---- Cases beyond the matrix ---------------------------------------------------------

function special(name, run) { CASES.push({name: name, special: run}); }

// Mutex handles: only what createMutex made may be used.
special('System.lockMutex(-1) pseudo-handle', function () { return N.lockMutex(-1, 0) === 0 ? null : 'not 0'; });
special('System.lockMutex(-2) pseudo-handle', function () { return N.lockMutex(-2, 0) === 0 ? null : 'not 0'; });
special('System.lockMutex(-1) without timeout', function () { N.lockMutex(-1); return null; });
special('System.lockMutex(-2) without timeout', function () { N.lockMutex(-2); return null; });
special('System.destroyMutex twice, then a File writes', function (cx) {
    var m = N.createMutex();
    N.destroyMutex(m);
    var f = new File(path('w.bin'), 'wb');
    N.destroyMutex(m);
    f.write('payload');
    f.close();
    return readFile('w.bin') === 'payload' ? null : 'w.bin holds ' + JSON.stringify(readFile('w.bin'));
});
special('System.unlockMutex after destroy, then a File writes', function (cx) {
    var m = N.createMutex();
    N.destroyMutex(m);
    var f = new File(path('w.bin'), 'wb');
    N.unlockMutex(m);
    N.lockMutex(m, 0);
    f.write('payload');
    f.close();
    return readFile('w.bin') === 'payload' ? null : 'w.bin holds ' + JSON.stringify(readFile('w.bin'));
});

// The fixture itself: without these the cases above test less than they say.
special('fixture: a Serial opens on a plain file, a File reads it', function (cx) {
    if (!cx.serialOpen) return 'the fixture\'s Serial did not open: the Serial cases run on a closed port';
    return FILE_METHODS.read.call(cx.file) === CONTENT ? null : 'the fixture\'s File does not read back';
});

// Damaged compressed data is reported, not inflated into garbage.
special('File.uncompress of data with a wrong checksum', function () {
    var z = FILE_STATICS.compress('some text, some text');
    var last = z.length - 1;
    var bad = z.slice(0, last) + String.fromCharCode(z.charCodeAt(last) ^ 0x55);
    try { FILE_STATICS.uncompress(bad, 100); } catch (e) { return null; }
    return 'no error';
});
special('File.uncompress of cut-off data', function () {
    var z = FILE_STATICS.compress('some text, some text');
    try { FILE_STATICS.uncompress(z.slice(0, 6), 100); } catch (e) { return null; }
    return 'no error';
});

// A function given to createThread runs on the new thread.
special('System.createThread(function) runs it', function () {
    HERE.sweepThreadRan = false;
    N.createThread(function () { sweepThreadRan = true; });
    for (var i = 0; i < 200 && !HERE.sweepThreadRan; i++) N.sleep(5);
    return HERE.sweepThreadRan ? null : 'the function did not run';
});

// Finalizers and the private-data key.
special('Duktape.fin is gone', function () { return typeof Duktape.fin == 'undefined' ? null : 'Duktape.fin exists'; });
special('no finalizer or private key among the keys of File and Serial objects', function (cx) {
    var found = [];
    [FileProto, SerialProto, cx.file, cx.serial, File, Serial].forEach(function (o) {
        var keys = Object.getOwnPropertyNames(o).concat(Object.getOwnPropertySymbols(o));
        if (typeof Reflect != 'undefined') keys = keys.concat(Reflect.ownKeys(o));
        keys.forEach(function (k) {
            var d = Object.getOwnPropertyDescriptor(o, k);
            var v = d && d.value;
            if (typeof v == 'pointer' || typeof k == 'symbol') found.push(String(k));
        });
    });
    return found.length ? 'exposed: ' + found.join(', ') : null;
});
// Ways a script might make a string that starts with byte 0xFF (a hidden key).
var FORGES = [
    ['String.fromCharCode', function (n) { return String.fromCharCode(0xFF) + n; }],
    ['TextDecoder', function (n) {
        var b = new Uint8Array(n.length + 1);
        b[0] = 0xFF;
        for (var i = 0; i < n.length; i++) b[i + 1] = n.charCodeAt(i);
        return new TextDecoder().decode(b);
    }],
    ['Buffer toString', function (n) {
        var b = new Buffer(n.length + 1);
        b[0] = 0xFF;
        for (var i = 0; i < n.length; i++) b[i + 1] = n.charCodeAt(i);
        return b.toString();
    }],
    // CBOR text strings may hold any bytes except a leading 0xFF; a
    // substring after the first character has no such guard.
    ['CBOR text and substring', function (n) {
        var b = new Uint8Array(n.length + 3);
        b[0] = 0x60 + n.length + 2;  // a text string of up to 23 bytes
        b[1] = 0x61;  // 'a', then 0xFF and the name
        b[2] = 0xFF;
        for (var i = 0; i < n.length; i++) b[i + 3] = n.charCodeAt(i);
        return CBOR.decode(b).substring(1);
    }],
    ['Duktape.dec jx', function (n) { return Duktape.dec('jx', '"\\xff' + n + '"'); }]
];
FORGES.forEach(function (forge) {
    special('forged hidden key via ' + forge[0], function (cx) {
        var key;
        try { key = forge[1]('kx4.private'); } catch (e) { return null; }
        var f = new File(path('f.bin'), 'rb');
        var seen = f[key];
        var found = typeof key == 'symbol' || typeof seen == 'pointer' ?
            'made a hidden key (' + typeof key + '), the record reads as ' + typeof seen : null;
        // What a script could do with it: give a second File the same record,
        // plant a pointer to some other heap object, then use and drop both.
        var g = new File(), h = new File();
        try { g[key] = seen; } catch (e) { /* refused */ }
        try { h[key] = Duktape.Pointer({}); } catch (e) { /* refused */ }
        [f, g, h].forEach(function (o) {
            try { FILE_METHODS.read.call(o, 1); } catch (e) { /* an error is fine */ }
            try { FILE_METHODS.close.call(o); } catch (e) { /* likewise */ }
        });
        f = g = h = null;
        N.gc();
        return found;
    });
});

// Packages whose directory text (evaluated as script) or entry fields run
// script that closes, re-opens or re-reads the File being read.
function be32(n) {
    return String.fromCharCode((n >>> 24) & 255, (n >>> 16) & 255, (n >>> 8) & 255, n & 255);
}
var ENTRY = 'entry data, entry data, entry data';
function writePackage(name, directory) {
    var stream = FILE_STATICS.compress(ENTRY);
    var text = directory.replace('CSIZE', stream.length).replace('SIZE', ENTRY.length);
    var dir = FILE_STATICS.compress(text);
    var body = be32(dir.length) + be32(text.length) + dir + stream;
    writeFile(name, 'program image' + body + '\xAB\xCD\xAB\xCD' + be32(body.length + 8));
}
var PKG_EFFECTS = [
    ['close', function (cx) { FILE_METHODS.close.call(cx.pkg); }],
    ['reopen', function (cx) { FILE_METHODS.open.call(cx.pkg, path('f.bin'), 'rb'); }],
    ['initAFS', function (cx) { try { FILE_METHODS.initAFS.call(cx.pkg); } catch (e) { /* not this case's */ } }],
    ['extract', function (cx) { try { FILE_METHODS.extract.call(cx.pkg, 'a'); } catch (e) { /* likewise */ } }],
    ['gc', function () { N.gc(); }]
];
var PKG_PLACES = [
    ['directory text', "(sweepPkgEffect(), {'a': {size: SIZE, csize: CSIZE, time: 0}})"],
    ['entry size getter', "({'a': {get size() { sweepPkgEffect(); return SIZE; }, csize: CSIZE, time: 0}})"],
    ['entry csize getter', "({'a': {size: SIZE, get csize() { sweepPkgEffect(); return CSIZE; }, time: 0}})"],
    ['entry time getter', "({'a': {size: SIZE, csize: CSIZE, get time() { sweepPkgEffect(); return 0; }}})"],
    ['directory getter', "({get a() { sweepPkgEffect(); return {size: SIZE, csize: CSIZE, time: 0}; }})"]
];
PKG_PLACES.forEach(function (place) {
    PKG_EFFECTS.forEach(function (effect) {
        special('File#initAFS and extract, ' + place[0] + ' does ' + effect[0], function (cx) {
            writePackage('pkg.bin', place[1]);
            cx.pkg = new File(path('pkg.bin'), 'rb');
            var once = false, ran = false;
            HERE.sweepPkgEffect = function () { ran = true; if (!once) { once = true; effect[1](cx); } };
            // The directory is data: one that holds code is refused, and
            // its code never runs.
            try { FILE_METHODS.initAFS.call(cx.pkg); } catch (e) { /* an error is an answer */ }
            if (ran) return 'reading the package ran its directory\'s code';
            once = false;
            try { FILE_METHODS.extract.call(cx.pkg, 'a'); } catch (e) { /* likewise */ }
            // The entry's fields as extract reads them, from getters on a
            // fresh directory entry of a well-formed package.
            try {
                writePackage('pkg2.bin', "({'a': {size: SIZE, csize: CSIZE, time: 0}})");
                FILE_METHODS.open.call(cx.pkg, path('pkg2.bin'), 'rb');
                FILE_METHODS.initAFS.call(cx.pkg);
                var real = cx.pkg.afs.fsd.a;
                var fake = {};
                ['size', 'csize', 'time', 'pos'].forEach(function (k) {
                    Object.defineProperty(fake, k, {get: function () { HERE.sweepPkgEffect(); return real[k]; }});
                });
                once = false;
                cx.pkg.afs.fsd.a = fake;
                FILE_METHODS.extract.call(cx.pkg, 'a');
            } catch (e) { /* likewise */ }
            try { FILE_METHODS.close.call(cx.pkg); } catch (e) { /* likewise */ }
            cx.pkg = null;
            return null;
        });
    });
});
special('File#extract of a package entry, the name\'s toString closes the File', function (cx) {
    writePackage('pkg.bin', "({'a': {size: SIZE, csize: CSIZE, time: 0}})");
    var f = new File(path('pkg.bin'), 'rb');
    if (!FILE_METHODS.initAFS.call(f)) return 'the test package was not read';
    var got;
    try {
        got = FILE_METHODS.extract.call(f, {toString: function () { FILE_METHODS.close.call(f); return 'a'; }});
    } catch (e) { /* an error is fine */ }
    FILE_METHODS.close.call(f);
    return got === undefined ? null : 'extract on the closed File gave ' + JSON.stringify(String(got).slice(0, 20));
});
special('File#extract of a package entry works', function (cx) {
    writePackage('pkg.bin', "({'a': {size: SIZE, csize: CSIZE, time: 0}})");
    var f = new File(path('pkg.bin'), 'rb');
    var ok = FILE_METHODS.initAFS.call(f) && FILE_METHODS.extract.call(f, 'a') === ENTRY;
    FILE_METHODS.close.call(f);
    return ok ? null : 'the test package does not read back: the package cases above test nothing';
});

// Natives that wait on something outside the process let other script
// threads run meanwhile: a ticker thread must get ticks in while they wait.
function waitsReleased(name, wait) {
    special('other threads run while ' + name + ' waits', function (cx) {
        HERE.sweepStop = false;
        HERE.sweepDone = false;
        HERE.sweepTicks = 0;
        N.createThread('try { while (!sweepStop) { sweepTicks++; System.sleep(5); } } finally { sweepDone = true; }');
        while (HERE.sweepTicks == 0) N.sleep(5);
        var before = HERE.sweepTicks, t0 = Date.now();
        wait(cx);
        var ticks = HERE.sweepTicks - before, ms = Date.now() - t0;
        HERE.sweepStop = true;
        for (var w = 0; w < 400 && !HERE.sweepDone; w++) N.sleep(5);
        // Worth judging only when the wait was long enough for a few ticks.
        return ms < 100 || ticks >= 2 ? null : ticks + ' ticks in ' + ms + ' ms';
    });
}
waitsReleased('Serial#read', function (cx) { SERIAL_METHODS.read.call(cx.serial, {count: 20}); });
waitsReleased('System.exec with wait', function () {
    writeFile('pause.js', 'System.sleep(400);');
    N.exec('"' + argv[0] + '" "' + path('pause.js') + '"', null, 1);
});

// Script threads on one object: workers loop on a shared object and every
// third round close and re-open it, while the main thread does the same for
// about a second. The workers are given text. Each case's state is an object
// of its own, so a worker that outlives its case disturbs no later one.
// `reopen(g)` (re)opens g.shared, closing it first.
var WORKERS = 4;
function sharedObject(name, reopen, workerText) {
    special('threads on one object: ' + name, function (cx) {
        writeFile('big.bin', BIG);
        writeFile('tport.bin', '');
        writePackage('tpkg.bin', "({'a': {size: SIZE, csize: CSIZE, time: 0}})");
        var g = {shared: null, reopen: reopen, stop: false, running: 0, rounds: 0};
        reopen(g);
        HERE.sweepGen = g;
        for (var k = 0; k < WORKERS; k++) {
            N.createThread('(function (g) { g.running++; try { while (!g.stop) { try { var sweepShared = g.shared; ' +
                           workerText + ' if (g.rounds++ % 3 == 0) g.reopen(g); } catch (e) {} } } ' +
                           'finally { g.running--; } })(sweepGen);');
        }
        for (var w = 0; w < 400 && g.running < WORKERS; w++) N.sleep(5);
        for (var t0 = Date.now(); Date.now() - t0 < 1000;) {
            try { reopen(g); } catch (e) { /* a worker closed it meanwhile */ }
            N.sleep(1);
        }
        g.stop = true;
        for (w = 0; w < 400 && g.running > 0; w++) N.sleep(5);
        try { g.shared.close(); } catch (e) { /* the case's own result counts */ }
        return g.running ? g.running + ' worker(s) did not end' : null;
    });
}
function reopenFile(name, mode, then) {
    return function (g) {
        if (!g.shared) g.shared = new File();
        FILE_METHODS.close.call(g.shared);
        FILE_METHODS.open.call(g.shared, path(name), mode);
        if (then) FILE_METHODS[then].call(g.shared);
    };
}
function reopenSerial(g) {
    if (!g.shared) g.shared = new Serial();
    SERIAL_METHODS.close.call(g.shared);
    SERIAL_METHODS.open.call(g.shared, {port: path('tport.bin')});
}
var BIG = new Array(1 << 12).join('0123456789abcdef');
sharedObject('File read', reopenFile('big.bin', 'rb'), 'sweepShared.read(64);');
sharedObject('File seek and read', reopenFile('big.bin', 'rb'), 'sweepShared.seek(-100); sweepShared.read(50);');
sharedObject('File write', reopenFile('wt.bin', 'wb'), 'sweepShared.write("0123456789abcdef");');
sharedObject('File extract', reopenFile('tpkg.bin', 'rb', 'initAFS'), 'sweepShared.extract("a");');
sharedObject('Serial read', reopenSerial, 'sweepShared.read({count: 1});');
sharedObject('Serial write', reopenSerial, 'sweepShared.write({content: "abc"});');
sharedObject('mutex', function (g) {
    if (g.shared) N.destroyMutex(g.shared);
    g.shared = N.createMutex();
}, 'if (System.lockMutex(sweepShared, 1)) System.unlockMutex(sweepShared);');

// ---- Snmp (kx4mib.dll) ----------------------------------------------------------------
// Sessions go to the discard port of 127.0.0.1, where nobody listens: every
// request ends in an error or a short time-out. The rows above use the
// function declarations here (the constants are not set yet when the table
// is made).

var SNMP_NOBODY = '127.0.0.1:9', SNMP_TIMEOUT = 20;
var SNMP_NAMES = ['open', 'close', 'getOID', 'getNextOID', 'walk', 'setOID'];

// The class's methods, kept before a case can replace them.
function snmpMethods() {
    if (!HERE.sweepSnmpMethods) {
        if (!N.loadModule('kx4mib.dll')) throw new Error('sweep.js: kx4mib.dll did not load');
        HERE.sweepSnmpMethods = {};
        SNMP_NAMES.forEach(function (k) { HERE.sweepSnmpMethods[k] = Snmp.prototype[k]; });
        HERE.sweepSnmpCtor = Snmp;
    }
    return HERE.sweepSnmpMethods;
}

function snmpOpen(s) { return snmpMethods().open.call(s, SNMP_NOBODY, 'public', SNMP_TIMEOUT); }

function snmpSetup(cx) {
    cx.snmp = new (snmpMethods() && HERE.sweepSnmpCtor)();
    snmpOpen(cx.snmp);
}

function snmpCleanup(cx) {
    snmpMethods().close.call(cx.snmp);
    cx.snmp = null;
}

// Calls the method on the case's Snmp; a conversion's close and re-open act
// on that object.
function snmpCall(name) {
    return function (cx, self, args) {
        var m = snmpMethods();
        cx.close = function () { m.close.call(cx.snmp); };
        cx.reopen = function () { m.close.call(cx.snmp); snmpOpen(cx.snmp); };
        return m[name].apply(cx.snmp, args);
    };
}

// The bad values whose conversion throws or has a side effect.
function snmpOnlyConversions(v) {
    if (v === null || typeof v != 'object') return true;
    try { return !(v.hasOwnProperty('toString') || v.hasOwnProperty('valueOf')); } catch (e) { return false; }
}

// Every method but close on objects that are not an Snmp; close answers false.
SNMP_NAMES.forEach(function (name) {
    special('Snmp#' + name + ' on foreign objects', function (cx) {
        var m = snmpMethods(), wrong = [];
        var proto = HERE.sweepSnmpCtor.prototype;
        [['File', cx.file], ['Serial', cx.serial], ['plain object', {}], ['Object.create(prototype)', Object.create(proto)],
         ['prototype', proto], ['undefined', undefined], ['number', 1], ['string', 's'],
         ['Snmp with the File prototype', Object.setPrototypeOf(new HERE.sweepSnmpCtor(), FileProto)]
        ].forEach(function (t) {
            var own = t[0] == 'Snmp with the File prototype';
            try {
                var r = name == 'open' ? m.open.call(t[1], SNMP_NOBODY, 'public', SNMP_TIMEOUT)
                                       : m[name].call(t[1], '.1.3', 's', 'x');
                if (name == 'close' ? r !== false : !own) wrong.push(t[0] + ' gave ' + JSON.stringify(r));
            } catch (e) {
                var want = 'Snmp.' + name + ': ' + (own ? 'SNMP Layer not initialized' : 'failed during get class root');
                if (name == 'close' || name == 'open' && own || e.message !== want)
                    wrong.push(t[0] + ' threw ' + describe(e));
            }
        });
        return wrong.length ? wrong.join('; ') : null;
    });
});
waitsReleased('Snmp#getOID', function () {
    var s = new (snmpMethods() && HERE.sweepSnmpCtor)();
    snmpMethods().open.call(s, '127.0.0.1:9', 'public', 300);
    snmpMethods().getOID.call(s, '.1.3.6.1.2.1.1.1.0');
    snmpMethods().close.call(s);
});
function reopenSnmp(g) {
    if (!g.shared) g.shared = new (snmpMethods() && HERE.sweepSnmpCtor)();
    snmpMethods().close.call(g.shared);
    snmpMethods().open.call(g.shared, SNMP_NOBODY, 'public', 5);
}
sharedObject('Snmp getOID', reopenSnmp, 'sweepShared.getOID(".1.3.6.1.2.1.1.1.0");');
sharedObject('Snmp walk', reopenSnmp, 'sweepShared.walk(".1.3.6.1.2.1.1", 3);');
sharedObject('Snmp setOID', reopenSnmp, 'sweepShared.setOID(".1.3.6.1.2.1.1.4.0", "s", "x");');
// ---- USB (kx4hid.dll) ------------------------------------------------------------------

var USB_SIM = !!envp.KX4_USB_SIM, USB_METHODS = null, UsbProto = null, UsbCtor = null;
var USB_UPS = {bus: 1, ports: [2], address: 4, idVendor: 0x051D, idProduct: 2,
               extra: '\x09\x21\x11\x01\x00\x01\x22\x11\x00', features: {12: '\x0C\x64'}};

function usbLoad() {
    if (USB_METHODS) return;
    if (!N.loadModule('kx4hid.dll')) throw new Error('sweep.js: kx4hid.dll did not load');
    if (USB_SIM && !N.loadModule('libusb-1.0.dll')) throw new Error('sweep.js: the simulated libusb did not load');
    USB_METHODS = {};
    UsbCtor = USB;
    UsbProto = USB.prototype;
    ['enumerate', 'open', 'close', 'send', 'getAnswer'].forEach(function (k) { USB_METHODS[k] = UsbProto[k]; });
}

// A USB object and an open device (cx.usb, cx.usbDev); with the simulated
// library the UPS has packets waiting and an empty call log.
function usbFixture(cx) {
    usbLoad();
    cx.usb = new UsbCtor();
    cx.usbDev = {dirName: '001', fileName: '2'};
    if (!USB_SIM) return;
    UsbSim.reset();
    cx.usbId = UsbSim.plug(USB_UPS);
    for (var i = 0; i < 4; i++) UsbSim.queue(cx.usbId, 'pkt' + i);
    if (!USB_METHODS.open.call(cx.usb, cx.usbDev)) throw new Error('sweep.js: the simulated UPS does not open');
    // Cases that open a device object of their own leave it open: count from here.
    cx.usbHandles = UsbSim.openHandles();
    UsbSim.log();
}

function usbCleanup(cx) {
    try { USB_METHODS.close.call(cx.usb, cx.usbDev); } catch (e) { /* the case's own result counts */ }
    if (USB_SIM) UsbSim.reset();
}

// The valid request of each method, for the rows that vary the device.
function usbRequest(name) {
    return name == 'send' ? {requestType: 0xA1, request: 1, value: 0x030C, length: 2} : {length: 8, timeout: 20};
}

// Calls USB#name on the fixture's object with the row's arguments: 'device'
// puts the fixture's device before the row's record, 'request' the valid
// request after it. A conversion's close and reopen effects act on the
// fixture's device.
function usbCall(name, add) {
    return function (cx, self, args) {
        cx.close = function () { USB_METHODS.close.call(cx.usb, cx.usbDev); };
        cx.reopen = function () { USB_METHODS.open.call(cx.usb, cx.usbDev); };
        if (add == 'device') args = [cx.usbDev].concat(args);
        if (add == 'request') args = args.concat([usbRequest(name)]);
        return USB_METHODS[name].apply(cx.usb, args);
    };
}

// For a call that had to throw: nothing reached the device, and the
// device is still open.
function usbUntouched(cx) {
    if (!USB_SIM) return null;
    var acted = UsbSim.log().filter(function (l) { return !/^get_device_list$/.test(l); });
    if (acted.length) return 'it acted: ' + acted.join(', ');
    var open = UsbSim.openHandles();
    return open == cx.usbHandles ? null : open + ' handles open, not ' + cx.usbHandles;
}

// Foreign `this`: each method throws its own "USB not initialized" and
// touches nothing.
['enumerate', 'open', 'close', 'send', 'getAnswer'].forEach(function (name) {
    var others = [['plain object', function () { return {}; }],
                  ['Object.create(prototype)', function () { return Object.create(UsbProto); }],
                  ['prototype', function () { return UsbProto; }],
                  ['File', function (cx) { return cx.file; }],
                  ['Serial with the USB prototype', function (cx) { return Object.setPrototypeOf(cx.serial, UsbProto); }],
                  ['USB object whose prototype is File\'s', null],
                  ['undefined', function () { return undefined; }],
                  ['number', function () { return 7; }]];
    others.forEach(function (o) {
        special('USB#' + name + ' this=' + o[0], function (cx) {
            usbFixture(cx);
            try {
                if (!o[1]) {
                    // A real USB object keeps working whatever its prototype.
                    Object.setPrototypeOf(cx.usb, FileProto);
                    USB_METHODS.close.call(cx.usb, {});
                    return null;
                }
                var self = o[1](cx), args = [cx.usbDev, usbRequest(name)];
                try { USB_METHODS[name].apply(self, args); } catch (e) {
                    if (!(e instanceof Error) || e.message != 'USB.' + name + ': USB not initialized')
                        return 'threw ' + describe(e);
                    return usbUntouched(cx);
                }
                return 'no exception';
            } finally { usbCleanup(cx); }
        });
    });
});

// A conversion that closes the device makes the call find it closed.
[['send', 'length'], ['getAnswer', 'length'], ['send', 'bytes']].forEach(function (c) {
    special('USB#' + c[0] + ', the ' + c[1] + ' getter closes the device', function (cx) {
        usbFixture(cx);
        try {
            var req = usbRequest(c[0]), valid = req[c[1]] || 'ab';
            Object.defineProperty(req, c[1], {get: function () { USB_METHODS.close.call(cx.usb, cx.usbDev); return valid; }});
            var message = c[0] == 'send' ? 'USB.send: Device not initialized' : 'USB.read: Device not initialized';
            try { USB_METHODS[c[0]].call(cx.usb, cx.usbDev, req); } catch (e) {
                if (!USB_SIM) return null;
                if (e.message != message) return 'threw ' + describe(e);
                var acted = UsbSim.log().filter(function (l) { return /^(control|interrupt)/.test(l); });
                return acted.length ? 'it used the closed handle: ' + acted.join(', ') : null;
            }
            return 'no exception';
        } finally { usbCleanup(cx); }
    });
});

// Threads on one device object: workers send and read while it is closed
// and re-opened under them (the simulated device only: nothing opens
// under wine otherwise).
function reopenUsb(g) {
    usbLoad();
    if (!g.shared) {
        HERE.sweepUsb = new UsbCtor();
        if (USB_SIM) {
            UsbSim.reset();
            g.usbId = UsbSim.plug(USB_UPS);
        }
        g.shared = {dirName: '001', fileName: '2'};
    }
    USB_METHODS.close.call(sweepUsb, g.shared);
    USB_METHODS.open.call(sweepUsb, g.shared);
    if (USB_SIM) UsbSim.queue(g.usbId, 'pkt');
}
sharedObject('USB send', reopenUsb,
             'sweepUsb.send(sweepShared, {requestType: 0xA1, request: 1, value: 0x030C, length: 2});');
sharedObject('USB getAnswer', reopenUsb, 'sweepUsb.getAnswer(sweepShared, {length: 8, timeout: 5});');
// ---- end of USB

// ---- SQLite (kx4db.dll) ----------------------------------------------------------------
// Self-contained: its own natives, database files and cases. Each case works
// on a fresh file sq<case>.db holding table t, and fails when a handle on
// the file stays open after close (the file cannot be removed then).
(function () {
    if (!N.loadModule('kx4db.dll')) throw new Error('sweep.js: kx4db.dll did not load');
    var Q = SQLite.prototype.query, C = SQLite.prototype.close, Ctor = SQLite, Proto = SQLite.prototype;
    var NOT_INIT = 'SQL error: database object not initialized';
    var INSERT = 'insert into t values(?)';

    function dbFile(cx) { return path('sq' + cx.index + '.db'); }
    function rows(db) { return Q.call(db, 'select count(*) as n from t')[0].n; }

    // Runs body(cx, db) on a fresh database; closes it, and checks that no
    // handle on its file stayed open.
    function sqliteCase(name, body) {
        special('SQLite ' + name, function (cx) {
            var db = new Ctor(dbFile(cx));
            Q.call(db, 'create table t(a)');
            var wrong;
            try { wrong = body(cx, db); } finally {
                try { C.call(db); } catch (e) { wrong = also(wrong, 'close threw ' + describe(e)); }
                SQLite = Ctor;  // a case may replace the class
                db = null;
                N.gc();
            }
            if (!FILE_STATICS.remove(dbFile(cx))) wrong = also(wrong, 'a handle of the database file stayed open');
            return wrong;
        });
    }

    // What a call did, against what it had to do: 'own' throw this case's
    // Thrown, 'any' throw something, null anything but a crash; after a
    // conversion closed the object (`closes`), the not-initialized error.
    function judge(cx, expect, run, closes) {
        var threw = false, error;
        try { run(); } catch (e) { threw = true; error = e; }
        if (expect == 'own' && (!threw || error !== cx.thrown))
            return threw ? 'threw ' + describe(error) + ' instead of the conversion\'s exception'
                         : 'the conversion\'s exception was lost';
        if (expect == 'any' && !threw) return 'no exception';
        if (closes && !threw && cx.effectRan == 'close') return 'answered after a conversion closed the object';
        if (closes && threw && cx.effectRan == 'close' && !expect && String(error.message) != NOT_INIT)
            return 'threw ' + describe(error) + ' after a conversion closed the object';
        return null;
    }

    // Bad values in every position: the statement text, the params array,
    // one parameter. `db` is what the conversion effects close and re-enter.
    function withEffects(cx, db, again) {
        cx.close = function () { C.call(db); };
        cx.reopen = function () { C.call(db); };  // no re-open: the object stays closed
        cx.effects = effects(cx, again);
    }
    var names = values({thrown: null, effects: effects({}, function () {})}, 0);
    var POSITIONS = [
        ['sql', function (db, v) { return Q.call(db, v); }, 'str'],
        ['sql with params', function (db, v) { return Q.call(db, v, [1]); }, 'str'],
        ['params', function (db, v) { return Q.call(db, INSERT, v); }, 'array'],
        ['parameter', function (db, v) { return Q.call(db, INSERT, [v]); }, 'param'],
        ['second parameter', function (db, v) { return Q.call(db, 'insert into t values(?), (?)', ['ok', v]); },
         'param']
    ];
    POSITIONS.forEach(function (pos) {
        names.forEach(function (val, i) {
            sqliteCase('query ' + pos[0] + '=' + val.name, function (cx, db) {
                withEffects(cx, db, function () { pos[1](db, INSERT); });
                var v = values(cx, pos[2] == 'array' ? ['x'] : pos[0] == 'sql' ? 'select 1' : 'x')[i].v;
                var expect = val.str;
                // A params value that is not an array fails without converting
                // anything; undefined is no params at all.
                if (pos[2] == 'array') expect = v === undefined || Array.isArray(v) ? null : 'any';
                // Numbers, booleans, null and undefined bind without conversion.
                if (pos[2] == 'param' && (v === null || typeof v != 'object' && typeof v != 'symbol' &&
                                          typeof v != 'function'))
                    expect = null;
                var before = rows(db);
                var wrong = judge(cx, expect, function () { pos[1](db, v); }, true);
                if (expect && cx.effectRan != 'close' && rows(db) !== before) wrong = also(wrong, 'it inserted a row');
                return wrong;
            });
        });
    });

    // The constructor's file name.
    names.forEach(function (val, i) {
        special('SQLite constructor file=' + val.name, function (cx) {
            withEffects(cx, null, function () {});
            cx.close = cx.reopen = function () {};
            var v = values(cx, dbFile(cx))[i].v, made = null;
            var wrong = judge(cx, val.str, function () { made = new Ctor(v); }, false);
            if (made) {
                try { Q.call(made, 'select 1'); } catch (e) { /* a name that is no database is fine */ }
                C.call(made);
            }
            return wrong;
        });
    });

    // Foreign `this`: query reports, close does nothing; the real object
    // keeps working.
    var FOREIGN = [
        ['plain object', function () { return {}; }],
        ['Object.create(prototype)', function () { return Object.create(Proto); }],
        ['prototype', function () { return Proto; }],
        ['File', function () { return new File(); }],
        ['Serial', function () { return new Serial(); }],
        ['File with the SQLite prototype', function () { return Object.setPrototypeOf(new File(), Proto); }],
        ['undefined', function () { return undefined; }],
        ['number', function () { return 1; }],
        ['string', function () { return 's'; }],
        ['function', function () { return function () {}; }]
    ];
    FOREIGN.forEach(function (t) {
        sqliteCase('this=' + t[0], function (cx, db) {
            var wrong = null;
            try {
                Q.call(t[1](), INSERT, ['x']);
                wrong = 'query on it did not throw';
            } catch (e) {
                if (String(e.message) != NOT_INIT) wrong = 'query threw ' + describe(e);
            }
            try { C.call(t[1]()); } catch (e) { wrong = also(wrong, 'close threw ' + describe(e)); }
            Q.call(db, INSERT, ['x']);
            return also(wrong, rows(db) === '1' ? null : 'the real object did not insert');
        });
    });
    sqliteCase('own object with the File prototype', function (cx, db) {
        Object.setPrototypeOf(db, FileProto);
        Q.call(db, INSERT, ['x']);
        return rows(db) === '1' ? null : 'it did not insert';
    });

    // A query that runs long lets other threads run, and a close from
    // another thread while it runs waits for it.
    var LONG_QUERY = 'with recursive c(i) as (select 1 union all select i + 1 from c where i < 1000000) ' +
                     'select sum(i) as s from c';
    waitsReleased('SQLite#query', function (cx) {
        var db = new Ctor(':memory:');
        Q.call(db, LONG_QUERY);
        C.call(db);
    });
    sqliteCase('close from another thread during a query', function (cx, db) {
        var g = {db: db, rows: null, error: null, done: false};
        HERE.sweepSqlite = g;
        N.createThread('(function (g) { try { g.rows = g.db.query(' + JSON.stringify(LONG_QUERY) + '); } ' +
                       'catch (e) { g.error = String(e.message); } finally { g.done = true; } })(sweepSqlite);');
        N.sleep(30);
        C.call(db);
        for (var w = 0; w < 2000 && !g.done; w++) N.sleep(5);
        if (!g.done) return 'the query did not end';
        if (g.error !== null && g.error != NOT_INIT) return 'the query threw ' + g.error;
        if (g.error === null && (!g.rows || g.rows[0].s != '500000500000')) return 'the query gave ' + JSON.stringify(g.rows);
        return null;
    });

    // Threads closing, re-making and using one object (see sharedObject).
    function reopenSqlite(g) {
        if (g.shared) C.call(g.shared);
        g.shared = new Ctor(path('tshared.db'));
    }
    var sq = new Ctor(path('tshared.db'));
    Q.call(sq, 'create table if not exists t(a)');
    C.call(sq);
    sharedObject('SQLite query', reopenSqlite, 'sweepShared.query("select count(*) as n from t");');
    sharedObject('SQLite bound insert', reopenSqlite, 'sweepShared.query("insert into t values(?)", [g.rounds]);');
})();

// ---- Socket (kx4net.dll): foreign `this`, closes while in use ------------------
if (SOCKET_HERE) (function () {
special('Socket methods on foreign objects throw their own message', function (cx) {
    var others = [['plain object', {}], ['File', cx.file], ['Serial', cx.serial], ['prototype', SocketProto],
                  ['Object.create(prototype)', Object.create(SocketProto)], ['closed Socket', (function () {
                      var s = new SocketCtor('tcp'); SOCKET_METHODS.close.call(s); return s; })()],
                  ['undefined', undefined], ['number', 1], ['string', 's']];
    var args = {connect: ['127.0.0.1', 9], bind: ['*', 0], setTimeout: [1], send: ['x'], sendTo: ['127.0.0.1', 9, 'x'],
                recvFrom: ['*', 0]};
    var wrong = [];
    Object.keys(SOCKET_METHODS).forEach(function (m) {
        others.forEach(function (o) {
            try {
                SOCKET_METHODS[m].apply(o[1], args[m] || []);
                wrong.push(m + ' on ' + o[0] + ' did not throw');
            } catch (e) {
                var want = m == 'bind' ? 'Socket.bind: Not initialized' : 'Socket.' + m + ': Socket not initialized';
                if (!(e instanceof Error) || e.message != want) wrong.push(m + ' on ' + o[0] + ' threw ' + describe(e));
            }
        });
    });
    return wrong.length ? wrong.join('; ') : null;
});
// A close from another thread ends a recv, recvFrom or accept that waits
// without a time-out.
[['recv', 'udp', function (s) { return SOCKET_METHODS.recv.call(s); }],
 ['recvFrom', 'udp', function (s) { return SOCKET_METHODS.recvFrom.call(s, '*', 0).data; }],
 ['accept', 'tcp', function (s) { return SOCKET_METHODS.accept.call(s); }]].forEach(function (c) {
    special('Socket: a close ends a waiting ' + c[0], function (cx) {
        var s = new SocketCtor(c[1]);
        SOCKET_METHODS.bind.call(s, '127.0.0.1', 0);
        var g = {result: null};
        N.createThread(function () {
            try { g.result = 'returned ' + JSON.stringify(c[2](s)); } catch (e) { g.result = 'threw ' + describe(e); }
        });
        N.sleep(100);
        SOCKET_METHODS.close.call(s);
        for (var w = 0; w < 400 && g.result === null; w++) N.sleep(5);
        if (g.result === null) return 'still waiting 2 s after the close';
        var want = c[0] == 'accept' ? 'threw Error: Socket.accept: Accept error' : 'returned ""';
        return g.result == want ? null : g.result + ', not ' + want;
    });
});
function reopenSocket(g) {
    if (g.shared) try { SOCKET_METHODS.close.call(g.shared); } catch (e) { /* a worker closed it */ }
    var s = new SocketCtor('udp');
    SOCKET_METHODS.setTimeout.call(s, 1);
    SOCKET_METHODS.sendTo.call(s, '127.0.0.1', 9, '');  // binds it: peerPort is its port
    g.shared = s;
}
sharedObject('Socket sendTo and recv', reopenSocket,
             'sweepShared.sendTo("127.0.0.1", sweepShared.peerPort, "abc"); sweepShared.recv();');

// A TLS connection read by workers while the main thread connects it again
// (the socket is connected: that connect fails and closes it) and makes a
// new one, over and over; the reset of a session under a reader crashed.
// The peer is a TLS server of this process (a certificate made from
// SWEEP_KEY) that streams to each client until it goes.
function tlsStreamPort() {
    if (HERE.sweepTlsPort) return HERE.sweepTlsPort;
    writeFile('sweep.key', SWEEP_KEY);
    SOCKET_STATICS.createSSLCertificate.call(SocketCtor, {keyFile: path('sweep.key'), outputFile: path('sweep.crt'),
                                                          CN: 'localhost'});
    var server = new SocketCtor('ssl');
    server.cert = path('sweep.crt');
    server.key = path('sweep.key');
    for (var tries = 0; tries < 20 && !HERE.sweepTlsPort; tries++) {
        var port = 20000 + Math.floor(Math.random() * 40000);
        try { SOCKET_METHODS.bind.call(server, '127.0.0.1', port); HERE.sweepTlsPort = port; }
        catch (e) { server = new SocketCtor('ssl'); server.cert = path('sweep.crt'); server.key = path('sweep.key'); }
    }
    HERE.sweepTlsServer = server;
    N.createThread('(function () { var block = new Array(1001).join("x"); for (;;) { ' +
                   'var c; try { c = SOCKET_METHODS.accept.call(sweepTlsServer); } catch (e) { return; } ' +
                   'System.createThread(function () { try { while (SOCKET_METHODS.send.call(c, block) > 0); } ' +
                   'catch (e) {} try { SOCKET_METHODS.close.call(c); } catch (e) {} }); } })();');
    return HERE.sweepTlsPort;
}
function reopenTls(g) {
    var port = tlsStreamPort();
    if (g.shared) {
        try { SOCKET_METHODS.connect.call(g.shared, '127.0.0.1', port); } catch (e) { /* connected: it fails and closes */ }
        try { SOCKET_METHODS.close.call(g.shared); } catch (e) { /* closed by then */ }
    }
    var s = new SocketCtor('ssl');
    SOCKET_METHODS.setTimeout.call(s, 1);
    SOCKET_METHODS.connect.call(s, '127.0.0.1', port);
    g.shared = s;
}
sharedObject('Socket TLS recv, connect again', reopenTls, 'sweepShared.recv(1000);');

// A send that the time-out ends counts what went, on TLS as on TCP (the
// stream server never reads, so the buffers fill).
special('Socket: a TLS send the time-out ends counts what went', function () {
    var s = new SocketCtor('ssl');
    SOCKET_METHODS.connect.call(s, '127.0.0.1', tlsStreamPort());
    SOCKET_METHODS.setTimeout.call(s, 1);
    var big = new Array(65537).join('x');
    while (big.length < (4 << 20)) big += big;
    var n = SOCKET_METHODS.send.call(s, big);
    SOCKET_METHODS.close.call(s);
    return n > 0 && n < big.length ? null : 'send gave ' + n + ' of ' + big.length;
});

// The class's prototype and constructor dropped by the script and
// collected, then a saved accept: the new object must still get the
// class's prototype (a module keeps what it holds across calls). The
// module is loaded again at the end, which defines Socket anew.
special('Socket: accept after the script dropped Socket and its prototype', function () {
    var server = new SocketCtor('tcp'), port = 0;
    for (var tries = 0; tries < 20 && !port; tries++) {
        var p = 30000 + Math.floor(Math.random() * 30000);
        try { SOCKET_METHODS.bind.call(server, '127.0.0.1', p); port = p; }
        catch (e) { server = new SocketCtor('tcp'); }
    }
    if (!port) return 'no free port found';
    var g = {client: null};
    HERE.sweepAcceptPort = port;
    // The client drops the prototype too: its own Socket would keep it alive.
    N.createThread('var sweepClient = new Socket("tcp"); SOCKET_METHODS.connect.call(sweepClient, "127.0.0.1", ' +
                   'sweepAcceptPort); Object.setPrototypeOf(sweepClient, null); System.sleep(500); ' +
                   'SOCKET_METHODS.close.call(sweepClient);');
    N.sleep(200);
    Object.setPrototypeOf(server, null);
    SocketCtor = SocketProto = null;
    delete HERE.Socket;
    N.gc();
    N.gc();
    var wrong = null;
    try {
        var c = SOCKET_METHODS.accept.call(server);
        if (typeof c.recv != 'function') wrong = 'the accepted object has no recv';
        SOCKET_METHODS.close.call(c);
    } catch (e) {
        wrong = 'accept threw ' + describe(e);
    }
    SOCKET_METHODS.close.call(server);
    N.loadModule('kx4net.dll');
    SocketCtor = Socket;
    SocketProto = Socket.prototype;
    return wrong;
});
})();

// ---- Sizes that cannot be served ----------------------------------------------------
// A size a script (or a file it reads) asks for that the process cannot
// hold is refused at once, never allocated or decoded: each call must
// throw or answer empty, and return within the case's time limit.
(function () {
    var HUGE = [2147483647, 4294967295, 1e15];
    function bomb(name, call) {
        special('a huge size: ' + name, function (cx) {
            var wrong = [];
            HUGE.forEach(function (n) {
                var t0 = Date.now(), got;
                try { got = call(cx, n); } catch (e) { got = null; }
                if (got !== null && got !== '' && got !== undefined && got !== false && got !== -1)
                    wrong.push(n + ' gave ' + String(got).slice(0, 40));
                if (Date.now() - t0 > 3000) wrong.push(n + ' took ' + (Date.now() - t0) + ' ms');
            });
            return wrong.length ? wrong.join('; ') : null;
        });
    }
    // A PNG header declaring n x 1 and n x n pixels, and nothing else.
    function pngOf(w, h) {
        function be(v) { return String.fromCharCode((v >>> 24) & 255, (v >>> 16) & 255, (v >>> 8) & 255, v & 255); }
        return '\x89PNG\r\n\x1a\n' + be(13) + 'IHDR' + be(w) + be(h) + '\x08\x06\x00\x00\x00' + be(0) +
               be(0x10000) + 'IDAT' + new Array(0x10001).join('\x00');
    }
    if (typeof Widget != 'undefined' || N.loadModule('kx4ui.dll')) {
        bomb('Widget.loadImage of a PNG declaring it', function (cx, n) { return Widget.loadImage(pngOf(n >>> 0, 11585)); });
        bomb('Widget.loadIcon of a PNG declaring it', function (cx, n) { return Widget.loadIcon(pngOf(n >>> 0, 2)); });
    }
    bomb('File#read', function (cx, n) {
        writeFile('small.bin', 'abc');
        var f = new File(path('small.bin'), 'rb');
        // (Counts wrap to 32 bits as script's ToInt32 does: a negative one reads nothing.)
        try {
            var r = FILE_METHODS.read.call(f, n);
            return typeof r == 'string' && r.length <= 3 ? null : 'read ' + typeof r + ' of ' + (r && r.length);
        } finally { FILE_METHODS.close.call(f); }
    });
    bomb('Serial#read count', function (cx, n) { return SERIAL_METHODS.read.call(cx.serial, {count: n}); });
    if (SOCKET_HERE) bomb('Socket#recv maxSize', function (cx, n) {
        var s = new SocketCtor('udp');
        try { return SOCKET_METHODS.recv.call(s, n); } finally { SOCKET_METHODS.close.call(s); }
    });
})();

// ---- Running ---------------------------------------------------------------------------

function describe(e) {
    if (e instanceof Thrown) return 'the conversion\'s exception';
    try { return e instanceof Error ? e.name + ': ' + e.message : 'thrown ' + String(e); } catch (x) { return '?'; }
}

function also(wrong, more) { return more ? (wrong ? wrong + '; ' : '') + more : wrong; }

function runCase(c, index) {
    var cx = {index: index};
    fixture(cx);
    if (c.special) {
        try { return c.special(cx); } catch (e) { return 'threw ' + describe(e); }
        finally { restore(cx); }
    }
    var row = c.row, wrong = null;
    if (row.setup) row.setup(cx);
    try {
        if (row.closedTarget) SERIAL_METHODS.close.call(cx.serial);
        prepare(cx, row);
        var args = validArgs(cx, row);
        var expect = c.vary(cx, args);
        if (!expect && row.quick) row.quick(args);
        var self = c.thisValue ? c.thisValue(cx) : (cx.target || N);
        var threw = false, error, result;
        try { result = callRow(cx, row, self, args); } catch (e) { threw = true; error = e; }
        // A conversion closed the object: the native must treat it as closed.
        if (!threw && cx.effectRan == 'close' && 'whenClosed' in row && !c.thisValue && result !== row.whenClosed)
            wrong = 'after a conversion closed the object it answered ' + JSON.stringify(result) + ', not ' +
                    JSON.stringify(row.whenClosed) + ' as for a closed one';
        if (expect == 'own' && (!threw || error !== cx.thrown))
            wrong = threw ? 'threw ' + describe(error) + ' instead of the conversion\'s exception'
                          : 'the conversion\'s exception was lost';
        else if (expect == 'any' && !threw) wrong = 'no exception';
        if (expect && row.unchanged) wrong = also(wrong, row.unchanged(cx));
    } finally {
        if (row.cleanup) try { row.cleanup(cx); } catch (e) { /* the case's own result counts */ }
        restore(cx);
    }
    // restore() closed the port and removed its file, which an open handle
    // (say, one a nested open leaked) would have kept.
    if (row.cls == 'Serial' && FILE_STATICS.status(path(cx.port)))
        wrong = also(wrong, 'a handle of the port file stayed open after close');
    return wrong;
}

// Deletes a registry key and everything below it.
function deleteTree(root, key) {
    (N.enumRegistry({root: root, path: key}) || []).forEach(function (sub) { deleteTree(root, key + '\\' + sub); });
    N.delRegistry({root: root, path: key});
}

if (SELECT == 'list') {
    CASES.forEach(function (c, i) { print('@@case ' + i + ' ' + c.name); });
} else if (SELECT == 'cleanup') {
    deleteTree('HKEY_CURRENT_USER', 'Software\\kx4sweep');
    var left = N.enumRegistry({root: 'HKEY_CURRENT_USER', path: 'Software\\kx4sweep'});
    print(left ? '@@cleanup failed' : '@@cleanup done');
} else {
    var chosen = [];
    SELECT.split(',').forEach(function (part) {
        var m = /^(\d+)-(\d+)$/.exec(part);
        if (m) for (var i = +m[1]; i <= +m[2] && i < CASES.length; i++) chosen.push(i);
        else if (part !== '') chosen.push(+part);
    });
    chosen.forEach(function (i) {
        print('@@begin ' + i);
        var wrong;
        try { wrong = runCase(CASES[i], i); } catch (e) { wrong = 'the harness failed: ' + describe(e); }
        print('@@end ' + i + (wrong ? ' wrong ' + wrong : ' ok'));
    });
}
