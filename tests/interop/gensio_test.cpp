// zorvand against gensio's AX.25 (gensiot over KISS TCP): both on the
// channel simulator through its TCP ends, links made from either side,
// information both ways compared byte for byte, and links ended from
// either side. gensio sends its SSID bytes with both spare bits clear,
// which a station must take as an ordinary peer, not a DAMA master.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/interop/peer_support.h"

namespace {

using interop::HostStation;
using interop::Process;

constexpr const char* kStationCall = "QQ1ZRV";
constexpr const char* kGensioCall = "QQ2GEN";
// Enough for several full windows each way.
constexpr size_t kBytes = 3000;

class Gensio : public ::testing::Test {
protected:
    void SetUp() override {
        sim = std::make_unique<interop::TcpChannel>(std::vector<std::string>{"zorvan", "gensio"}, 19200);
        ASSERT_TRUE(sim->Ready());
        Settings s = radio::StationSettings(kStationCall);
        s.monitorFlags = 0;
        s.maxFrame = 7;
        s.frack = 200;  // a window of 7 takes about 0.8 s on the air
        s.t2Time = 10;
        s.frameBuffers = 2000;
        station = std::make_unique<HostStation>(s, sim->Device("zorvan"));
        ASSERT_TRUE(station->Start()) << station->Stderr();
        ASSERT_TRUE(sim->WaitForLog("zorvan online", 5000)) << sim->Log();
    }

    // gensiot with its standard input and output on pipes: what it reads is
    // sent on the link, what the link brings is written out.
    void StartGensio(bool accept, const std::string& stack) {
        std::vector<std::string> argv = {"gensiot"};
        if (accept) argv.push_back("-a");
        argv.push_back(stack + ",kiss,tcp,localhost," + std::to_string(sim->Port("gensio")));
        ASSERT_TRUE(gensio.Start({argv, {}, "", logDir.File("gensio.log"), "", true}));
    }
    // Information both ways at once, then each side must hold exactly what
    // the other sent.
    void ExchangeData() {
        const std::string toGensio = radio::TestPattern(kBytes, 1), toStation = radio::TestPattern(kBytes, 2);
        station->Queue(toGensio);
        ASSERT_TRUE(e2e::WriteAll(gensio.input(), toStation));
        std::string atGensio;
        station->PumpUntil(
            [&] {
                atGensio += e2e::ReadFor(gensio.output(), 1);
                return atGensio.size() >= kBytes && station->received.size() >= kBytes;
            },
            60000);
        EXPECT_EQ(atGensio.size(), kBytes) << Diagnosis();
        EXPECT_TRUE(atGensio == toGensio) << "gensio received other bytes than were sent";
        EXPECT_EQ(station->received.size(), kBytes) << Diagnosis();
        EXPECT_TRUE(station->received == toStation) << "the station received other bytes than were sent";
    }
    std::string Diagnosis() const {
        return "\n--- gensio\n" + gensio.Log() + "\n--- channel\n" + sim->Log() + "\n--- station\n" +
               station->Stderr();
    }

    e2e::TempDir logDir;
    std::unique_ptr<interop::TcpChannel> sim;
    std::unique_ptr<HostStation> station;
    Process gensio;
};

TEST_F(Gensio, CallsTheStationExchangesDataAndDisconnects) {
    StartGensio(false, std::string("ax25(laddr=") + kGensioCall + ",addr=\"0," + kStationCall + "," + kGensioCall +
                           "\",t2=100)");
    ASSERT_TRUE(station->AwaitStatus(std::string("(1) CONNECTED to ") + kGensioCall, 15000)) << Diagnosis();
    ExchangeData();
    // End of input: gensiot ends the link and exits once it is down.
    gensio.CloseInput();
    EXPECT_TRUE(station->AwaitStatus(std::string("(1) DISCONNECTED fm ") + kGensioCall, 15000)) << Diagnosis();
    EXPECT_EQ(gensio.WaitExit(10000), 0) << Diagnosis();
}

TEST_F(Gensio, AnswersTheStationExchangesDataAndIsDisconnected) {
    StartGensio(true, std::string("ax25(laddr=") + kGensioCall + ",t2=100),conacc");
    ASSERT_TRUE(sim->WaitForLog("gensio online", 5000)) << Diagnosis();
    ASSERT_EQ(station->Ask(std::string("C ") + kGensioCall).code, 0);
    ASSERT_TRUE(station->AwaitStatus(std::string("(1) CONNECTED to ") + kGensioCall, 15000)) << Diagnosis();
    ExchangeData();
    ASSERT_EQ(station->Ask("D").code, 0);
    EXPECT_TRUE(station->AwaitStatus(std::string("(1) DISCONNECTED fm ") + kGensioCall, 15000)) << Diagnosis();
    // The link gone, gensiot's connection closes and it exits.
    EXPECT_EQ(gensio.WaitExit(10000), 0) << Diagnosis();
    EXPECT_EQ(station->node().LinkStatus(1).back(), 0) << "the station's link is not disconnected";
}

}  // namespace
