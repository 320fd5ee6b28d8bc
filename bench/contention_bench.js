// The kx4 side of the contention benchmark (bench/contention_run.sh):
//   CONTENTION_MODE   threads: one thread accepts, a script thread per client
//                     answers its requests until it goes (the agents' server);
//                     loop: the accepting thread answers each client itself;
//                     handover: CONTENTION_N threads release and retake the
//                     heap CONTENTION_PASSES (20,000) times each (Bench.suspendResume)
//   CONTENTION_PORT   the port to listen on
//   CONTENTION_BENCH_MODULE   kx4bench_module.dll
// Servers print "listening"; handover prints
// "handover <ms> <hand-overs seen> <passes>". Run after http_server.js
// (serveClient, RESPONSE).

System.loadModule('kx4net.dll');
System.loadModule(envp.CONTENTION_BENCH_MODULE);
var MODE = envp.CONTENTION_MODE;

function listen() {
    var server = new Socket('tcp');
    server.bind('127.0.0.1', +envp.CONTENTION_PORT);
    System.print('listening');
    return server;
}

// Threads that each release and retake the heap in a loop
// (Bench.suspendResume(1)) while the others want it too. A pass hands the
// heap over only when another thread has queued by then, so the script
// counts the hand-overs it sees: the times a thread finds that another ran
// since its own last pass.
function handover(threads) {
    var PASSES = +envp.CONTENTION_PASSES || 20000;
    // One flag per thread: a count's read and write could fall on two
    // sides of a hand-over.
    state = {ready: [], done: [], switches: [], go: false, last: -1};
    function all(flags) {
        for (var t = 0; t < threads; t++) if (!flags[t]) return false;
        return true;
    }
    for (var t = 0; t < threads; t++) {
        System.createThread(function (t) {
            var switches = 0;
            state.ready[t] = true;
            while (!state.go) Bench.suspendResume(1);
            for (var i = 0; i < PASSES; i++) {
                Bench.suspendResume(1);
                if (state.last != t) switches++;
                state.last = t;
            }
            state.switches[t] = switches;
            state.done[t] = true;
        }.bind(null, t));
    }
    while (!all(state.ready)) System.sleep(1);
    var t0 = Bench.now();
    state.go = true;
    while (!all(state.done)) System.sleep(5);
    var ms = Bench.now() - t0, handovers = 0;
    for (var t = 0; t < threads; t++) handovers += state.switches[t];
    System.print('handover ' + ms.toFixed(1) + ' ' + handovers + ' ' + threads * PASSES);
}

switch (MODE) {
case 'threads':
    var server = listen();
    for (;;) System.createThread(serveClient.bind(null, server.accept()));
    break;
case 'loop':
    var server = listen();
    for (;;) serveClient(server.accept());
    break;
case 'handover': handover(+envp.CONTENTION_N || 2); break;
default: System.print('unknown mode ' + MODE);
}
System.exit(0);
