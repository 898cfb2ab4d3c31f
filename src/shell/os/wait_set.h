// A few descriptors to sleep on, kept registered in one epoll instance.
//
// The station's loops wake thousands of times a second on a busy line or
// client. poll() hooks itself into every descriptor's wait queue and out
// again on each wait; here a descriptor is registered once and the set is
// told only when what is watched on it changes, so a wait is one system call
// that registers nothing.
//
// A descriptor that is closed takes its registration along, and a new one
// may come back behind the same number: whoever closes one that is watched
// calls Forget before watching the new one.
#pragma once

#include <errno.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <cstdint>

class WaitSet {
public:
    WaitSet() : fd_(epoll_create1(EPOLL_CLOEXEC)) {}
    ~WaitSet() {
        if (fd_ >= 0) close(fd_);
    }
    WaitSet(const WaitSet&) = delete;
    WaitSet& operator=(const WaitSet&) = delete;

    // False when the epoll instance could not be made (errno tells why).
    bool Ready() const { return fd_ >= 0; }

    // Watches `fd` (-1: nothing) for `events`; none: not at all, not even
    // for a hang-up. False when the set refused it.
    bool Watch(int fd, uint32_t events) {
        if (fd < 0) return true;
        Entry* entry = nullptr;
        for (Entry& e : watched_)
            if (e.fd == fd || (entry == nullptr && e.fd < 0)) entry = &e;
        if (entry == nullptr) return false;  // more descriptors than the set holds
        uint32_t now = entry->fd == fd ? entry->events : 0;
        if (now == events) return true;
        epoll_event e{};
        e.events = events;
        e.data.fd = fd;
        int op = now == 0 ? EPOLL_CTL_ADD : events == 0 ? EPOLL_CTL_DEL : EPOLL_CTL_MOD;
        if (epoll_ctl(fd_, op, fd, &e) < 0 && op != EPOLL_CTL_DEL) return false;
        *entry = events == 0 ? Entry{} : Entry{fd, events};
        return true;
    }

    // `fd` has been or is about to be closed: the set no longer counts it
    // as watched.
    void Forget(int fd) {
        for (Entry& e : watched_) {
            if (e.fd != fd) continue;
            epoll_ctl(fd_, EPOLL_CTL_DEL, fd, nullptr);  // gone already if closed
            e = Entry{};
        }
    }

    // Waits up to `timeoutMs` (-1: for ever); the events of a descriptor are
    // then Events(fd). A signal ends the wait with no events. False when the
    // wait itself failed.
    bool Wait(int timeoutMs) {
        count_ = epoll_wait(fd_, ready_, kSize, timeoutMs);
        if (count_ < 0 && errno == EINTR) count_ = 0;
        return count_ >= 0;
    }

    uint32_t Events(int fd) const {
        if (fd < 0) return 0;
        for (int i = 0; i < count_; ++i)
            if (ready_[i].data.fd == fd) return ready_[i].events;
        return 0;
    }

private:
    static constexpr int kSize = 6;
    struct Entry {
        int fd = -1;
        uint32_t events = 0;
    };
    int fd_;
    Entry watched_[kSize];
    epoll_event ready_[kSize];
    int count_ = 0;
};
