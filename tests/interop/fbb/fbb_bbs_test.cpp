// The FBB BBS (xfbbd) as the host-mode client of a station, and a user on a
// second station who reaches it over the simulated radio channel: logs in,
// sends a message to the sysop, lists and reads it back, and says goodbye.
//
// FBB drives station A through its serial-line host-mode driver; the user
// is a terminal-mode client of station B. Everything runs in a scratch tree
// of the test's own: the BBS's configuration, data and mail, the stations'
// directories and runtime directories.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/interop/fbb/fbb_support.h"

namespace {

using namespace fbb_support;

const std::string kBbs = "QQ1BBS";
const std::string kUser = "QQ2USR";
const std::string kSysop = "QQ1SYS";

// A terminal-mode user on a station's client socket. Each wait looks only
// at what arrived after the previous one ended, so a prompt the BBS shows
// again is not mistaken for the last one.
class User {
public:
    User(const Settings& s, const std::string& device) {
        dir_.Write("ZORVAN2.CFG", e2e::ConfigFileImage(s));
        e2e::WritePorts(dir_, device);
    }
    ~User() {
        if (client_ >= 0) close(client_);
        if (station_.Running()) {
            station_.Signal(SIGTERM);
            station_.WaitExit(10000);
        }
    }
    bool Start() {
        if (!station_.Start() || !station_.WaitForSocket(5000)) return false;
        client_ = e2e::ConnectClient(station_.SocketPath(), 5000);
        return client_ >= 0;
    }
    void Type(const std::string& line) { e2e::WriteAll(client_, line + "\r"); }
    void Command(const std::string& command) { Type("\x1b" + command); }
    // Waits for `needle`; true when it came. What arrived up to the end of
    // it is in Last().
    bool Await(const std::string& needle, int timeoutMs = 20000) {
        std::string got = seen_.substr(mark_);
        bool found = e2e::ReadUntil(client_, &got, needle, timeoutMs);
        seen_ = seen_.substr(0, mark_) + got;
        size_t end = found ? mark_ + got.find(needle) + needle.size() : seen_.size();
        last_ = seen_.substr(mark_, end - mark_);
        mark_ = end;
        return found;
    }
    const std::string& Last() const { return last_; }
    const std::string& Seen() const { return seen_; }

private:
    e2e::TempDir dir_;
    e2e::Station station_{dir_};
    int client_ = -1;
    std::string seen_;
    std::string last_;
    size_t mark_ = 0;
};

// The client terminal as fast as FBB takes it, and paced as a 9600 bit/s
// serial line, the way a BBS would be set up to keep its polling cheap.
class FbbBbs : public testing::TestWithParam<std::string> {};

INSTANTIATE_TEST_SUITE_P(Terminal, FbbBbs, testing::Values("", "CLIENT_BITRATE=9600\n"),
                         [](const testing::TestParamInfo<std::string>& info) {
                             return info.param.empty() ? std::string("Unpaced") : std::string("Paced9600");
                         });

TEST_P(FbbBbs, UserLogsInSendsAMessageAndReadsItBack) {
    if (!Executable(XFBBD_PATH)) GTEST_SKIP() << "xfbbd is not installed (Debian package fbb)";

    radio::Channel channel({"A", "B"}, radio::ChannelOptions{});
    ASSERT_TRUE(channel.Ready());
    BareStation bbsStation(radio::QuickSettings(kBbs), channel.Device("A"), GetParam());
    ASSERT_TRUE(bbsStation.Start()) << bbsStation.station().Stderr();
    User user(radio::QuickSettings(kUser), channel.Device("B"));
    ASSERT_TRUE(user.Start());
    ASSERT_TRUE(channel.WaitForLog("A online", 5000));
    ASSERT_TRUE(channel.WaitForLog("B online", 5000));

    // The serial line FBB opens: the station's client terminal, through a
    // link with a short name.
    const std::string stationTty = bbsStation.station().RunDir() + "/ZORVAN.tty";
    ASSERT_TRUE(WaitForPath(stationTty, 5000)) << bbsStation.station().Stderr();
    e2e::TempDir root;
    ShortLink link(stationTty);
    const std::string tty = link.path();
    ASSERT_FALSE(tty.empty());

    MakeBbsTree(root, tty);
    RunningBbs bbs(root);
    ASSERT_TRUE(bbs.Ready()) << bbs.Log();

    // The user (the callsign is in the station's settings): channel 1, and
    // a connect to the BBS.
    user.Command("S 1");
    user.Command("C " + kBbs);
    ASSERT_TRUE(user.Await("CONNECTED to " + kBbs)) << user.Seen();

    // First login: FBB asks for name, city, home BBS and ZIP code.
    for (const auto& [question, answer] : std::vector<std::pair<std::string, std::string>>{
             {"first name :", "Tester"}, {"City", "Testcity"}, {"HomeBBS", kBbs}, {"ZIP code", "12345"}}) {
        ASSERT_TRUE(user.Await(question)) << user.Seen();
        user.Type(answer);
    }
    const std::string prompt = "(H for help) >";
    ASSERT_TRUE(user.Await(prompt)) << user.Seen();

    // A message to the sysop: several lines, more than one frame's worth,
    // and few enough that reading it back does not stop for a page.
    const std::string subject = "Hello from the air";
    std::vector<std::string> text;
    for (int i = 1; i <= 5; ++i) {
        text.push_back("Line " + std::to_string(i) + " of the test message: the quick brown fox jumps over the lazy dog.");
    }
    user.Type("SP " + kSysop);
    ASSERT_TRUE(user.Await("title for this message")) << user.Seen();
    user.Type(subject);
    ASSERT_TRUE(user.Await("/EX on a blank line")) << user.Seen();
    for (const std::string& line : text) user.Type(line);
    user.Type("/EX");
    ASSERT_TRUE(user.Await(prompt)) << user.Seen();
    std::smatch mid;
    const std::string saved = user.Last();
    ASSERT_TRUE(std::regex_search(saved, mid, std::regex("Mid: ([0-9]+)_" + kBbs))) << saved;
    const std::string number = mid[1];

    // The list shows it, from the user to the sysop, with its subject.
    user.Type("L");
    ASSERT_TRUE(user.Await(prompt)) << user.Seen();
    const std::string list = user.Last();
    EXPECT_TRUE(std::regex_search(list, std::regex(number + " +[A-Z]+ +[0-9]+ +" + kSysop + " +" + kUser + " .*" +
                                                   subject)))
        << list;

    // Read back: the text comes as it was sent, line for line.
    user.Type("R " + number);
    ASSERT_TRUE(user.Await("End of message#: " + number)) << user.Seen();
    std::vector<std::string> read = Lines(user.Last());
    auto first = std::find(read.begin(), read.end(), text.front());
    ASSERT_NE(first, read.end()) << user.Last();
    std::vector<std::string> body(first, first + std::min<long>(read.end() - first, static_cast<long>(text.size())));
    EXPECT_EQ(body, text) << user.Last();
    EXPECT_NE(user.Last().find("Subject     : " + subject), std::string::npos) << user.Last();
    ASSERT_TRUE(user.Await(prompt)) << user.Seen();

    // Goodbye: the BBS ends the link.
    user.Type("B");
    ASSERT_TRUE(user.Await("DISCONNECTED fm " + kBbs)) << user.Seen();

    // FBB shuts down by itself on SIGTERM, taking the station out of host
    // mode first. Its close lets the client go: the next client, on the
    // socket, is taken and finds terminal mode with the callsign FBB set.
    ASSERT_GE(bbs.Stop(), 0) << bbs.Log();
    ASSERT_TRUE(bbsStation.station().Running()) << bbsStation.station().Stderr();
    int next = e2e::ConnectClient(bbsStation.station().SocketPath(), 5000);
    ASSERT_GE(next, 0);
    e2e::WriteAll(next, "\x1bI\r");
    std::string answer;
    EXPECT_TRUE(e2e::ReadUntil(next, &answer, kBbs, 5000)) << answer << bbsStation.station().Stderr();
    close(next);
}

}  // namespace
