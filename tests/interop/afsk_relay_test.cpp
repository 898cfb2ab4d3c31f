// zorvan-afsk-relay on its own: the audio one modem transmits reaches the
// other modem sample for sample, inside a stream of silence, never the
// sender itself; a lost transmission becomes silence as a whole.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/interop/peer_support.h"

namespace {

std::vector<int16_t> Samples(const std::string& bytes) {
    std::vector<int16_t> out(bytes.size() / 2);
    std::memcpy(out.data(), bytes.data(), out.size() * 2);
    return out;
}

std::string Drain(int fd, int ms) {
    std::string got;
    for (long end = interop::NowMs() + ms; interop::NowMs() < end; interop::SleepMs(5)) {
        char buffer[8192];
        ssize_t n;
        while ((n = read(fd, buffer, sizeof buffer)) > 0) got.append(buffer, static_cast<size_t>(n));
    }
    return got;
}

TEST(AfskRelay, CarriesATransmissionToTheOtherSideOrLosesItWhole) {
    struct Case {
        const char* loss;
        bool arrives;
        const char* logged;
    };
    for (const Case c : {Case{"0", true, " a 100 ms delivered"}, Case{"1", false, " a 100 ms lost"}}) {
        SCOPED_TRACE(std::string("loss ") + c.loss);
        e2e::TempDir dir;
        interop::Process relay;
        ASSERT_TRUE(relay.Start({{ZORVAN_TOOLS_DIR "/zorvan-afsk-relay", "--rate", "8000", "--loss", c.loss, "--log",
                                  dir.path()},
                                 {},
                                 "",
                                 dir.File("relay.log"),
                                 "",
                                 true}));
        std::string text;
        ASSERT_TRUE(e2e::ReadUntil(relay.output(), &text, "READY\n", 5000));
        int aRx = open(dir.File("a-rx").c_str(), O_RDONLY | O_NONBLOCK);
        int bRx = open(dir.File("b-rx").c_str(), O_RDONLY | O_NONBLOCK);
        int aTx = open(dir.File("a-tx").c_str(), O_WRONLY);
        ASSERT_GE(aRx, 0);
        ASSERT_GE(bRx, 0);
        ASSERT_GE(aTx, 0);
        Drain(aRx, 100);
        Drain(bRx, 100);

        // 100 ms of audio at 8000 Hz, no sample silent, so that its start
        // and end show in the stream.
        std::vector<int16_t> tone(800);
        for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<int16_t>(1000 + (i * 37) % 20000);
        ASSERT_EQ(write(aTx, tone.data(), tone.size() * 2), static_cast<ssize_t>(tone.size() * 2));
        std::vector<int16_t> atB = Samples(Drain(bRx, 600)), atA = Samples(Drain(aRx, 10));

        // Silence keeps flowing to both sides (about 0.6 s of it here).
        EXPECT_GT(atB.size(), 2000u);
        EXPECT_GT(atA.size(), 2000u);
        EXPECT_EQ(std::count(atA.begin(), atA.end(), 0), static_cast<long>(atA.size())) << "the sender hears itself";
        auto first = std::find_if(atB.begin(), atB.end(), [](int16_t s) { return s != 0; });
        if (c.arrives) {
            ASSERT_GE(atB.end() - first, static_cast<long>(tone.size()));
            EXPECT_TRUE(std::equal(tone.begin(), tone.end(), first)) << "the audio changed on the way";
            EXPECT_EQ(std::count(first + static_cast<long>(tone.size()), atB.end(), 0),
                      atB.end() - first - static_cast<long>(tone.size()))
                << "more than the transmission arrived";
        } else {
            EXPECT_EQ(first, atB.end()) << "a lost transmission was heard";
        }
        close(aTx);
        close(aRx);
        close(bRx);
        EXPECT_TRUE(relay.WaitForLog(c.logged, 2000)) << relay.Log();
        relay.Stop();
    }
}

}  // namespace
