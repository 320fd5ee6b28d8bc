// The heap lock: nesting, release-all/reacquire, and hand-over order.
#include <atomic>
#include <thread>
#include <vector>

#include "check.h"
#include "heap_lock.h"

using namespace kx4;

static void nesting() {
    HeapLock lock;
    lock.enter();
    lock.enter();
    CHECK(lock.ownedByThisThread() && lock.depth() == 2);
    int depth = lock.releaseAll();
    CHECK(depth == 2 && !lock.ownedByThisThread());
    // Another thread can take it while it is released.
    std::thread other([&] {
        lock.enter();
        lock.leave();
    });
    other.join();
    lock.reacquire(depth);
    CHECK(lock.depth() == 2);
    lock.leave();
    lock.leave();
    CHECK(!lock.ownedByThisThread());
}

static void mutualExclusion() {
    HeapLock lock;
    long counter = 0;  // guarded by the lock only
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; i++) {
                lock.enter();
                counter++;
                lock.leave();
            }
        });
    for (auto &t : threads) t.join();
    CHECK(counter == 80000);
}

static void waitersServedFirst() {
    // A holder that hands over (releaseAll + reacquire) while someone waits
    // must let the waiter in before it gets the lock back.
    HeapLock lock;
    lock.enter();
    std::atomic<bool> waiterRan{false};
    std::thread waiter([&] {
        lock.enter();
        waiterRan = true;
        lock.leave();
    });
    while (!lock.othersWaiting()) std::this_thread::yield();
    int depth = lock.releaseAll();
    lock.reacquire(depth);
    CHECK(waiterRan.load());
    lock.leave();
    waiter.join();
    CHECK(!lock.othersWaiting());
}

// Threads that queue one after another get the lock in that order, on a
// release and on a yield alike, and each is let in once.
static void arrivalOrder(bool byYield) {
    HeapLock lock;
    lock.enter();
    lock.enter();
    const int kThreads = 6;
    std::vector<int> order;  // guarded by the lock
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; i++) {
        threads.emplace_back([&, i] {
            lock.enter();
            order.push_back(i);
            lock.leave();
        });
        while (lock.waiting() != i + 1) std::this_thread::yield();
    }
    if (byYield) {
        CHECK(lock.yieldTurn());
        // Back after every thread that waited before it, with its depth.
        CHECK(lock.ownedByThisThread() && lock.depth() == 2);
        CHECK(order.size() == static_cast<size_t>(kThreads));
        CHECK(!lock.yieldTurn());  // nobody waits now
        lock.leave();
        lock.leave();
    } else {
        int depth = lock.releaseAll();
        CHECK(depth == 2);
    }
    for (auto &t : threads) t.join();
    CHECK(order.size() == static_cast<size_t>(kThreads));
    for (int i = 0; i < kThreads && i < static_cast<int>(order.size()); i++) CHECK(order[i] == i);
    CHECK(lock.waiting() == 0);
}

// Threads that hand over after every step, as script threads do around
// each blocking call, each get their steps done; a yield always lets
// another thread in before the lock comes back.
static void handOversAlternate() {
    HeapLock lock;
    const int kThreads = 8, kSteps = 2000;
    std::atomic<int> lastOwner{-1};
    std::atomic<int> repeats{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++)
        threads.emplace_back([&, t] {
            // Every thread marks the lock as its own whenever it gets it.
            lock.enter();
            lastOwner = t;
            for (int i = 0; i < kSteps; i++) {
                if (lock.yieldTurn() && lastOwner.load() == t) repeats++;
                lastOwner = t;
            }
            lock.leave();
        });
    for (auto &t : threads) t.join();
    CHECK(repeats.load() == 0);
    CHECK(lock.waiting() == 0 && !lock.ownedByThisThread());
}

int main() {
    nesting();
    mutualExclusion();
    waitersServedFirst();
    arrivalOrder(false);
    arrivalOrder(true);
    handOversAlternate();
    return checkResult("heap_lock_test");
}
