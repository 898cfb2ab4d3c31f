// Files to and from FBB's file server, moved the ways packet terminals move
// them: BGET and BPUT (AutoBIN), YGET and YPUT (YAPP), by zorvan-term's
// transfer code on a host-mode client of the user's station. The BBS
// computes the AutoBIN CRC and frames the YAPP packets itself, so this is
// the check that both ends of both protocols agree with a program that was
// not written against them.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <string>

#include "tests/e2e/transfer_driver.h"
#include "tests/interop/fbb/fbb_support.h"
#include "tools/zorvan_term/transfer/crc16.h"
#include "tools/zorvan_term/transfer/download_dir.h"

namespace {

using namespace fbb_support;

const std::string kBbs = "QQ1BBS";
const std::string kUser = "QQ2USR";

// The user's station in host mode, on channel 1. Each wait looks only at
// what arrived after the previous one ended.
class HostUser {
public:
    HostUser(const Settings& s, const std::string& device) : node_(s, device) {}
    bool Start() {
        if (!node_.Start()) return false;
        node_.Command("JHOST1");
        node_.Drain(300);
        return true;
    }
    radio::Node& node() { return node_; }
    void Line(const std::string& text) { node_.Send(1, 0, text + "\r"); }
    bool Await(const std::string& needle, int timeoutMs = 20000) {
        for (long end = NowMs() + timeoutMs; NowMs() < end; SleepMs(50)) {
            radio::Incoming in = radio::Fetch(node_, 1);
            for (const std::string& f : in.frames) text_ += f;
            for (const std::string& s : in.status) text_ += "\n[" + s + "]\n";
            size_t at = text_.find(needle, mark_);
            if (at != std::string::npos) {
                mark_ = at + needle.size();
                return true;
            }
        }
        return false;
    }
    const std::string& Seen() const { return text_; }

    // Waits for an offer in what arrives, then runs the receiver it starts
    // until it ends; what the BBS says around it is kept as text.
    std::unique_ptr<zterm::Transfer> Receive(const std::string& downloads, int timeoutMs = 120000) {
        std::unique_ptr<zterm::Transfer> receiver;
        std::string text;
        for (long end = NowMs() + timeoutMs; NowMs() < end; SleepMs(50)) {
            if (receiver) {
                radio::DriveOnce(node_, 1, *receiver, text);
                if (receiver->state() != zterm::TransferState::Running) break;
                continue;
            }
            radio::Incoming in = radio::Fetch(node_, 1);
            for (const std::string& f : in.frames) {
                if (receiver) {
                    radio::Feed(*receiver, f);
                    continue;
                }
                auto offer = zterm::findOffer(reinterpret_cast<const uint8_t*>(f.data()), f.size());
                if (!offer) {
                    text_ += f;
                    continue;
                }
                text_ += f.substr(0, offer->begin);
                auto sink = zterm::makeDownloadSink(downloads);
                receiver = offer->kind == zterm::TransferKind::AutoBin
                               ? zterm::receiveAutoBin(*offer, std::move(sink))
                               : zterm::receiveYapp(std::move(sink));
                radio::Feed(*receiver, f, offer->rest);
            }
            if (receiver) radio::SendOut(node_, 1, *receiver);
        }
        if (receiver) {
            // Its last word (YAPP's AT) still goes out.
            radio::SendOut(node_, 1, *receiver);
            text += receiver->takeText();
        }
        text_ += text;
        mark_ = text_.size() - text.size();
        return receiver;
    }

    // Runs a sender until it ends; what the BBS says meanwhile is kept.
    std::unique_ptr<zterm::Transfer> Send(std::unique_ptr<zterm::Transfer> sender, int timeoutMs = 120000) {
        std::string text;
        for (long end = NowMs() + timeoutMs; NowMs() < end && sender->state() == zterm::TransferState::Running;
             SleepMs(50))
            radio::DriveOnce(node_, 1, *sender, text);
        radio::SendOut(node_, 1, *sender);
        text_ += text + sender->takeText();
        return sender;
    }

private:
    radio::Node node_;
    std::string text_;
    size_t mark_ = 0;
};

std::string RandomBytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng());
    return s;
}

