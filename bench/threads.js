// What a script thread costs under wine, beside a bare thread of the same
// process: run by hand, `tools/wine-run.sh build/x64/bin/kx4test.exe
// bench/threads.js` with KX4_BENCH_MODULE set to the Windows path of
// build/x64/bench/kx4bench_module.dll (cmake --build build/x64 --target
// kx4bench_module). Each thread is started and waited for in turn.
System.loadModule(envp.KX4_BENCH_MODULE);
var done = 0, N = 300, started = 0;
function scriptThreads(label, start) {
    var t0 = Bench.now();
    for (var i = 0; i < N; i++) {
        started++;
        start();
        while (done < started) System.sleep(0);
    }
    System.print(label + ': ' + ((Bench.now() - t0) / N).toFixed(3) + ' ms each');
}
for (var round = 0; round < 2; round++) {
    System.print('bare thread (CreateThread, wait): ' + Bench.threads(N).toFixed(3) + ' ms each');
    scriptThreads('script thread from text', function () { System.createThread('done++'); });
    scriptThreads('script thread from a function', function () { System.createThread(function () { done++; }); });
}
