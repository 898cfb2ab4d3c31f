// AX.25 2.2 links: SABME and numbering modulo 128, the fall-back to SABM
// for a peer that does not take SABME, calls that cross, a peer that resets
// the link in the other mode, and XID. Frames from the peer go in as bytes;
// what the station answers is read back from the TNC line as bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ax25/state_machine.h"
#include "ax25/timers.h"
#include "ax25/transmit.h"
#include "ax25/xid.h"
#include "reports/status_messages.h"
#include "tests/ax25/ax25_fixture.h"

namespace ax25_test {
namespace {

constexpr uint8_t kSabmP = 0x3F;
constexpr uint8_t kSabmeP = 0x7F;
constexpr uint8_t kUaF = 0x73;
constexpr uint8_t kDmF = 0x1F;
constexpr uint8_t kSabm = 0x2F;
constexpr uint8_t kSabme = 0x6F;
constexpr uint8_t kUa = 0x63;
constexpr uint8_t kXid = 0xAF;
constexpr size_t kControlAt = 14;  // no digipeaters: two addresses, then control

class ExtendedModeTest : public LinkLayerTest {
protected:
    void Configure() override { settings.maxFrame = 7; }

    // Channel 1 connected by PEER's SABME.
    LinkBlock& Extended() {
        Receive(Frame{"MYCALL", "PEER", {}, Role::Command, kSabmeP});
        std::vector<Sent> out = Transmitted();
        EXPECT_EQ(out.size(), 1u);
        if (!out.empty()) {
            EXPECT_EQ(out[0].control, kUa);
        }
        (void)StatusTexts();
        return Channel(1);
    }
    void ClientSends(int count, const std::string& text = "x") {
        currentLink = &Channel(1);
        for (int i = 0; i < count; ++i) QueueClientText(text);
        transmitService();
    }
    // Our call to PEER on channel 1.
    void Call() {
        currentLink = &Channel(1);
        Channel(1).peerCall = ax25_frames::Call("PEER");
        connectLink();
    }
    std::vector<std::string> Received() { return ReceivedOn(1); }
};

TEST_F(ExtendedModeTest, ASabmeIsAnsweredAndTheLinkNumbersModulo128) {
    LinkBlock& l = Extended();
    EXPECT_EQ(l.state, InfoTransfer);
    EXPECT_EQ(l.extended, 1);

    // Ten frames from the peer, N(S) 0..9: past 7, where modulo 8 would go
    // round; each is taken, and the answer carries N(R) 10 in its second byte.
    for (int ns = 0; ns < 10; ++ns) Receive(IFrame(0, ns, "f" + std::to_string(ns)));
    EXPECT_EQ(l.vr, 10);
    EXPECT_EQ(Received().size(), 10u);
    EXPECT_EQ(Received().back(), "f9");
    currentLink = &l;
    sendDelayedResponse(false);
    std::vector<Sent> out = Transmitted();
    ASSERT_EQ(out.size(), 1u);
    ASSERT_EQ(out[0].bytes.size(), kControlAt + 2);
    EXPECT_EQ(out[0].bytes[kControlAt], 0x01) << "RR";
    EXPECT_EQ(out[0].bytes[kControlAt + 1], 10 << 1);

    // Twelve messages from the client go out in one burst (window 32), each
    // with the two-byte field, N(S) 0..11, N(R) 10.
    ClientSends(12);
    out = Transmitted();
    ASSERT_EQ(out.size(), 12u);
    for (int i = 0; i < 12; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(out[i].bytes[kControlAt], i << 1);
        EXPECT_EQ(out[i].bytes[kControlAt + 1], 10 << 1);
        EXPECT_EQ(out[i].bytes[kControlAt + 2], 0xF0);
    }
    // The peer acknowledges nine of them.
    Receive(SFrame(0x01, 9));
    EXPECT_EQ(l.va, 9);
    EXPECT_EQ(l.txCount, 3);
    EXPECT_TRUE(linkInvariantsHold());
}

TEST_F(ExtendedModeTest, ANumberBehindVaIsAnOldAcknowledgementOneBeyondVsAnError) {
    LinkBlock& l = Extended();
    ClientSends(20);
    (void)Transmitted();
    Receive(SFrame(0x01, 15));
    ASSERT_EQ(l.va, 15);
    Receive(SFrame(0x01, 10));  // a late copy
    EXPECT_EQ(l.state, InfoTransfer);
    EXPECT_EQ(l.va, 15);
    EXPECT_TRUE(Transmitted().empty());
    Receive(SFrame(0x01, 40));  // twenty beyond what was sent
    EXPECT_EQ(l.state, FrameReject);
    std::vector<Sent> out = Transmitted();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].control, 0x87);
    EXPECT_EQ(out[0].rest, (Bytes{0x01, 40 << 1, 20 << 1, 0x01, 0x08})) << "five bytes modulo 128";
}

