// zorvan-term against real stations on the simulated channel, typed at
// and read back through tmux.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/e2e/radio_support.h"
#include "term_driver.h"

namespace {

using term_e2e::ReadFile;
using term_e2e::Terminal;

// A station on the channel and the terminal's own settings and logs.
class TermStation {
public:
    TermStation(const std::string& call, const std::string& device, const std::string& termConf = "") : call_(call) {
        Settings s = radio::QuickSettings(call);
        dir_.Write("ZORVAN2.CFG", e2e::ConfigFileImage(s));
        e2e::WritePorts(dir_, device);
        mkdir(dir_.File("config").c_str(), 0700);
        mkdir(dir_.File("config/zorvan").c_str(), 0700);
        dir_.Write("config/zorvan/term.conf", termConf.empty() ? "callsign = " + call + "\n" : termConf);
    }
    bool StartStation() { return station_.Start() && station_.WaitForSocket(5000); }
    void StopStation() {
        station_.Signal(SIGTERM);
        station_.WaitExit(10000);
    }
    std::unique_ptr<Terminal> StartTerminal(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> argv = {ZORVAN_TERM_PATH};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return std::make_unique<Terminal>(argv, Env());
    }
    std::vector<std::string> Env() const {
        return {"XDG_RUNTIME_DIR=" + station_.RunDir(), "XDG_CONFIG_HOME=" + dir_.File("config"),
                "XDG_STATE_HOME=" + dir_.File("state"), "HOME=" + dir_.path(), "LANG=C.UTF-8", "LC_ALL=C.UTF-8"};
    }
    std::string Log(const std::string& name) const { return ReadFile(dir_.File("state/zorvan/log/" + name)); }
    const e2e::Station& station() const { return station_; }
    const e2e::TempDir& dir() const { return dir_; }

private:
    std::string call_;
    e2e::TempDir dir_;
    e2e::Station station_{dir_};
};

#define ASSERT_SCREEN(term, needle)                                                      \
    do {                                                                                 \
        std::string screen_;                                                             \
        ASSERT_TRUE((term).WaitFor(needle, 15000, &screen_)) << "waiting for \"" << needle \
                                                              << "\" on\n" << screen_;   \
    } while (0)

TEST(TermE2e, TwoTerminalsTalkOnTwoChannelsAtOnce) {
    radio::Channel air({"a", "b"}, radio::ChannelOptions{});
    ASSERT_TRUE(air.Ready());
    TermStation a("QQ1AAA", air.Device("a"), "callsign = QQ1AAA\nmonitor = IUS\n");
    TermStation b("QQ2BBB", air.Device("b"));
    ASSERT_TRUE(a.StartStation());
    ASSERT_TRUE(b.StartStation());
    auto ta = a.StartTerminal();
    auto tb = b.StartTerminal();
    ASSERT_SCREEN(*ta, "attached to the station");
    ASSERT_SCREEN(*tb, "attached to the station");
    ASSERT_SCREEN(*ta, "QQ1AAA   station: attached");

    // Channel 1: A calls B.
    ta->TypeLine(":c QQ2BBB");
    ASSERT_SCREEN(*ta, "(1) CONNECTED to QQ2BBB");
    ASSERT_SCREEN(*ta, "> 1 QQ2BBB    connected");
    ASSERT_SCREEN(*tb, "(1) CONNECTED to QQ1AAA");
    // A's monitor shows the frames of its own link.
    ASSERT_SCREEN(*ta, "fm QQ1AAA to QQ2BBB ctl SABM+");

    // Channel 2: B calls A back under a second callsign of its own.
    tb->Key("M-2");
    ASSERT_SCREEN(*tb, "channel 2");
    tb->TypeLine(":i QQ2BBB-2");
    tb->TypeLine(":c QQ1AAA");
    ASSERT_SCREEN(*tb, "(2) CONNECTED to QQ1AAA");
    // A is on channel 1; channel 2's news shows in its status line.
    ASSERT_SCREEN(*ta, " 2 QQ2BBB-2  connected");
    ASSERT_SCREEN(*ta, "*new*");

    // Text both ways on both channels, typed while the other side types.
    ta->TypeLine("a1 to b");
    tb->TypeLine("b2 to a");
    ta->Key("F2");
    tb->Key("F1");
    ta->TypeLine("a2 to b");
    tb->TypeLine("b1 to a");
    ASSERT_SCREEN(*ta, "a2 to b");
    ASSERT_SCREEN(*ta, "b2 to a");
    ASSERT_SCREEN(*ta, "(2) CONNECTED to QQ2BBB-2");
    ASSERT_SCREEN(*tb, "a1 to b");
    ASSERT_SCREEN(*tb, "b1 to a");
    ta->Key("F1");
    ASSERT_SCREEN(*ta, "── channel 1 QQ2BBB");
    std::string one = ta->Screen();
    std::string pane = one.substr(one.find("── channel 1"));
    EXPECT_EQ(pane.find("b2 to a\n"), std::string::npos) << "channel 2's text in channel 1's window:\n" << one;
    tb->Key("M-2");
    ASSERT_SCREEN(*tb, "── channel 2 QQ1AAA");
    ASSERT_SCREEN(*tb, "a2 to b");

    // Both ends of channel 1 end.
    ta->TypeLine(":d");
    ASSERT_SCREEN(*ta, "(1) DISCONNECTED fm QQ2BBB");
    ASSERT_SCREEN(*ta, "> 1 -         disconnected");
    // B is on channel 2: channel 1's news waits, marked, until B looks.
    ASSERT_SCREEN(*tb, "  1 -         disconnected unacked 0  queued 0  *new*");
    tb->Key("F1");
    ASSERT_SCREEN(*tb, "(1) DISCONNECTED fm QQ1AAA");
    // Channel 2 is still up.
    ASSERT_SCREEN(*ta, " 2 QQ2BBB-2  connected");

    // The logs hold both directions with their marks.
    std::string log = a.Log("channel-1.log");
    EXPECT_NE(log.find("> a1 to b\n"), std::string::npos) << log;
    EXPECT_NE(log.find("< b1 to a\n"), std::string::npos) << log;
    EXPECT_NE(log.find("* (1) DISCONNECTED fm QQ2BBB\n"), std::string::npos) << log;
    EXPECT_NE(a.Log("channel-2.log").find("< b2 to a\n"), std::string::npos);
}

TEST(TermE2e, ControlBytesAndEscapeSequencesFromTheFarEndNeverReachTheTerminal) {
    radio::Channel air({"a", "b"}, radio::ChannelOptions{});
    ASSERT_TRUE(air.Ready());
    TermStation a("QQ1AAA", air.Device("a"));
    ASSERT_TRUE(a.StartStation());
    radio::Node far(radio::QuickSettings("QQ2BBB"), air.Device("b"));
    ASSERT_TRUE(far.Start());
    far.Command("JHOST1");
    far.Drain(300);
    auto t = a.StartTerminal();
    ASSERT_SCREEN(*t, "attached to the station");
    ASSERT_EQ(far.Ask(1, "C QQ1AAA").code, 0);
    ASSERT_SCREEN(*t, "(1) CONNECTED to QQ2BBB");

    const std::string hostile = std::string("title\x1b]2;PWNED\x07 clear\x1b[2J move\x1b[5;5HXX csi\x9b") +
                                "31mRED nul" + std::string(1, '\0') + "bs\x08\x7f bell\x07\x07 end\r";
    ASSERT_EQ(far.Send(1, 0, hostile).code, 0);
    ASSERT_SCREEN(*t, "\u2407 end");
    std::string screen = t->Screen();
    EXPECT_NE(screen.find("title\u241b]2;PWNED\u2407 clear\u241b[2J move\u241b[5;5HXX csi<9B>31mRED"),
              std::string::npos)
        << screen;
    EXPECT_NE(screen.find("nul\u2400bs\u2408\u2421 bell\u2407\u2407 end"), std::string::npos) << screen;
    // The screen was not cleared: what came before is still there.
    EXPECT_NE(screen.find("(1) CONNECTED to QQ2BBB"), std::string::npos) << screen;
    EXPECT_EQ(t->Title().find("PWNED"), std::string::npos);

    // And on the wire to the terminal: none of the sequences, no C1 byte,
    // no bell.
    std::string raw = t->Raw();
    ASSERT_NE(raw.find("PWNED"), std::string::npos);
    for (const std::string& never : {std::string("\x1b]2;PWNED"), std::string("\x1b[5;5HXX"), std::string("\x07")}) {
        EXPECT_EQ(raw.find(never), std::string::npos) << "found on the terminal: " << never;
    }
    for (size_t i = 0; i < raw.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(raw[i]);
        // 0x9B alone (not inside a UTF-8 sequence) would be a CSI.
        if (c == 0x9B) {
            ASSERT_TRUE(i > 0 && (static_cast<unsigned char>(raw[i - 1]) & 0xC0) >= 0x80) << "a bare 0x9B at " << i;
        }
    }
}

TEST(TermE2e, TheStationStoppedAndStartedWhileTheTerminalRuns) {
    radio::Channel air({"a", "b"}, radio::ChannelOptions{});
    ASSERT_TRUE(air.Ready());
    TermStation a("QQ1AAA", air.Device("a"));
    ASSERT_TRUE(a.StartStation());
    auto t = a.StartTerminal();
    ASSERT_SCREEN(*t, "attached to the station (host mode)");
    t->TypeLine("::kept in the scrollback");  // channel 1 is not connected: refused, but shown
    ASSERT_SCREEN(*t, "not connected");

    a.StopStation();
    ASSERT_SCREEN(*t, "the station has gone");
    ASSERT_SCREEN(*t, "station: not reachable");
    t->TypeLine("while away");
    ASSERT_SCREEN(*t, "not attached to the station: not sent");

    ASSERT_TRUE(a.StartStation());
    ASSERT_SCREEN(*t, "attached to the station again");
    ASSERT_SCREEN(*t, "station: attached");
    std::string screen = t->Screen();
    EXPECT_NE(screen.find("the station has gone"), std::string::npos) << screen;
    // It works as before: the station's callsign was given to it again.
    t->TypeLine(":i");
    ASSERT_SCREEN(*t, "* QQ1AAA");
}

TEST(TermE2e, FirstStartAsksForTheCallsignAndWritesTheSettings) {
    radio::Channel air({"a", "b"}, radio::ChannelOptions{});
    TermStation a("QQ1AAA", air.Device("a"));
    unlink(a.dir().File("config/zorvan/term.conf").c_str());
    ASSERT_TRUE(a.StartStation());
    auto t = a.StartTerminal();
    ASSERT_SCREEN(*t, "Your callsign:");
    t->TypeLine("not a call!");
    ASSERT_SCREEN(*t, "A callsign is 1 to 6 letters");
    t->TypeLine("qq5new-3");
    ASSERT_SCREEN(*t, "QQ5NEW-3   station: attached");
    EXPECT_NE(ReadFile(a.dir().File("config/zorvan/term.conf")).find("callsign = QQ5NEW-3\n"), std::string::npos);
}

TEST(TermE2e, OnTheStationsTerminalDeviceAndBackToTerminalModeOnExit) {
    radio::Channel air({"a", "b"}, radio::ChannelOptions{});
    TermStation a("QQ1AAA", air.Device("a"));
    ASSERT_TRUE(a.StartStation());
    auto t = a.StartTerminal({"--device", a.station().RunDir() + "/ZORVAN.tty", "--leave-host-mode"});
    ASSERT_SCREEN(*t, "attached to the station (host mode)");
    // A command for the station, its answer in the window; a refusal in red.
    t->TypeLine(":o 7");
    t->TypeLine(":o");
    ASSERT_SCREEN(*t, "* 7");
    t->TypeLine(":o 9");
    ASSERT_SCREEN(*t, "* ERROR: INVALID VALUE: 9");
    t->TypeLine(":quit");
    ASSERT_TRUE(t->WaitForExit(5000));
    // The next client finds the station in terminal mode.
    int client = e2e::ConnectClient(a.station().SocketPath(), 5000);
    ASSERT_GE(client, 0);
    std::string got;
    e2e::WriteAll(client, "\x1bJHOST\r");
    EXPECT_TRUE(e2e::ReadUntil(client, &got, "* 0 *", 3000)) << got;
    close(client);
}

TEST(TermE2e, ResizesLiveAndScrollsBack) {
    radio::Channel air({"a", "b"}, radio::ChannelOptions{});
    TermStation a("QQ1AAA", air.Device("a"));
    ASSERT_TRUE(a.StartStation());
    auto t = a.StartTerminal();
    ASSERT_SCREEN(*t, "attached to the station (host mode)");
    // The help fits the smallest screen: its widest lines end in view.
    t->Key("F12");
    ASSERT_SCREEN(*t, "keys and commands");
    std::string help = t->Screen();
    for (const char* end : {"F1..F10  channel 1 to 10\n", "Up/Down  lines typed here\n", ":mon split|only|off  (as F11)\n",
                            ":quit            leave\n"}) {
        EXPECT_NE(help.find(end), std::string::npos) << "cut at 80 columns: " << end << "\n" << help;
    }
    t->Key("Escape");
    ASSERT_TRUE(t->WaitForGone("keys and commands", 5000));
    for (int i = 0; i < 40; ++i) t->TypeLine(":o " + std::to_string(i % 7 + 1));
    t->TypeLine(":o");
    ASSERT_SCREEN(*t, "* 5");
    // F11: the monitor alone, then the channel alone.
    t->Key("F11");
    std::string alone;
    ASSERT_TRUE(t->WaitForGone("── channel 1", 5000, &alone)) << alone;
    EXPECT_NE(alone.find("monitor / channel 0"), std::string::npos) << alone;
    t->Key("F11");
    ASSERT_SCREEN(*t, "── channel 1");
    EXPECT_EQ(t->Screen().find("monitor / channel 0"), std::string::npos);
    t->Key("PPage");
    ASSERT_SCREEN(*t, "[back ");
    t->Key("NPage");
    ASSERT_TRUE(t->WaitFor("── channel 1 ───", 5000));
    t->Resize(120, 40);
    // The header row fills the new width, and the taller window shows more.
    // The header may be redrawn before the rest: look until both show.
    const std::string taller =
        ":o 7\n:o 1\n:o 2\n:o 3\n:o 4\n:o 5\n:o 6\n:o 7\n:o 1\n:o 2\n:o 3\n:o 4\n:o 5\n:o 6\n:o 7\n:o 1\n:o "
        "2\n:o 3\n:o 4\n:o 5\n:o 6\n:o 7\n:o 1\n:o 2\n:o 3\n:o 4\n";
    std::string wide;
    long end = e2e::NowMs() + 5000;
    auto headerWidth = [](const std::string& screen) { return screen.find('\n'); };
    do {
        wide = t->Screen();
    } while ((headerWidth(wide) < 110 || wide.find(taller) == std::string::npos) && e2e::NowMs() < end);
    EXPECT_GE(headerWidth(wide), 110u) << wide;
    EXPECT_NE(wide.find(taller), std::string::npos) << wide;
    t->Key("F12");
    ASSERT_SCREEN(*t, "keys and commands");
}

}  // namespace
