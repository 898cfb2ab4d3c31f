#include "shell/engine.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "buffers/buffer_pool.h"
#include "reports/monitor.h"
#include "shell/config.h"
#include "shell/settings.h"
#include "tests/support/fake_platform.h"

namespace {

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override { ResetFake(); }
    void TearDown() override { ResetFake(); }
};

TEST_F(EngineTest, NoPassBeforeStartOrAfterStop) {
    uint16_t before = passCount;
    ServiceTick();
    EXPECT_EQ(passCount, before);
    ASSERT_EQ(EngineStart(), 1);
    ServiceTick();
    EXPECT_EQ(passCount, static_cast<uint16_t>(before + 1));
    EngineStop();
    ServiceTick();
    EXPECT_EQ(passCount, static_cast<uint16_t>(before + 1));
    EXPECT_FALSE(fake.timerRunning);
}

TEST_F(EngineTest, PassIsSkippedWhileBusyButTheClockAdvances) {
    ASSERT_EQ(EngineStart(), 1);
    uint16_t passes = passCount;
    engineBusy.store(1);  // a pass is running on the client thread
    TimerStep();
    EXPECT_EQ(passCount, passes);
    EXPECT_EQ(Clock10ms.load(), 12);
    engineBusy.store(0);
    TimerStep();
    EXPECT_EQ(passCount, static_cast<uint16_t>(passes + 1));
}

TEST_F(EngineTest, StartBuildsThePoolFromTheSettings) {
    settings.frameBuffers = 400;
    settings.maxChannels = 5;
    settings.maxConnects = 10;
    ASSERT_EQ(EngineStart(), 1);
    EXPECT_TRUE(fake.timerRunning);
    EXPECT_EQ(freeCount, 400);
    EXPECT_EQ(pool.blockCount, 400);
    EXPECT_EQ(uint8_t{settings.maxConnects}, 5) << "lowered to the channel count";
    EngineStop();
}

TEST_F(EngineTest, StopSavesOnlyWithAutoSave) {
    char tmpl[] = "/tmp/zorvan-engine-XXXXXX";
    std::string dir = mkdtemp(tmpl);
    char* cwd = get_current_dir_name();
    std::string old = cwd;
    free(cwd);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    ASSERT_EQ(EngineStart(), 1);
    EngineStop();
    EXPECT_NE(access(kConfigFileName, F_OK), 0);
    settings.autoSave = 1;
    ASSERT_EQ(EngineStart(), 1);
    EngineStop();
    EXPECT_EQ(access(kConfigFileName, F_OK), 0);
    unlink(kConfigFileName);
    ASSERT_EQ(chdir(old.c_str()), 0);
    rmdir(dir.c_str());
}

TEST_F(EngineTest, StartReadsTheWallClockBeforeTheFirstSecondPasses) {
    // A status line or monitored frame of the first second carries the date
    // and time, not 00/00/00 00:00:00.
    ASSERT_EQ(EngineStart(), 1);
    EXPECT_EQ(Clock10ms.load(), 0);
    EXPECT_EQ(std::string(FormatTimeStamp(TimeStamp)), "12/22/26 12:00:00");
    Message* m = AllocBlock();
    ASSERT_NE(m, nullptr);
    StampMessage(m);
    EXPECT_EQ(std::string(FormatTimeStamp(m->timestamp)), "12/22/26 12:00:00");
    FreeMessage(m);
}

TEST_F(EngineTest, ClockStepsTwelveThirteenAndEightTicksMakeOneSecond) {
    const uint16_t expect[] = {12, 25, 37, 50, 62, 75, 87, 100};
    for (uint16_t e : expect) {
        TimerStep();
        EXPECT_EQ(Clock10ms.load(), e);
    }
}

TEST_F(EngineTest, TimeStampIsCapturedWhenASecondIsPassed) {
    // Captures happen when the remainder after the step is 0..11.
    int captures = 0;
    for (int i = 0; i < 80; ++i) {
        fake.systemTime[0] = static_cast<uint8_t>(i % 60);
        TimeStamp[0] = 0xFF;
        TimerStep();
        bool captured = TimeStamp[0] != 0xFF;
        EXPECT_EQ(captured, Clock10ms.load() % 100 < 12) << Clock10ms.load();
        captures += captured;
    }
    EXPECT_EQ(captures, 10);  // 80 ticks = 10 s
}

TEST_F(EngineTest, AStepOfThirteenFromNinetyNineMissesThatSecond) {
    TimerStep();  // the first tick is +12; the next one is +13
    Clock10ms.store(99);
    TimeStamp[0] = 0xFF;
    TimerStep();
    EXPECT_EQ(Clock10ms.load(), 112);
    EXPECT_EQ(TimeStamp[0], 0xFF) << "remainder 12 is not a capture";
}

TEST_F(EngineTest, StampTakenDuringAPassReachesTheNextPass) {
    ASSERT_EQ(EngineStart(), 1);
    TimeStamp[0] = 0xEE;
    fake.systemTime[0] = 42;
    Clock10ms.store(95);
    engineBusy.store(1);  // a pass runs on the client thread
    TimerStep();          // +12: a second has passed
    EXPECT_EQ(TimeStamp[0], 0xEE) << "not written under a running pass";
    engineBusy.store(0);
    ServiceTick();
    EXPECT_EQ(TimeStamp[0], 42);
}

TEST_F(EngineTest, ClockWrapsAndElapsedTimeStaysRight) {
    Clock10ms.store(65530);
    uint16_t before = Clock10ms.load();
    TimerStep();  // +12
    EXPECT_EQ(Clock10ms.load(), 6);
    EXPECT_EQ(static_cast<uint16_t>(Clock10ms.load() - before), 12);
    // 6 % 100 < 12: the wrap shifts the capture phase; this tick captured.
    EXPECT_EQ(TimeStamp[2], fake.systemTime[2]);
}

}  // namespace
