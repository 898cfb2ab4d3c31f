// Files between two zorvan-terms on the simulated channel: AutoBIN and YAPP
// each way, byte for byte, with the progress shown while they run; and a
// transfer cut off by a link failure, which must leave no file that looks
// complete.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <memory>
#include <string>

#include "tests/e2e/radio_support.h"
#include "term_driver.h"

namespace {

using term_e2e::ReadFile;
using term_e2e::Terminal;

std::vector<std::string> Files(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] != '.') names.emplace_back(e->d_name);
        }
        closedir(d);
    }
    return names;
}

// A station on the channel with a zorvan-term in front of it.
struct Side {
    Side(const std::string& call, const std::string& device) {
        dir.Write("ZORVAN2.CFG", e2e::ConfigFileImage(radio::QuickSettings(call)));
        e2e::WritePorts(dir, device);
        mkdir(dir.File("config").c_str(), 0700);
        mkdir(dir.File("config/zorvan").c_str(), 0700);
        dir.Write("config/zorvan/term.conf", "callsign = " + call + "\ndownload_dir = " + Downloads() + "\n");
    }
    bool Start() {
        if (!station.Start() || !station.WaitForSocket(10000)) {
            ADD_FAILURE() << "the station did not start: " << station.Stderr();
            return false;
        }
        term = std::make_unique<Terminal>(
            std::vector<std::string>{ZORVAN_TERM_PATH},
            std::vector<std::string>{"XDG_RUNTIME_DIR=" + station.RunDir(), "XDG_CONFIG_HOME=" + dir.File("config"),
                                     "XDG_STATE_HOME=" + dir.File("state"), "HOME=" + dir.path(), "LANG=C.UTF-8",
                                     "LC_ALL=C.UTF-8"});
        std::string screen;
        bool attached = term->WaitFor("attached to the station (host mode)", 15000, &screen);
        if (!attached) ADD_FAILURE() << "the terminal did not attach:\n" << screen;
        return attached;
    }
    std::string Log() const { return ReadFile(dir.File("state/zorvan/log/channel-1.log")); }
    std::string Downloads() const { return dir.File("downloads"); }
    e2e::TempDir dir;
    e2e::Station station{dir};
    std::unique_ptr<Terminal> term;
};