TEST_F(ExtendedModeTest, OurCallStartsWithSabmeAndFallsBackAtOnceToSabm) {
    struct Case {
        const char* what;
        Frame answer;  // to the SABME; a T1 expiry when its control is 0
        uint8_t then;  // what we send next
    } cases[] = {
        {"DM", Frame{"MYCALL", "PEER", {}, Role::Response, kDmF}, kSabm},
        {"FRMR", Frame{"MYCALL", "PEER", {}, Role::Response, 0x97, {0x7F, 0x00, 0x01}}, kSabm},
        {"no answer within T1", Frame{"", "", {}, Role::Response, 0}, kSabm},
    };
    v22Options.callAll = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DrainEverything();
        Call();
        std::vector<Sent> out = Transmitted();
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].control, kSabme);
        EXPECT_TRUE(out[0].pollFinal);
        if (c.answer.control == 0) {
            currentLink = &Channel(1);
            runTimers(static_cast<uint16_t>(Channel(1).t1Reload));
        } else {
            Receive(c.answer);
        }
        out = Transmitted();
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].control, c.then);
        EXPECT_EQ(Channel(1).state, LinkSetup);
        EXPECT_TRUE(StatusTexts().empty()) << "a fall-back is no BUSY";
        Receive(Frame{"MYCALL", "PEER", {}, Role::Response, kUaF});
        EXPECT_EQ(Channel(1).state, InfoTransfer);
        EXPECT_EQ(Channel(1).extended, 0);
        (void)Transmitted();
        (void)StatusTexts();
    }
}

// With more SABME tries allowed, a lost SABME or UA does not settle the
// link on modulo 8: the call stays SABME for the tries given, then SABM.
TEST_F(ExtendedModeTest, SabmeTriesSetHowLongOurCallStaysSabme) {
    v22Options.callAll = 1;
    v22Options.sabmeTries = 3;
    Call();
    std::vector<uint8_t> calls;
    for (Sent& s : Transmitted()) calls.push_back(s.control);
    for (int expiry = 0; expiry < 3; ++expiry) {
        currentLink = &Channel(1);
        runTimers(static_cast<uint16_t>(Channel(1).t1Reload));
        for (Sent& s : Transmitted()) calls.push_back(s.control);
    }
    EXPECT_EQ(calls, (std::vector<uint8_t>{kSabme, kSabme, kSabme, kSabm}));
    Receive(Frame{"MYCALL", "PEER", {}, Role::Response, kUaF});
    EXPECT_EQ(Channel(1).state, InfoTransfer);
    EXPECT_EQ(Channel(1).extended, 0);
}

