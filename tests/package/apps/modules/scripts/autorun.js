// kx4testmod.dll travels in this package as bin/kx4testmod.dll and is
// nowhere on disk: loadModule writes it to the user's folder of modules,
// in a folder named by its content, and loads it from there. With the
// argument "again" an earlier run left that copy: it is damaged first,
// and must be put right before it loads; without it, copies of earlier
// test runs are removed first.
include('scripts/check.js');

var MODULES = envp.LOCALAPPDATA + '\\kx4\\modules\\';
var ENTRY = 'bin/kx4testmod.dll';
var packed = System.package.extract(ENTRY);

function read(path) {
    var f = new File();
    if (!f.open(path, 'rb')) return null;
    var bytes = f.read();
    f.close();
    return bytes;
}
// The folders under MODULES that hold a kx4testmod.dll.
function copies() {
    return File.openDir(MODULES + '*').filter(function (d) {
        return d.type == 'dir' && File.status(MODULES + d.name + '\\kx4testmod.dll');
    }).map(function (d) { return d.name; });
}

var again = argv[1] == 'again';
if (!again) copies().forEach(function (name) {
    File.remove(MODULES + name + '\\kx4testmod.dll');
    File.removeDir(MODULES + name);
});
var before = copies();
checkEq(before.length, again ? 1 : 0, again ? 'the earlier run left one copy' : 'no copy yet');
if (again) {
    var f = new File();
    check(f.open(MODULES + before[0] + '\\kx4testmod.dll', 'wb') && f.write('MZ not a module') > 0 && f.close(),
          'the copy is damaged');
}

check(!File.status('bin\\kx4testmod.dll') && !File.status('kx4testmod.dll'), 'the module is not on disk');
check(!System.loadModule('kx4testmod.dll'), 'a name the package does not hold still fails');
check(System.loadModule(ENTRY), 'the packaged module loads');
check(typeof TestThing == 'function', 'and defines its class');

var after = copies();
checkEq(after.length, 1, 'one copy');
check(/^[0-9a-f]{64}$/.test(after[0]), 'in a folder named by a SHA-256: ' + after[0]);
if (again) checkEq(after[0], before[0], 'the same folder');
checkEq(read(MODULES + after[0] + '\\kx4testmod.dll') === packed, true, 'holding the package\'s bytes');
done();
