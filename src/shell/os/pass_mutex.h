// A mutex that a pass takes once.
//
// The byte operations of the serial port and the client link each lock the
// state they share with other threads, and a pass makes hundreds of them: a
// frame of 256 bytes is over 500 locks and unlocks, a good part of what the
// frame costs. So the thread running a pass takes such a mutex at its first
// byte operation and keeps it until the pass ends (EndPass, from ComFlush,
// which closes every pass and every wait inside one). Outside a pass each
// operation locks and unlocks as usual. Passes are short and never wait
// while they hold it, so another thread waits at most for the rest of one
// pass.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

#include "shell/engine.h"

class PassMutex {
public:
    // Holds the mutex for one operation (inside a pass: for the rest of it).
    class Hold {
    public:
        explicit Hold(PassMutex& m) : m_(m), unlock_(m.Acquire()) {}
        ~Hold() {
            if (unlock_) m_.mutex_.unlock();
        }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        PassMutex& m_;
        bool unlock_;
    };

    // The pass on this thread is over, or is about to wait: the mutex goes
    // if the pass held it.
    void EndPass() {
        if (holder_.load(std::memory_order_relaxed) != std::this_thread::get_id()) return;
        holder_.store(std::thread::id(), std::memory_order_relaxed);
        mutex_.unlock();
    }

private:
    // True when the caller must unlock after its operation.
    bool Acquire() {
        std::thread::id self = std::this_thread::get_id();
        // Only this thread ever stores its own id here, so seeing it means
        // this thread holds the mutex.
        if (holder_.load(std::memory_order_relaxed) == self) return false;
        mutex_.lock();
        if (!inPass) return true;
        holder_.store(self, std::memory_order_relaxed);
        return false;
    }

    std::mutex mutex_;
    std::atomic<std::thread::id> holder_{};
};