// The offer names SREJ, single and multiple, unless V22_SREJ=OFF.
TEST_F(ExtendedModeTest, AnAnsweredSabmeGivesModulo128AndAsksForTheParameters) {
    for (uint8_t srej : {1, 0}) {
        SCOPED_TRACE(srej ? "SREJ on" : "SREJ off");
        DrainEverything();
        v22Options.callAll = 1;
        v22Options.srej = srej;
        Call();
        (void)Transmitted();
        Receive(Frame{"MYCALL", "PEER", {}, Role::Response, kUaF});
        EXPECT_EQ(Channel(1).state, InfoTransfer);
        EXPECT_EQ(Channel(1).extended, 1);
        std::vector<Sent> out = Transmitted();
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].control, kXid);
        EXPECT_TRUE(out[0].command);
        EXPECT_TRUE(out[0].pollFinal);
        ax25::XidParameters p;
        ASSERT_TRUE(ax25::decodeXid(out[0].rest.data(), out[0].rest.size(), &p));
        EXPECT_TRUE(p.modulo128);
        EXPECT_TRUE(p.rej);
        EXPECT_EQ(p.srej, srej != 0);
        EXPECT_EQ(p.multiSrej, srej != 0);
        EXPECT_EQ(p.window, 32u);
    }
}

// Our XID command lost: the next T1 expiry asks again beside its poll, three
// tries in all; once answered, it is not asked again.
TEST_F(ExtendedModeTest, AnUnansweredXidIsAskedAgainWhenT1RunsOut) {
    auto expireT1 = [this] {
        currentLink = &Channel(1);
        for (int i = 0; i < 1000 && Channel(1).t1 != 0; ++i) runTimers(10);
        std::vector<uint8_t> controls;
        for (const Sent& s : Transmitted()) controls.push_back(s.control);
        return controls;
    };
    for (bool answered : {false, true}) {
        SCOPED_TRACE(answered ? "answered" : "never answered");
        DrainEverything();
        v22Options.callAll = 1;
        settings.iPollLength = 0;  // the poll is an RR
        Call();
        (void)Transmitted();
        Receive(Frame{"MYCALL", "PEER", {}, Role::Response, kUaF});
        ASSERT_EQ(Transmitted().size(), 1u) << "the first XID";
        ClientSends(1);
        (void)Transmitted();
        if (answered) {
            ax25::XidParameters theirs;
            uint8_t info[ax25::kXidMaxLength];
            size_t n = ax25::encodeXid(theirs, info, sizeof info);
            Receive(Frame{"MYCALL", "PEER", {}, Role::Response, 0xBF, Bytes(info, info + n)});
            EXPECT_EQ(expireT1(), std::vector<uint8_t>{0x01}) << "the poll alone";
            continue;
        }
        EXPECT_EQ(expireT1(), (std::vector<uint8_t>{0x01, kXid})) << "second try";
        EXPECT_EQ(expireT1(), (std::vector<uint8_t>{0x01, kXid})) << "third try";
        EXPECT_EQ(expireT1(), std::vector<uint8_t>{0x01}) << "no fourth";
    }
}

// Both ends call at once; whichever call each answers, both take the lower
// of the two modes. (A SABME that meets our SABM is not answered at all.)
TEST_F(ExtendedModeTest, CrossingCallsEndInOneMode) {
    struct Case {
        bool weCallExtended;
        uint8_t theirCall;
        uint8_t mode;
    } cases[] = {
        {true, kSabmP, 0},
        {true, kSabmeP, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.weCallExtended) + "/" + std::to_string(c.theirCall));
        DrainEverything();
        v22Options.callAll = c.weCallExtended ? 1 : 0;
        Call();
        (void)Transmitted();
        Receive(Frame{"MYCALL", "PEER", {}, Role::Command, c.theirCall});
        std::vector<Sent> out = Transmitted();
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].control, kUa);
        EXPECT_EQ(Channel(1).state, InfoTransfer);
        EXPECT_EQ(Channel(1).extended, c.mode);
        // The UA to our own call, still on its way, changes nothing.
        Receive(Frame{"MYCALL", "PEER", {}, Role::Response, kUaF});
        EXPECT_EQ(Channel(1).state, InfoTransfer);
        EXPECT_EQ(Channel(1).extended, c.mode);
        (void)StatusTexts();
        (void)Transmitted();
    }
}

