/* The heap lock: owning it is what a "request" means. One OS thread at a
 * time runs engine code; the owner may nest. Waiters queue in arrival
 * order and the lock passes straight to the first of them: a release wakes
 * that one thread only, and a thread that hands the heap over cannot take
 * it straight back. Portable code, tested natively. */
#ifndef KX4_HEAP_LOCK_H
#define KX4_HEAP_LOCK_H

#include <atomic>
#include <chrono>
#include <stdint.h>
#include <thread>

#include "heap_lock_gate.h"

namespace kx4 {

class HeapLock {
public:
    // Takes the lock, or deepens the nesting when this thread owns it.
    void enter();
    // Undoes one enter; the last one releases the lock.
    void leave();
    // Releases completely, whatever the nesting; returns the depth held.
    int releaseAll();
    // Takes the lock again with the depth releaseAll returned.
    void reacquire(int depth);
    // For the owner: when others wait, passes the lock to the first of them
    // and queues behind the last, keeping its depth (releaseAll and
    // reacquire in one step). False when nobody waited.
    bool yieldTurn();

    bool ownedByThisThread() const { return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id(); }
    int depth() const { return depth_; }
    // True when another thread waits for the heap.
    bool othersWaiting() const { return waiting() > 0; }
    // How many threads wait for the heap.
    int waiting() const { return waiting_.load(std::memory_order_relaxed); }
    // For the owner, while others wait: how long it has held the lock since
    // it took it, or, when nobody waited then, since it was first asked.
    std::chrono::steady_clock::duration heldFor();

private:
    struct Waiter {
        Waiter *next;
        bool granted;
        GateSignal signal;
    };

    void acquire();
    void release();
    // With the gate locked: queues `self` and sleeps until the lock is
    // handed to it.
    void waitForTurn(Waiter &self);
    // With the gate locked, in queue mode: passes the lock to the first
    // waiter, or frees it when there is none.
    void passOn();
    void started();

    // Free, taken with nobody queued, or taken in queue mode: then (and
    // only then) a release goes through the gate to serve the queue. An
    // uncontended take and release are one atomic exchange each.
    enum : int { kFree = 0, kTaken = 1, kQueued = 2 };
    std::atomic<int> state_{kFree};
    Gate gate_;
    Waiter *first_ = nullptr;  // guarded by gate_
    Waiter *last_ = nullptr;
    std::atomic<int> waiting_{0};
    std::atomic<std::thread::id> owner_{};
    int depth_ = 0;
    std::chrono::steady_clock::time_point since_;
};

}  // namespace kx4

#endif
