#include "heap_lock.h"

namespace kx4 {

void HeapLock::waitForTurn(Waiter &self) {
    self.next = nullptr;
    self.granted = false;
    if (last_) last_->next = &self;
    else first_ = &self;
    last_ = &self;
    waiting_.fetch_add(1, std::memory_order_relaxed);
    while (!self.granted) gate_.sleep(self.signal);
}

void HeapLock::passOn() {
    Waiter *next = first_;
    if (!next) {
        state_.store(kFree, std::memory_order_release);
        return;
    }
    first_ = next->next;
    if (!first_) last_ = nullptr;
    waiting_.fetch_sub(1, std::memory_order_relaxed);
    next->granted = true;  // the lock stays in queue mode: nobody slips in
    // Under the gate: once it is open the waiter may see `granted`, return
    // and take its record (on its stack) with it.
    gate_.wake(next->signal);
}

// The new owner's bookkeeping, outside the gate.
void HeapLock::started() {
    owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    // Reading the clock costs as much as the rest of a hand-over under
    // wine, and only matters once someone waits: read now only when
    // someone does already, else heldFor starts the clock.
    since_ = othersWaiting() ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point();
}

void HeapLock::acquire() {
    int expected = kFree;
    if (!state_.compare_exchange_strong(expected, kTaken, std::memory_order_acquire)) {
        gate_.lock();
        for (;;) {
            expected = state_.load(std::memory_order_relaxed);
            if (expected == kQueued) {
                Waiter self;
                waitForTurn(self);
                break;
            }
            // Free: take it, in queue mode (its release then only passes
            // through the gate once). Taken: send the owner's release
            // through the gate, then queue on the next round.
            if (state_.compare_exchange_weak(expected, kQueued, std::memory_order_acquire) && expected == kFree) break;
        }
        gate_.unlock();
    }
    started();
}

void HeapLock::release() {
    owner_.store(std::thread::id(), std::memory_order_relaxed);
    int expected = kTaken;
    if (state_.compare_exchange_strong(expected, kFree, std::memory_order_release)) return;
    gate_.lock();
    passOn();
    gate_.unlock();
}

bool HeapLock::yieldTurn() {
    if (!othersWaiting()) return false;
    int depth = depth_;
    owner_.store(std::thread::id(), std::memory_order_relaxed);
    gate_.lock();
    bool yielded = first_ != nullptr;
    if (yielded) {
        passOn();
        Waiter self;
        waitForTurn(self);
    }
    gate_.unlock();
    started();
    depth_ = depth;
    return yielded;
}

std::chrono::steady_clock::duration HeapLock::heldFor() {
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
    if (since_ == std::chrono::steady_clock::time_point()) since_ = now;
    return now - since_;
}

void HeapLock::enter() {
    if (ownedByThisThread()) {
        depth_++;
        return;
    }
    acquire();
    depth_ = 1;
}

void HeapLock::leave() {
    if (--depth_ == 0) release();
}

int HeapLock::releaseAll() {
    int depth = depth_;
    depth_ = 0;
    release();
    return depth;
}

void HeapLock::reacquire(int depth) {
    acquire();
    depth_ = depth > 0 ? depth : 1;
}

}  // namespace kx4
