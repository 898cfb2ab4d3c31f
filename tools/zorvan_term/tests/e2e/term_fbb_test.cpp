// A user at zorvan-term logs into the FBB BBS over the simulated channel:
// FBB drives station A as its host-mode client, the user's zorvan-term
// drives station B. The user registers, sends a message, lists and reads it,
// and fetches a file with YAPP from the BBS and one with AutoBIN from its
// file server.
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>

#include "term_driver.h"
#include "tests/interop/fbb/fbb_support.h"

namespace {

using namespace fbb_support;
using term_e2e::Terminal;

const std::string kBbs = "QQ1BBS";
const std::string kUser = "QQ2USR";
const std::string kSysop = "QQ1SYS";

// Waits on the user's channel log, which holds every line the BBS sent in
// order, whatever the screen has scrolled away.
class UserLog {
public:
    explicit UserLog(std::string path) : path_(std::move(path)) {}
    // True once `needle` has arrived after the last thing waited for.
    bool Await(const std::string& needle, int timeoutMs = 30000) {
        long end = NowMs() + timeoutMs;
        for (;;) {
            std::string log = ReadText(path_);
            size_t at = log.find(needle, mark_);
            if (at != std::string::npos) {
                last_ = log.substr(mark_, at + needle.size() - mark_);
                mark_ = at + needle.size();
                return true;
            }
            if (NowMs() > end) {
                last_ = log.substr(mark_);
                return false;
            }
            SleepMs(50);
        }
    }
    const std::string& Last() const { return last_; }

private:
    std::string path_;
    size_t mark_ = 0;
    std::string last_;
};

TEST(TermFbb, AUserLogsInReadsAMessageAndFetchesFiles) {
    if (!Executable(XFBBD_PATH)) GTEST_SKIP() << "xfbbd is not installed (Debian package fbb)";

    radio::Channel channel({"A", "B"}, radio::ChannelOptions{});
    ASSERT_TRUE(channel.Ready());
    BareStation bbsStation(radio::QuickSettings(kBbs), channel.Device("A"), "");
    ASSERT_TRUE(bbsStation.Start()) << bbsStation.station().Stderr();

    // The user's station, its zorvan-term and its settings.
    e2e::TempDir home;
    home.Write("ZORVAN2.CFG", e2e::ConfigFileImage(radio::QuickSettings(kUser)));
    e2e::WritePorts(home, channel.Device("B"));
    e2e::Station userStation(home);
    ASSERT_TRUE(userStation.Start() && userStation.WaitForSocket(5000));
    mkdir(home.File("config").c_str(), 0700);
    mkdir(home.File("config/zorvan").c_str(), 0700);
    home.Write("config/zorvan/term.conf", "callsign = " + kUser + "\ndownload_dir = " + home.File("downloads") + "\n");

    const std::string stationTty = bbsStation.station().RunDir() + "/ZORVAN.tty";
    ASSERT_TRUE(WaitForPath(stationTty, 5000)) << bbsStation.station().Stderr();
    e2e::TempDir root;
    ShortLink link(stationTty);
    ASSERT_FALSE(link.path().empty());
    MakeBbsTree(root, link.path());
    RunningBbs bbs(root);
    ASSERT_TRUE(bbs.Ready()) << bbs.Log();

    Terminal t({ZORVAN_TERM_PATH},
               {"XDG_RUNTIME_DIR=" + userStation.RunDir(), "XDG_CONFIG_HOME=" + home.File("config"),
                "XDG_STATE_HOME=" + home.File("state"), "HOME=" + home.path(), "LANG=C.UTF-8", "LC_ALL=C.UTF-8"});
    ASSERT_TRUE(t.WaitFor("attached to the station (host mode)"));
    UserLog log(home.File("state/zorvan/log/channel-1.log"));

    t.TypeLine(":c " + kBbs);
    ASSERT_TRUE(log.Await("CONNECTED to " + kBbs)) << log.Last();
    for (const auto& [question, answer] : std::vector<std::pair<std::string, std::string>>{
             {"first name :", "Tester"}, {"City", "Testcity"}, {"HomeBBS", kBbs}, {"ZIP code", "12345"}}) {
        ASSERT_TRUE(log.Await(question)) << log.Last();
        t.TypeLine(answer);
    }
    const std::string prompt = "(H for help) >";
    ASSERT_TRUE(log.Await(prompt)) << log.Last();
    std::string screen;
    EXPECT_TRUE(t.WaitFor(prompt, 5000, &screen)) << screen;

    const std::string subject = "Typed at zorvan-term";
    t.TypeLine("SP " + kSysop);
    ASSERT_TRUE(log.Await("title for this message")) << log.Last();
    t.TypeLine(subject);
    ASSERT_TRUE(log.Await("/EX on a blank line")) << log.Last();
    t.TypeLine("First line of the message.");
    t.TypeLine("Second line, with umlauts: \u00e4\u00f6\u00fc.");
    t.TypeLine("/EX");
    ASSERT_TRUE(log.Await(prompt)) << log.Last();
    std::smatch mid;
    std::string saved = log.Last();
    ASSERT_TRUE(std::regex_search(saved, mid, std::regex("Mid: ([0-9]+)_" + kBbs))) << saved;
    const std::string number = mid[1];

    t.TypeLine("L");
    ASSERT_TRUE(log.Await(prompt)) << log.Last();
    std::string list = log.Last();
    EXPECT_TRUE(std::regex_search(list, std::regex(number + " +[A-Z]+ +[0-9]+ +" + kSysop + " +" + kUser + " .*" +
                                                   subject)))
        << list;
    // The list is on the screen too.
    EXPECT_TRUE(t.WaitFor(kSysop + " " , 5000, &screen)) << screen;

    t.TypeLine("R " + number);
    ASSERT_TRUE(log.Await("End of message#: " + number)) << log.Last();
    std::string readText = log.Last();
    ASSERT_TRUE(log.Await(prompt)) << log.Last();
    std::string read = readText;
    EXPECT_NE(read.find("< First line of the message.\n"), std::string::npos) << read;
    // Sent in Latin-1, the default, and shown back as the same letters.
    EXPECT_NE(read.find("< Second line, with umlauts: \u00e4\u00f6\u00fc.\n"), std::string::npos) << read;
    EXPECT_TRUE(t.WaitFor("Second line, with umlauts: \u00e4\u00f6\u00fc.", 5000, &screen)) << screen;

    // Files from the BBS's own stores: YAPP in BBS mode, AutoBIN from its
    // file server; each is stored in the download directory, byte for byte.
    const std::string yappFile = radio::TestPattern(8000, 21);
    WriteText(root.File("fbbdos/yapp/fromyapp.bin"), yappFile);
    t.TypeLine("YD fromyapp.bin");
    ASSERT_TRUE(log.Await("transfer done", 60000)) << log.Last();
    EXPECT_TRUE(ReadText(home.File("downloads/fromyapp.bin")) == yappFile) << "YAPP download differs\n" << log.Last();
    ASSERT_TRUE(log.Await(prompt)) << log.Last();

    const std::string binFile = radio::TestPattern(8000, 22);
    WriteText(root.File("fbbdos/frombin.bin"), binFile);
    // FBBDOS, the BBS's file server: D alone enters it.
    t.TypeLine("D");
    ASSERT_TRUE(log.Await("C:\\>", 20000)) << log.Last();
    ASSERT_TRUE(log.Await("C:\\>", 20000)) << log.Last();
    t.TypeLine("BGET frombin.bin");
    ASSERT_TRUE(log.Await("transfer done", 60000)) << log.Last();
    // FBB's header carries the length alone, no name and no CRC: the file
    // is stored under the receiver's own name for it.
    EXPECT_TRUE(ReadText(home.File("downloads/download")) == binFile) << "AutoBIN download differs\n" << log.Last();
    // FBB says how it went only once the user speaks again.
    t.Key("Enter");
    ASSERT_TRUE(log.Await("BIN-TX OK", 30000)) << log.Last();
    ASSERT_TRUE(log.Await("C:\\>", 20000)) << log.Last();

    t.TypeLine("B");
    ASSERT_TRUE(log.Await("DISCONNECTED fm " + kBbs)) << log.Last();
    EXPECT_TRUE(t.WaitFor("> 1 -         disconnected", 10000, &screen)) << screen;
    bbs.Stop();
}

}  // namespace