TEST_F(ExtendedModeTest, APeerThatResetsTheLinkInTheOtherModeIsFollowed) {
    LinkBlock& l = Extended();
    ClientSends(3);
    (void)Transmitted();
    Receive(Frame{"MYCALL", "PEER", {}, Role::Command, kSabmP});
    std::vector<Sent> out = Transmitted();
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out[0].control, kUa);
    EXPECT_EQ(l.extended, 0);
    EXPECT_EQ(StatusTexts(), std::vector<std::string>{"(1) LINK RESET fm PEER"});
    // What was not acknowledged goes again, numbered modulo 8 (one byte).
    transmitService();
    out = Transmitted();
    ASSERT_EQ(out.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(out[i].control, i << 1);
        EXPECT_EQ(out[i].rest[0], 0xF0);
    }
    Receive(Frame{"MYCALL", "PEER", {}, Role::Command, kSabmeP});
    EXPECT_EQ(l.extended, 1);
    EXPECT_EQ(l.state, InfoTransfer);
}

TEST_F(ExtendedModeTest, AnXidIsAnsweredAndItsWindowHolds) {
    LinkBlock& l = Extended();
    ax25::XidParameters theirs;
    theirs.hasFunctions = true;
    theirs.rej = true;
    theirs.modulo128 = true;
    theirs.hasWindow = true;
    theirs.window = 4;
    theirs.hasIFieldLength = true;
    theirs.iFieldLength = 128;
    uint8_t info[ax25::kXidMaxLength];
    size_t n = ax25::encodeXid(theirs, info, sizeof info);
    Receive(Frame{"MYCALL", "PEER", {}, Role::Command, 0xBF, Bytes(info, info + n)});
    std::vector<Sent> out = Transmitted();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].control, kXid);
    EXPECT_FALSE(out[0].command);
    EXPECT_TRUE(out[0].pollFinal);
    ax25::XidParameters agreed;
    ASSERT_TRUE(ax25::decodeXid(out[0].rest.data(), out[0].rest.size(), &agreed));
    EXPECT_EQ(agreed.window, 4u);
    EXPECT_EQ(agreed.iFieldLength, 128u);
    EXPECT_TRUE(agreed.modulo128);

    ClientSends(6, std::string(200, 'a'));
    out = Transmitted();
    ASSERT_EQ(out.size(), 4u) << "the peer's window";
    EXPECT_EQ(out[0].bytes.size(), kControlAt + 2 + 1 + 128) << "its I-field length";
    EXPECT_EQ(l.state, InfoTransfer);
}

// TEST comes back with its information, F = P, whatever the link's mode;
// with AX.25 2.2 switched off it is what a 2.0 station makes of it: FRMR.
TEST_F(ExtendedModeTest, ATestCommandComesBackWithItsInformation) {
    struct Case {
        const char* what;
        bool v22;
        Bytes info;
        uint8_t answer;
        Bytes rest;
    } cases[] = {
        {"a short TEST", true, Info("ping 1"), 0xE3, Info("ping 1")},
        {"longer than an I field: no information", true, Bytes(300, 0x55), 0xE3, {}},
        {"2.2 off: the frame is rejected", false, Info("ping"), 0x87, {0xF3, 0x00, 0x03}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        v22Options.allowed = c.v22 ? 1 : 0;
        Receive(Frame{"MYCALL", "PEER", {}, Role::Command, kSabmP});
        (void)Transmitted();
        (void)StatusTexts();
        Receive(Frame{"MYCALL", "PEER", {}, Role::Command, 0xF3, c.info});
        std::vector<Sent> out = Transmitted();
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].control, c.answer);
        EXPECT_EQ(out[0].rest, c.rest);
        if (c.v22) {
            EXPECT_FALSE(out[0].command);
            EXPECT_TRUE(out[0].pollFinal);
            EXPECT_EQ(Channel(1).state, InfoTransfer);
        }
        (void)StatusTexts();
        DrainEverything();
        currentLink = &Channel(1);
        clearLink();
        Channel(1).state = Disconnected;
    }
    v22Options.allowed = 1;
}

}  // namespace
}  // namespace ax25_test
