#include "shell/os/pass_mutex.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "shell/engine.h"

namespace {

// Another thread that takes the mutex for one operation, as the front end or
// the KISS-ON thread does, and tells whether it has got it.
class Contender {
public:
    explicit Contender(PassMutex& m)
        : thread_([this, &m] {
              PassMutex::Hold hold(m);
              got_ = true;
          }) {}
    ~Contender() { thread_.join(); }
    Contender(const Contender&) = delete;
    Contender& operator=(const Contender&) = delete;

    // Whether it gets the mutex within `ms` milliseconds.
    bool GetsItWithin(int ms) {
        for (int i = 0; i < ms && !got_; ++i) usleep(1000);
        return got_;
    }

private:
    std::atomic<bool> got_{false};
    std::thread thread_;
};

// Leaves the test's thread outside a pass whatever the test does.
struct PassEnds {
    ~PassEnds() { inPass = false; }
};

TEST(PassMutex, OutsideAPassEachOperationLetsGo) {
    PassMutex m;
    { PassMutex::Hold hold(m); }
    Contender other(m);
    EXPECT_TRUE(other.GetsItWithin(5000));
}

TEST(PassMutex, APassHoldsItToItsEndAndTakesItAgainAfterAWait) {
    PassMutex m;
    PassEnds end;
    inPass = true;
    {
        PassMutex::Hold first(m);
        // The same pass takes it again without waiting for itself.
        PassMutex::Hold second(m);
    }
    {
        Contender other(m);
        EXPECT_FALSE(other.GetsItWithin(50));  // it waits for the end of the pass
        m.EndPass();
        EXPECT_TRUE(other.GetsItWithin(5000));
    }
    // A wait inside the pass (EndPass), then the next byte operation: held
    // again until the pass ends.
    { PassMutex::Hold again(m); }
    {
        Contender other(m);
        EXPECT_FALSE(other.GetsItWithin(50));
        inPass = false;
        m.EndPass();
        EXPECT_TRUE(other.GetsItWithin(5000));
    }
    // Ending a pass that holds nothing changes nothing.
    m.EndPass();
    Contender last(m);
    EXPECT_TRUE(last.GetsItWithin(5000));
}

TEST(PassMutex, BothMutexesOfOnePassAreLetGo) {
    PassMutex a, b;
    PassEnds end;
    inPass = true;
    { PassMutex::Hold ha(a); }
    { PassMutex::Hold hb(b); }
    Contender forA(a), forB(b);
    EXPECT_FALSE(forA.GetsItWithin(50));
    inPass = false;
    a.EndPass();
    b.EndPass();
    EXPECT_TRUE(forA.GetsItWithin(5000));
    EXPECT_TRUE(forB.GetsItWithin(5000));
}

}  // namespace
