/* The two primitives the heap lock is built on: a short internal lock and
 * a signal each waiter sleeps on. On Windows they are the slim reader/writer
 * lock and a condition variable, which wine keeps inside the process
 * (futexes): a hand-over then costs no wine server round trip, where
 * events, semaphores and the runtime's pthread emulation cost one or more
 * each. Natively (the unit tests) they are the standard library's. */
#ifndef KX4_HEAP_LOCK_GATE_H
#define KX4_HEAP_LOCK_GATE_H

#ifdef _WIN32
#include <windows.h>
#else
#include <condition_variable>
#include <mutex>
#endif

namespace kx4 {

#ifdef _WIN32

class GateSignal {
public:
    CONDITION_VARIABLE cv = CONDITION_VARIABLE_INIT;
};

class Gate {
public:
    void lock() { AcquireSRWLockExclusive(&srw_); }
    void unlock() { ReleaseSRWLockExclusive(&srw_); }
    // With the gate locked: sleeps until woken (or spuriously).
    void sleep(GateSignal &s) { SleepConditionVariableSRW(&s.cv, &srw_, INFINITE, 0); }
    void wake(GateSignal &s) { WakeConditionVariable(&s.cv); }

private:
    SRWLOCK srw_ = SRWLOCK_INIT;
};

#else

class GateSignal {
public:
    std::condition_variable cv;
};

class Gate {
public:
    void lock() { mutex_.lock(); }
    void unlock() { mutex_.unlock(); }
    void sleep(GateSignal &s) {
        std::unique_lock<std::mutex> held(mutex_, std::adopt_lock);
        s.cv.wait(held);
        held.release();
    }
    void wake(GateSignal &s) { s.cv.notify_one(); }

private:
    std::mutex mutex_;
};

#endif

}  // namespace kx4

#endif