struct Case {
    const char* name;
    const char* command;   // ":bin" or ":yapp"
    const char* progress;  // what the bar begins with
    bool fromA;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class TermTransfer : public ::testing::TestWithParam<Case> {};

TEST_P(TermTransfer, FiftyKilobytesArriveByteForByte) {
    const Case& c = GetParam();
    radio::Channel air({"a", "b"}, radio::ChannelOptions{});
    ASSERT_TRUE(air.Ready());
    Side a("QQ1AAA", air.Device("a")), b("QQ2BBB", air.Device("b"));
    ASSERT_TRUE(a.Start());
    ASSERT_TRUE(b.Start());
    a.term->TypeLine(":c QQ2BBB");
    ASSERT_TRUE(a.term->WaitFor("> 1 QQ2BBB    connected"));
    ASSERT_TRUE(b.term->WaitFor("> 1 QQ1AAA    connected"));

    Side& from = c.fromA ? a : b;
    Side& to = c.fromA ? b : a;
    const std::string data = radio::TestPattern(50 * 1024, c.fromA ? 11 : 12);
    from.dir.Write("random.bin", data);
    from.term->TypeLine(std::string(c.command) + " " + from.dir.File("random.bin"));
    std::string screen;
    EXPECT_TRUE(from.term->WaitFor(std::string(c.progress) + " to far end: random.bin [", 15000, &screen)) << screen;
    ASSERT_TRUE(from.term->WaitFor("transfer done", 120000, &screen)) << screen;
    ASSERT_TRUE(to.term->WaitFor("transfer done", 30000, &screen)) << screen;
    EXPECT_EQ(Files(to.Downloads()), std::vector<std::string>{"random.bin"});
    std::string got = ReadFile(to.Downloads() + "/random.bin");
    EXPECT_EQ(got.size(), data.size());
    EXPECT_TRUE(got == data) << "the received file differs";

    // The same name again is stored beside the first, never over it.
    from.term->TypeLine(std::string(c.command) + " " + from.dir.File("random.bin"));
    long end = e2e::NowMs() + 120000;
    // Renamed from its .part only once complete and checked.
    while (access((to.Downloads() + "/random.1.bin").c_str(), F_OK) != 0 && e2e::NowMs() < end) usleep(100000);
    std::vector<std::string> both = Files(to.Downloads());
    std::sort(both.begin(), both.end());
    EXPECT_EQ(both, (std::vector<std::string>{"random.1.bin", "random.bin"}))
        << "sender's log:\n" << from.Log() << "\nreceiver's log:\n" << to.Log() << "\nreceiver's screen:\n"
        << to.term->Screen();
    EXPECT_TRUE(ReadFile(to.Downloads() + "/random.1.bin") == data);
}

INSTANTIATE_TEST_SUITE_P(EachWay, TermTransfer,
                         ::testing::Values(Case{"AutoBinAToB", ":bin", "AutoBIN", true},
                                           Case{"AutoBinBToA", ":bin", "AutoBIN", false},
                                           Case{"YappAToB", ":yapp", "YAPP", true},
                                           Case{"YappBToA", ":yapp", "YAPP", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TermTransferText, ATextFileGoesOutAsLines) {
    radio::Channel air({"a", "b"}, radio::ChannelOptions{});
    ASSERT_TRUE(air.Ready());
    Side a("QQ1AAA", air.Device("a")), b("QQ2BBB", air.Device("b"));
    ASSERT_TRUE(a.Start());
    ASSERT_TRUE(b.Start());
    a.term->TypeLine(":c QQ2BBB");
    ASSERT_TRUE(b.term->WaitFor("> 1 QQ1AAA    connected"));
    // LF and CR LF line ends alike; Latin-1 on the air, shown back as typed.
    a.dir.Write("notes.txt", "first line\nsecond line\r\nthird: \xe4\xf6\xfc\n");
    a.term->TypeLine(":send " + a.dir.File("notes.txt"));
    std::string screen;
    ASSERT_TRUE(a.term->WaitFor("transfer done", 30000, &screen)) << screen;
    ASSERT_TRUE(b.term->WaitFor("first line\nsecond line\nthird: \u00e4\u00f6\u00fc\n", 15000, &screen)) << screen;
}

TEST(TermTransferCut, ALinkFailureIsReportedAndLeavesNoCompleteFile) {
    radio::Channel air({"a", "b"}, radio::ChannelOptions{9600, 0, 1});
    ASSERT_TRUE(air.Ready());
    Side a("QQ1AAA", air.Device("a")), b("QQ2BBB", air.Device("b"));
    ASSERT_TRUE(a.Start());
    ASSERT_TRUE(b.Start());
    a.term->TypeLine(":c QQ2BBB");
    ASSERT_TRUE(b.term->WaitFor("> 1 QQ1AAA    connected"));
    a.dir.Write("random.bin", radio::TestPattern(50 * 1024, 3));
    a.term->TypeLine(":bin " + a.dir.File("random.bin"));
    std::string screen;
    ASSERT_TRUE(b.term->WaitFor("AutoBIN from far end", 15000, &screen)) << screen;
    // The sender's station goes off the air in the middle.
    a.station.Signal(SIGKILL);
    ASSERT_TRUE(b.term->WaitFor("LINK FAILURE with QQ1AAA", 60000, &screen)) << screen;
    ASSERT_TRUE(b.term->WaitFor("transfer failed", 10000, &screen)) << screen;
    for (const std::string& name : Files(b.Downloads())) {
        EXPECT_NE(name, "random.bin") << "a cut-off transfer left a file that looks complete";
    }
}

}  // namespace