TEST(FbbFileServer, DownloadsAndUploadsArriveByteForByte) {
    if (!Executable(XFBBD_PATH)) GTEST_SKIP() << "xfbbd is not installed (Debian package fbb)";

    radio::Channel channel({"A", "B"}, radio::ChannelOptions{});
    ASSERT_TRUE(channel.Ready());
    BareStation bbsStation(radio::QuickSettings(kBbs), channel.Device("A"), "");
    ASSERT_TRUE(bbsStation.Start()) << bbsStation.station().Stderr();
    HostUser user(radio::QuickSettings(kUser), channel.Device("B"));
    ASSERT_TRUE(user.Start());
    ASSERT_TRUE(channel.WaitForLog("A online", 5000));
    ASSERT_TRUE(channel.WaitForLog("B online", 5000));

    const std::string stationTty = bbsStation.station().RunDir() + "/ZORVAN.tty";
    ASSERT_TRUE(WaitForPath(stationTty, 5000)) << bbsStation.station().Stderr();
    e2e::TempDir root;
    ShortLink link(stationTty);
    ASSERT_FALSE(link.path().empty());
    MakeBbsTree(root, link.path());
    const std::string autobinFile = RandomBytes(20000, 11), yappFile = RandomBytes(15000, 12);
    WriteText(root.File("fbbdos/auto.bin"), autobinFile);
    WriteText(root.File("fbbdos/yapp.bin"), yappFile);

    RunningBbs bbs(root);
    ASSERT_TRUE(bbs.Ready()) << bbs.Log();

    // One download a visit: FBB takes no second transfer command in the
    // same session after a binary download, so each is a login of its own.
    e2e::TempDir downloads;
    bool firstVisit = true;
    auto visit = [&](const std::string& command,
                     const std::function<std::unique_ptr<zterm::Transfer>()>& run) -> std::unique_ptr<zterm::Transfer> {
        user.node().Ask(1, "C " + kBbs);
        if (!user.Await("CONNECTED to " + kBbs)) return nullptr;
        if (firstVisit) {
            for (const auto& [question, answer] : std::vector<std::pair<std::string, std::string>>{
                     {"first name :", "Tester"}, {"City", "Testcity"}, {"HomeBBS", kBbs}, {"ZIP code", "12345"}}) {
                if (!user.Await(question)) return nullptr;
                user.Line(answer);
            }
            firstVisit = false;
        }
        if (!user.Await("(H for help) >")) return nullptr;
        // FBBDOS, the BBS's file area, and its prompt.
        user.Line("D");
        if (!user.Await(":\\>")) return nullptr;
        user.Line(command);
        auto t = run();
        // FBB swallows the first line after a transfer; an empty one does
        // no harm. Then back to the BBS, and goodbye.
        user.Line("");
        user.Await(":\\>");
        user.Line("F");
        user.Await("(H for help) >");
        user.Line("B");
        user.Await("DISCONNECTED");
        return t;
    };
    auto download = [&](const std::string& command) {
        return visit(command, [&] { return user.Receive(downloads.path()); });
    };
    // `question`: what FBB asks before it takes the file, answered first.
    auto upload = [&](const std::string& command, std::unique_ptr<zterm::Transfer> sender,
                      const std::string& question = "") {
        return visit(command, [&]() -> std::unique_ptr<zterm::Transfer> {
            if (!question.empty()) {
                if (!user.Await(question)) return nullptr;
                user.Line("a file from the test");
            }
            return user.Send(std::move(sender));
        });
    };

    auto yapp = download("YGET yapp.bin");
    ASSERT_TRUE(yapp) << user.Seen();
    ASSERT_EQ(yapp->state(), zterm::TransferState::Done) << yapp->progress().message << "\n" << user.Seen();
    EXPECT_EQ(downloads.Read("yapp.bin"), yappFile);

    // FBB offers no CRC in its header; it tells it after the data, and ours
    // must be the same number.
    auto bin = download("BGET auto.bin");
    ASSERT_TRUE(bin) << user.Seen();
    ASSERT_EQ(bin->state(), zterm::TransferState::Done) << bin->progress().message << "\n" << user.Seen();
    EXPECT_EQ(downloads.Read("download"), autobinFile);
    const uint16_t crc = zterm::binCrc(reinterpret_cast<const uint8_t*>(autobinFile.data()), autobinFile.size());
    EXPECT_NE(user.Seen().find("BIN-TX OK #" + std::to_string(crc)), std::string::npos) << user.Seen();

    // And the other way: files sent to the BBS with BPUT and YPUT land in
    // its file area whole.
    zterm::OutgoingFile up;
    up.name = "up.bin";
    const std::string upBytes = RandomBytes(12000, 13);
    up.bytes.assign(upBytes.begin(), upBytes.end());
    auto binUp = upload("BPUT up.bin", zterm::sendAutoBin(up));
    ASSERT_TRUE(binUp) << user.Seen();
    EXPECT_EQ(binUp->state(), zterm::TransferState::Done) << binUp->progress().message << "\n" << user.Seen();
    EXPECT_TRUE(WaitForFileText(root.File("fbbdos/up.bin"), upBytes.substr(upBytes.size() - 64), 10000));
    EXPECT_EQ(ReadText(root.File("fbbdos/up.bin")), upBytes) << user.Seen();
    const uint16_t upCrc = zterm::binCrc(up.bytes.data(), up.bytes.size());
    EXPECT_NE(user.Seen().find("BIN-RX OK #" + std::to_string(upCrc)), std::string::npos) << user.Seen();

    up.name = "yup.bin";
    // For YAPP, FBB asks for a description first.
    auto yappUp = upload("YPUT yup.bin", zterm::sendYapp(up), "Describe the file");
    ASSERT_TRUE(yappUp) << user.Seen();
    EXPECT_EQ(yappUp->state(), zterm::TransferState::Done) << yappUp->progress().message << "\n" << user.Seen();
    EXPECT_TRUE(WaitForFileText(root.File("fbbdos/yup.bin"), upBytes.substr(upBytes.size() - 64), 10000));
    EXPECT_EQ(ReadText(root.File("fbbdos/yup.bin")), upBytes) << user.Seen();

    bbs.Stop();
}

}  // namespace
