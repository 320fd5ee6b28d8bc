// 200 script threads at once, contending on one System mutex and on the
// heap: every thread gets its turns and finishes, and the mutex keeps
// their updates whole. A hand-over that wakes the wrong thread, or none,
// leaves threads waiting for ever; one that lets two in loses updates.
//
// Each thread alternates between work under the mutex (a read-modify-write
// of shared state with script in between), busy script on the heap alone
// (long enough that the engine must pass the heap on by its slice), and
// natives that find their answer at once.

var THREADS = 200, ROUNDS = 20;
contention = {counter: 0, log: [], started: 0, finished: [], mutex: System.createMutex(), go: false};
check(contention.mutex > 0, 'a mutex for all threads');

function worker(index) {
    if (System.lockMutex(contention.mutex) != 1) return;
    contention.started++;  // a read and a write: a hand-over may fall between them
    System.unlockMutex(contention.mutex);
    while (!contention.go) System.sleep(1);
    for (var round = 0; round < ROUNDS; round++) {
        if (System.lockMutex(contention.mutex) != 1) return;
        var seen = contention.counter;
        var spin = 0;
        for (var i = 0; i < 200; i++) spin += i;  // script inside the critical section
        contention.counter = seen + 1;
        contention.log.push(index);
        System.unlockMutex(contention.mutex);
        var until = Date.now() + 1;
        while (Date.now() < until) spin++;  // the heap alone, no mutex
        System.getPID();
    }
    contention.finished[index] = true;
}

for (var t = 0; t < THREADS; t++) {
    if (System.createThread(worker.bind(null, t)) <= 0) fail('createThread ' + t);
}
check(waitFor(function () { return contention.started == THREADS; }, 60000),
      'all 200 threads started (' + contention.started + ')');
contention.go = true;
var allDone = waitFor(function () {
    for (var i = 0; i < THREADS; i++) if (!contention.finished[i]) return false;
    return true;
}, 150000);
var unfinished = [];
for (var i = 0; i < THREADS; i++) if (!contention.finished[i]) unfinished.push(i);
check(allDone, 'every thread finished (unfinished: ' + unfinished.join(' ') + ')');
checkEq(contention.counter, THREADS * ROUNDS, 'no update under the mutex was lost');
var perThread = [];
contention.log.forEach(function (index) { perThread[index] = (perThread[index] || 0) + 1; });
checkEq(perThread.filter(function (n) { return n == ROUNDS; }).length, THREADS, 'each thread did all its rounds');
System.destroyMutex(contention.mutex);
done();
