// The pass over received frames: monitor copy, digipeating, the connect
// filter, link matching, DAMA, and the handling of each frame type.
#include "ax25/reception.h"

#include <gtest/gtest.h>

#include "ax25/round_trip.h"
#include "ax25/state_machine.h"
#include "ax25/transmit.h"
#include "reports/status_messages.h"
#include "tests/ax25/ax25_fixture.h"

namespace ax25_test {
namespace {

constexpr uint8_t kSabmP = 0x3F;
constexpr uint8_t kDiscP = 0x53;
constexpr uint8_t kDisc = 0x43;
constexpr uint8_t kUaF = 0x73;
constexpr uint8_t kDmF = 0x1F;
constexpr uint8_t kUiP = 0x13;
constexpr uint8_t kRrP = 0x11;

class ReceptionTest : public LinkLayerTest {};

// --- broken frames, monitor copy ------------------------------------------

TEST_F(ReceptionTest, BrokenFramesLeaveNoTraceNotEvenInTheMonitor) {
    Bytes sabm = Encode(Frame{"MYCALL", "PEER", {}, Role::Command, kSabmP});
    Bytes noControl(sabm.begin(), sabm.end() - 1);
    Bytes earlyEnd = sabm;
    earlyEnd[6] |= 0x01;
    Queue(noControl);
    Queue(earlyEnd);
    Queue(Bytes(sabm.begin(), sabm.begin() + 10));
    receiveFrames();
    EXPECT_EQ(MonitorCopies(), 0);
    EXPECT_TRUE(Transmitted().empty());
    EXPECT_EQ(linksInUse, 0);
    EXPECT_EQ(freeCount, startFree);
}

TEST_F(ReceptionTest, MonitorGetsAWholeCopyOnlyWhileMoreThan128BlocksAreFree) {
    Frame ui{"CQ", "PEER", {"DIGI*"}, Role::Command, 0x03, Info("hello")};
    Receive(ui);
    ASSERT_EQ(QueueLength(&monitorQueue), 1);
    Message* copy = FirstMessageOf(&monitorQueue);
    EXPECT_EQ(ReadAll(copy), Encode(ui));
    EXPECT_EQ(copy->kind, 2);
    EXPECT_EQ(copy->readCount, 0) << "rewound for the monitor";
    FreeQueue(&monitorQueue);

    // Hold blocks until exactly 128 remain free once the frame is queued.
    ListHead hold;
    ListInit(&hold);
    Bytes bytes = Encode(ui);
    int frameBlocks = BlocksFor(static_cast<int>(bytes.size()));
    while (freeCount > 128 + frameBlocks) ListAppend(&hold, AllocBlock());
    Receive(ui);
    EXPECT_EQ(MonitorCopies(), 0);
    FreeQueue(&hold);
}

// --- digipeating -----------------------------------------------------------

TEST_F(ReceptionTest, RepeatsAFrameWhoseNextDigipeaterIsUsWithOurHBitSet) {
    struct Case {
        std::vector<std::string> via, repeated;
    } cases[] = {
        {{"MYCALL"}, {"MYCALL*"}},
        {{"OTHER*", "MYCALL", "LAST"}, {"OTHER*", "MYCALL*", "LAST"}},
        {{"A*", "B*", "C*", "D*", "E*", "F*", "G*", "MYCALL"},
         {"A*", "B*", "C*", "D*", "E*", "F*", "G*", "MYCALL*"}},
    };
    for (const Case& c : cases) {
        Frame in{"DEST", "SRC", c.via, Role::Command, 0x00, Info("data")};
        Receive(in);
        std::vector<Sent> out = Transmitted();
        ASSERT_EQ(out.size(), 1u);
        Frame expected = in;
        expected.via = c.repeated;
        EXPECT_EQ(out[0].bytes, Encode(expected));
        EXPECT_EQ(MonitorCopies(), 1);
    }
    EXPECT_EQ(linksInUse, 0);
}

TEST_F(ReceptionTest, RepeatsEvenWhenAddressedToUsFurtherOn) {
    // A SABM to us through us: the link it asks for is the next station's
    // business; we only pass it on.
    Receive(Frame{"MYCALL", "PEER", {"MYCALL"}, Role::Command, kSabmP});
    std::vector<Sent> out = Transmitted();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].via, std::vector<std::string>{"MYCALL*"});
    EXPECT_EQ(out[0].control, 0x2F);
    EXPECT_EQ(linksInUse, 0);
    EXPECT_TRUE(StatusTexts().empty());

    Receive(Frame{"DEST", "PEER", {"MYCALL", "MYCALL"}, Role::Command, 0x03, Info("x")});
    out = Transmitted();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].via, (std::vector<std::string>{"MYCALL*", "MYCALL"}));
}

TEST_F(ReceptionTest, DoesNotRepeatWhenDigipeatingIsOffOrTheHopIsNotUs) {
    Connect("PEER");
    struct Case {
        const char* name;
        uint8_t digipeat;
        std::vector<std::string> via;
    } cases[] = {
        {"digipeat off", 0, {"MYCALL"}},
        {"other SSID", 1, {"MYCALL-1"}},
        {"next hop is another station", 1, {"OTHER", "MYCALL"}},
        {"we already repeated it", 1, {"MYCALL*", "OTHER"}},
    };
    for (const Case& c : cases) {
        settings.digipeat = c.digipeat;
        // Addressed to the link we have: still not for us while a hop is due.
        Receive(Frame{"MYCALL", "PEER", c.via, Role::Command, kRrP});
        EXPECT_TRUE(Transmitted().empty()) << c.name;
        EXPECT_EQ(MonitorCopies(), 1) << c.name;
    }
    EXPECT_EQ(Channel(1).state, InfoTransfer);
}

// --- connect filter --------------------------------------------------------

TEST_F(ReceptionTest, ConnectFilterModesWithAnEmptyList) {
    struct Case {
        uint8_t mode;
        bool accepted;
    } cases[] = {{0, true}, {1, false}, {2, true}, {7, true}};
    for (const Case& c : cases) {
        DrainEverything();
        settings.connectFilterMode = c.mode;
        std::memset(settings.connectFilterList.bytes, 0, sizeof settings.connectFilterList.bytes);
        Receive(Frame{"MYCALL", "PEER", {}, Role::Command, kSabmP});
        std::vector<Sent> out = Transmitted();
        EXPECT_EQ(linksInUse, c.accepted ? 1 : 0) << int(c.mode);
        EXPECT_EQ(StatusTexts().size(), c.accepted ? 1u : 0u) << int(c.mode);
        EXPECT_EQ(out.size(), c.accepted ? 1u : 0u) << int(c.mode);
        // A UI poll to us is answered with DM only when the filter lets
        // the sender through; the monitor sees it either way.
        Receive(Frame{"MYCALL", "OTHER", {}, Role::Command, kUiP, Info("x")});
        out = Transmitted();
        ASSERT_EQ(out.size(), c.accepted ? 1u : 0u) << int(c.mode);
        if (c.accepted) {
            EXPECT_EQ(out[0].control, 0x0F);
        }
        EXPECT_EQ(MonitorCopies(), 2) << int(c.mode);
    }
}

TEST_F(ReceptionTest, ConnectFilterListMatchesTheCallWithoutSsid) {
    settings.connectFilterMode = 1;
    settings.connectFilterList = Path({"FRIEND-4"});
    Receive(Frame{"MYCALL", "FRIEND-9", {}, Role::Command, kSabmP});
    EXPECT_EQ(linksInUse, 1);
    Receive(Frame{"MYCALL", "STRANG", {}, Role::Command, kSabmP});
    EXPECT_EQ(linksInUse, 1);
    settings.connectFilterMode = 2;
    Receive(Frame{"MYCALL", "STRANG", {}, Role::Command, kSabmP});
    EXPECT_EQ(linksInUse, 2);
    Receive(Frame{"MYCALL", "FRIEND", {}, Role::Command, kSabmP});
    EXPECT_EQ(linksInUse, 2);
}

// --- link matching ---------------------------------------------------------

TEST_F(ReceptionTest, IncomingConnectTakesTheFreeChannelWithTheCalledCallsign) {
    Channel(1).ownCall = Call("MYCALL-2");
    Channel(3).ownCall = Call("MYCALL-2");
    Receive(Frame{"MYCALL-2", "PEER-1", {"DIGI*"}, Role::Command, kSabmP});
    EXPECT_EQ(Channel(1).state, InfoTransfer);
    std::vector<std::string> status = StatusTexts();
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status[0], "(1) CONNECTED to PEER-1 via DIGI");
    EXPECT_TRUE(callsEqual(Channel(1).peerCall, Call("PEER-1")));
    EXPECT_TRUE(pathsEqual(Channel(1).path, Path({"DIGI"})));
    EXPECT_EQ(Channel(1).path.bytes[6] & 0x80, 0);
    EXPECT_EQ(Channel(1).t1Reload, 2000u) << "two hops at 500, twice";

    std::vector<Sent> out = Transmitted();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].dest, "PEER-1");
    EXPECT_EQ(out[0].source, "MYCALL-2");
    EXPECT_EQ(out[0].via, std::vector<std::string>{"DIGI"});
    EXPECT_EQ(out[0].control, 0x63);
    EXPECT_TRUE(out[0].pollFinal);
    EXPECT_FALSE(out[0].command);

    // The same call once more goes to the next free channel of that call,
    // and plain MYCALL to the first channel that carries it.
    Receive(Frame{"MYCALL-2", "PEER-2", {}, Role::Command, kSabmP});
    EXPECT_EQ(Channel(3).state, InfoTransfer);
    Receive(Frame{"MYCALL", "PEER-3", {}, Role::Command, kSabmP});
    EXPECT_EQ(Channel(2).state, InfoTransfer);
    EXPECT_EQ(linksInUse, 3);
    EXPECT_TRUE(linkInvariantsHold());
}

TEST_F(ReceptionTest, KeepsAnEarlierT1ReloadOfTheBlock) {
    Channel(1).t1Reload = 777;
    Receive(Frame{"MYCALL", "PEER", {"DIGI*"}, Role::Command, kSabmP});
    EXPECT_EQ(Channel(1).t1Reload, 777u);
}

TEST_F(ReceptionTest, FramesFindTheLinkOfTheirPeerAndOwnCall) {
    Channel(3).ownCall = Call("MYCALL-1");
    Connect("PEERA");
    Connect("PEERB");
    Connect("PEERA", "MYCALL-1");
    ASSERT_EQ(linksInUse, 3);
    // A DISC from PEERB ends exactly its link.
    Receive(Frame{"MYCALL", "PEERB", {}, Role::Command, kDiscP});
    EXPECT_EQ(Channel(1).state, InfoTransfer);
    EXPECT_EQ(Channel(2).state, Disconnected);
    EXPECT_EQ(Channel(3).state, InfoTransfer);
    EXPECT_EQ(StatusTexts(), std::vector<std::string>{"(2) DISCONNECTED fm PEERB"});
    std::vector<Sent> out = Transmitted();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].control, 0x63);
    // PEERA's link on MYCALL-1 is told apart from the one on MYCALL by SSID.
    Receive(Frame{"MYCALL-1", "PEERA", {}, Role::Command, kDiscP});
    EXPECT_EQ(Channel(1).state, InfoTransfer);
    EXPECT_EQ(Channel(3).state, Disconnected);
    EXPECT_EQ(linksInUse, 1);
    EXPECT_TRUE(linkInvariantsHold());
}

TEST_F(ReceptionTest, AnUnmatchedPollForUsGetsDmAndAConnectRequestReport) {
    ResetFake();
    settings.myCall = Call("MYCALL");
    settings.maxChannels = 2;
    ASSERT_EQ(EngineStart(), 1);
    Connect("PEERA");
    Connect("PEERB");
    Receive(Frame{"MYCALL", "PEERC-7", {"DA*", "DB*"}, Role::Command, kSabmP});
    std::vector<Sent> out = Transmitted();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].dest, "PEERC-7");
    EXPECT_EQ(out[0].source, "MYCALL");
    EXPECT_EQ(out[0].via, (std::vector<std::string>{"DB", "DA"}));
    EXPECT_EQ(out[0].control, 0x0F);
    EXPECT_TRUE(out[0].pollFinal);
    EXPECT_FALSE(out[0].command);
    EXPECT_EQ(StatusTexts(), std::vector<std::string>{"CONNECT REQUEST fm PEERC-7 via DB DA"});

    // A poll that is not a SABM gets DM without a report; without P nothing.
    Receive(Frame{"MYCALL", "PEERC", {}, Role::Command, kRrP});
    out = Transmitted();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].control, 0x0F);
    Receive(Frame{"MYCALL", "PEERC", {}, Role::Command, 0x01});
    EXPECT_TRUE(Transmitted().empty());
    EXPECT_TRUE(StatusTexts().empty());
}

TEST_F(ReceptionTest, AnUnmatchedPollForAChannelCallsignIsAnsweredToo) {
    ResetFake();
    settings.myCall = Call("MYCALL");
    settings.maxChannels = 1;
    ASSERT_EQ(EngineStart(), 1);
    Channel(1).ownCall = Call("NODE-5");
    Connect("PEERA", "NODE-5");
    Receive(Frame{"NODE-5", "PEERB", {}, Role::Command, kSabmP});
    std::vector<Sent> out = Transmitted();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].source, "NODE-5");
    EXPECT_EQ(out[0].control, 0x0F);
}

TEST_F(ReceptionTest, NeverAnswersAFrameForAnotherStation) {
    Connect("PEER");
    const uint8_t controls[] = {kSabmP, kDiscP, kRrP, 0x10, kUiP, 0x63, 0x0F, 0x97};
    for (uint8_t control : controls) {
        Receive(Frame{"OTHER", "PEER", {}, Role::Command, control});
        Receive(Frame{"MYCALL-1", "PEER", {"DIGI*"}, Role::Command, control});
    }
    EXPECT_TRUE(Transmitted().empty());
    EXPECT_TRUE(StatusTexts().empty());
    EXPECT_EQ(Channel(1).state, InfoTransfer);
    EXPECT_EQ(MonitorCopies(), 16);
}

// --- SABM ------------------------------------------------------------------

TEST_F(ReceptionTest, RefusedConnectsGetDmAndAConnectRequestReport) {
    struct Case {
        const char* name;
        Frame frame;
        uint8_t callCheck;
        uint8_t maxConnects;
    } cases[] = {
        {"version 1", Frame{"MYCALL", "PEER", {}, Role::Version1, kSabmP}, 0, 10},
        {"maxConnects reached", Frame{"MYCALL", "PEER", {}, Role::Command, kSabmP}, 0, 0},
        {"implausible caller", Frame{"MYCALL", "PEER", {}, Role::Command, kSabmP}, 1, 10},
        {"blank caller", Frame{"MYCALL", "", {}, Role::Command, kSabmP}, 0, 10},
    };
    for (const Case& c : cases) {
        settings.callCheck = c.callCheck;
        settings.maxConnects = c.maxConnects;
        Receive(c.frame);
        std::vector<Sent> out = Transmitted();
        ASSERT_EQ(out.size(), 1u) << c.name;
        EXPECT_EQ(out[0].control, 0x0F) << c.name;
        EXPECT_EQ(out[0].version2, c.frame.role != Role::Version1) << c.name;
        std::vector<std::string> status = StatusTexts();
        ASSERT_EQ(status.size(), 1u) << c.name;
        EXPECT_EQ(status[0].rfind("CONNECT REQUEST fm ", 0), 0u) << c.name;
        EXPECT_EQ(linksInUse, 0) << c.name;
    }
    settings.callCheck = 1;
    settings.maxConnects = 10;
    Receive(Frame{"MYCALL", "DL1ABC", {}, Role::Command, kSabmP});
    EXPECT_EQ(linksInUse, 1) << "a plausible call passes the strict check";
}

TEST_F(ReceptionTest, RefusesConnectsWith64OrFewerFreeBlocks) {
    ListHead hold;
    ListInit(&hold);
    Bytes sabm = Encode(Frame{"MYCALL", "PEER", {}, Role::Command, kSabmP});
    while (freeCount > 64 + BlocksFor(static_cast<int>(sabm.size()))) ListAppend(&hold, AllocBlock());
    Queue(sabm);
    ASSERT_EQ(freeCount, 64);
    receiveFrames();
    EXPECT_EQ(linksInUse, 0);
    EXPECT_EQ(QueueLength(&statusQueue), 1);
    EXPECT_EQ(QueueLength(&kissTxQueue), 1);
    FreeQueue(&hold);

    Receive(Frame{"MYCALL", "PEER", {}, Role::Command, kSabmP});
    EXPECT_EQ(linksInUse, 1) << "with 65 free it is accepted";
}

TEST_F(ReceptionTest, SabmOnAnEstablishedLinkResetsIt) {
    Connect("PEER");
    Channel(1).vs = 3;
    Channel(1).vr = 5;
    advanceLinkClock(400);  // not a late copy of the call: that came seconds ago
    Receive(Frame{"MYCALL", "PEER", {}, Role::Command, kSabmP});
    EXPECT_EQ(StatusTexts(), std::vector<std::string>{"(1) LINK RESET fm PEER"});
    EXPECT_EQ(Channel(1).vs, 0);
    EXPECT_EQ(Channel(1).vr, 0);
    EXPECT_EQ(Channel(1).state, InfoTransfer);
    EXPECT_EQ(linksInUse, 1);
}

TEST_F(ReceptionTest, SabmCollisionWhileSettingUp) {
    currentLink = &Channel(1);
    currentLink->peerCall = Call("PEER");
    currentLink->path = Path({"DIGI"});
    txVersion2 = 1;
    connectLink();
    (void)Transmitted();
    // The peer called us on the same path at the same moment.
    Receive(Frame{"MYCALL", "PEER", {"DIGI*"}, Role::Command, kSabmP});
    EXPECT_EQ(StatusTexts(), std::vector<std::string>{"(1) CONNECTED to PEER via DIGI"});
    EXPECT_EQ(Channel(1).state, InfoTransfer);
    EXPECT_EQ(linksInUse, 1);

    // On another path: busy, DM, the link is given up.
    DrainEverything();
    currentLink = &Channel(1);
    currentLink->peerCall = Call("PEER");
    currentLink->path = Path({"DIGI"});
    connectLink();
    (void)Transmitted();
    Receive(Frame{"MYCALL", "PEER", {"ELSE*"}, Role::Command, kSabmP});
    EXPECT_EQ(StatusTexts(), std::vector<std::string>{"(1) BUSY fm PEER via DIGI"});
    std::vector<Sent> out = Transmitted();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].control, 0x0F);
    EXPECT_EQ(Channel(1).state, Disconnected);
    EXPECT_EQ(linksInUse, 0);
}

// --- DISC, UA, DM, FRMR ----------------------------------------------------

TEST_F(ReceptionTest, DiscOnAFreeChannel) {
    Receive(Frame{"MYCALL", "PEER", {}, Role::Command, kDisc});
    std::vector<Sent> out = Transmitted();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].control, 0x63) << "without P: UA";
    Receive(Frame{"MYCALL", "PEER", {}, Role::Command, kDiscP});
    out = Transmitted();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].control, 0x0F) << "with P: DM";
    EXPECT_TRUE(out[0].pollFinal);
    // Version 1: the P bit does not count.
    Receive(Frame{"MYCALL", "PEER", {}, Role::Version1, kDiscP});
    out = Transmitted();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].control, 0x63);
    EXPECT_TRUE(StatusTexts().empty());
}

TEST_F(ReceptionTest, DmOrDiscWhileSettingUpMeansBusy) {
    for (uint8_t control : {kDmF, kDiscP}) {
        currentLink = &Channel(1);
        currentLink->peerCall = Call("PEER");
        txVersion2 = 1;
        connectLink();
        (void)Transmitted();
        Role role = control == kDmF ? Role::Response : Role::Command;
        Receive(Frame{"MYCALL", "PEER", {}, role, control});
        EXPECT_EQ(StatusTexts(), std::vector<std::string>{"(1) BUSY fm PEER"});
        EXPECT_EQ(Channel(1).state, Disconnected);
        EXPECT_EQ(linksInUse, 0);
        std::vector<Sent> out = Transmitted();
        if (control == kDiscP) {
            ASSERT_EQ(out.size(), 1u);
            EXPECT_EQ(out[0].control, 0x0F) << "DISC in setup: DM, not UA";
        } else {
            EXPECT_TRUE(out.empty());
        }
    }
}

TEST_F(ReceptionTest, UaCompletesSetupAndDisconnect) {
    currentLink = &Channel(1);
    currentLink->peerCall = Call("PEER");
    txVersion2 = 1;
    connectLink();
    (void)Transmitted();
    Receive(Frame{"MYCALL", "PEER", {}, Role::Response, kUaF});
    EXPECT_EQ(Channel(1).state, InfoTransfer);
    EXPECT_EQ(StatusTexts(), std::vector<std::string>{"(1) CONNECTED to PEER"});

    // A UA in InfoTransfer changes nothing.
    Channel(1).vr = 4;
    Receive(Frame{"MYCALL", "PEER", {}, Role::Response, kUaF});
    EXPECT_EQ(Channel(1).state, InfoTransfer);
    EXPECT_EQ(Channel(1).vr, 4);
    EXPECT_TRUE(StatusTexts().empty());
    EXPECT_TRUE(Transmitted().empty());

    // In RejSent it means the peer has reset: we set the link up again.
    // (Not a moment after the UA that connected: that would be its copy.)
    Channel(1).state = RejSent;
    advanceLinkClock(400);
    Receive(Frame{"MYCALL", "PEER", {}, Role::Response, kUaF});
    EXPECT_EQ(StatusTexts(), std::vector<std::string>{"(1) LINK RESET to PEER"});
    EXPECT_EQ(Channel(1).state, LinkSetup);
    std::vector<Sent> out = Transmitted();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].control, 0x2F);
    EXPECT_TRUE(out[0].command);

    // In DisconnectRequest: disconnected.
    Channel(1).state = DisconnectRequest;
    Receive(Frame{"MYCALL", "PEER", {}, Role::Response, kUaF});
    EXPECT_EQ(StatusTexts(), std::vector<std::string>{"(1) DISCONNECTED fm PEER"});
    EXPECT_EQ(Channel(1).state, Disconnected);
    EXPECT_EQ(linksInUse, 0);
}

TEST_F(ReceptionTest, DiscOnAnEstablishedLinkReportsAndClears) {
    Connect("PEER");
    Receive(Frame{"MYCALL", "PEER", {}, Role::Command, 0x00, Info("first")});
    ASSERT_EQ(Channel(1).rxCount, 1);
    Receive(Frame{"MYCALL", "PEER", {}, Role::Command, kDiscP});
    EXPECT_EQ(StatusTexts(), std::vector<std::string>{"(1) DISCONNECTED fm PEER"});
    std::vector<Sent> out = Transmitted();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].control, 0x63);
    EXPECT_TRUE(out[0].pollFinal);
    EXPECT_EQ(Channel(1).state, Disconnected);
    EXPECT_EQ(linksInUse, 0);
    EXPECT_TRUE(linkInvariantsHold());
}

// We are ending the link and the peer, which missed our DISC, calls again.
// A UA would connect it to a link that is gone on our side: its data would
// be dropped without a word. It gets DM; our DISC goes on and ends the link.
TEST_F(ReceptionTest, SabmWhileDisconnectingIsAnsweredWithDm) {
    Connect("PEER");
    currentLink = &Channel(1);
    disconnectLink();
    linkService();
    std::vector<Sent> out = Transmitted();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].bytes, Encode(Frame{"PEER", "MYCALL", {}, Role::Command, kDiscP}));
    ASSERT_EQ(Channel(1).state, DisconnectRequest);

    for (uint8_t sabm : {kSabmP, uint8_t{0x2F}}) {
        Receive(Frame{"MYCALL", "PEER", {}, Role::Command, sabm});
        out = Transmitted();
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].bytes, Encode(Frame{"PEER", "MYCALL", {}, Role::Response, sabm == kSabmP ? kDmF : uint8_t{0x0F}}))
            << "DM, F = P";
        EXPECT_EQ(Channel(1).state, DisconnectRequest);
        EXPECT_TRUE(StatusTexts().empty());
    }

    // T1 repeats the DISC; the peer, now disconnected, answers DM.
    currentLink = &Channel(1);
    loadLinkTemplate();
    dispatchEvent(LinkEvent::T1Expiry);
    out = Transmitted();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].bytes, Encode(Frame{"PEER", "MYCALL", {}, Role::Command, kDiscP}));
    Receive(Frame{"MYCALL", "PEER", {}, Role::Response, kDmF});
    EXPECT_EQ(StatusTexts(), std::vector<std::string>{"(1) DISCONNECTED fm PEER"});
    EXPECT_EQ(Channel(1).state, Disconnected);
    EXPECT_EQ(linksInUse, 0);
}

TEST_F(ReceptionTest, DmOnAnEstablishedLinkDisconnects) {
    Connect("PEER");
    Receive(Frame{"MYCALL", "PEER", {}, Role::Response, 0x0F});
    EXPECT_EQ(StatusTexts(), std::vector<std::string>{"(1) DISCONNECTED fm PEER"});
    EXPECT_EQ(Channel(1).state, Disconnected);
    EXPECT_TRUE(Transmitted().empty());
    // A DM on a free channel changes nothing.
    Receive(Frame{"MYCALL", "PEER", {}, Role::Response, 0x0F});
    EXPECT_TRUE(StatusTexts().empty());
    EXPECT_EQ(linksInUse, 0);
}

TEST_F(ReceptionTest, FrmrKeepsItsThreeBytesAndIsReported) {
    Connect("PEER");
    Receive(Frame{"MYCALL", "PEER", {}, Role::Response, 0x87, {0x11, 0x31, 0x08}});
    EXPECT_EQ(StatusTexts(), std::vector<std::string>{"(1) FRAME REJECT fm PEER (113108)"});
    // Bytes missing from a short FRMR count as 0.
    Channel(1).state = InfoTransfer;
    Receive(Frame{"MYCALL", "PEER", {}, Role::Response, 0x87, {0x21}});
    EXPECT_EQ(Channel(1).frmrInfo[0], 0x21);
    EXPECT_EQ(Channel(1).frmrInfo[1], 0);
    EXPECT_EQ(Channel(1).frmrInfo[2], 0);
    EXPECT_EQ(StatusTexts(), std::vector<std::string>{"(1) FRAME REJECT fm PEER (210000)"});
}

// --- I frames and the backlog stop -----------------------------------------

TEST_F(ReceptionTest, TakesInformationInSequenceOnAConnectedLink) {
    Connect("PEER");
    Receive(Frame{"MYCALL", "PEER", {}, Role::Command, 0x00, Info("one")});
    Receive(Frame{"MYCALL", "PEER", {}, Role::Command, 0x02, Info("two", 0xCF)});
    // A version-1 I frame with bit 4 set: taken in, P/F counts as clear.
    Receive(Frame{"MYCALL", "PEER", {}, Role::Version1, 0x14, Info("three")});
    EXPECT_EQ(Channel(1).vr, 3);
    ASSERT_EQ(Channel(1).rxCount, 2) << "the PID 0xCF frame is numbered but not kept";
    Message* first = FirstMessageOf(&Channel(1).rxQueue);
    EXPECT_EQ(first->flags, 0xF0);
    EXPECT_EQ(first->link, &Channel(1));
    std::string rest;
    while (first->readCount < first->length) rest.push_back(static_cast<char>(GetByte(first)));
    EXPECT_EQ(rest, "one") << "the read position is behind the PID";
    EXPECT_TRUE(linkInvariantsHold());
}

TEST_F(ReceptionTest, StopsThePassOnceALinkHoldsMoreThanTwoMessages) {
    Connect("PEER");
    auto info = [](int ns) {
        return Frame{"MYCALL", "PEER", {}, Role::Command, static_cast<uint8_t>(ns << 1), Info("x")};
    };
    Receive({info(0), info(1)});
    ASSERT_EQ(Channel(1).rxCount, 2);
    // Three frames while two messages wait: the first makes three, and the
    // pass stops behind it.
    Receive({info(2), info(3), info(4)});
    EXPECT_EQ(Channel(1).rxCount, 3);
    EXPECT_EQ(QueueLength(&kissRxQueue), 2);
    receiveFrames();
    EXPECT_EQ(Channel(1).rxCount, 4) << "one frame a pass while the client is behind";
    EXPECT_EQ(QueueLength(&kissRxQueue), 1);
    // The client catches up: the rest goes through in one pass.
    FreeQueue(&Channel(1).rxQueue);
    Channel(1).rxCount = 0;
    Queue(Encode(info(5)));
    receiveFrames();
    EXPECT_EQ(Channel(1).rxCount, 2);
    EXPECT_TRUE(ListEmpty(&kissRxQueue));
}

TEST_F(ReceptionTest, BacklogOfAnotherLinkDoesNotStopFramesThatAreNotInformation) {
    Connect("PEER");
    for (int ns = 0; ns < 3; ++ns) {
        Receive(Frame{"MYCALL", "PEER", {}, Role::Command, static_cast<uint8_t>(ns << 1), Info("x")});
    }
    ASSERT_EQ(Channel(1).rxCount, 3);
    Receive({Frame{"MYCALL", "PEERB", {}, Role::Command, kSabmP}, Frame{"MYCALL", "PEERC", {}, Role::Command, kSabmP}});
    EXPECT_EQ(linksInUse, 3);
    EXPECT_TRUE(ListEmpty(&kissRxQueue));
}

// --- DAMA ------------------------------------------------------------------

TEST_F(ReceptionTest, ADamaMasterIsNotedAndItsPollMarksTheLink) {
    Connect("MASTER");
    Receive(Frame{"OTHER", "MASTER", {}, Role::Command, 0x03, Info("beacon"), true});
    EXPECT_EQ(damaMode, 0) << "only frames for our links count";
    Receive(Frame{"MYCALL", "MASTER", {}, Role::Command, 0x01, {}, true});
    EXPECT_EQ(damaMode, 1);
    EXPECT_EQ(damaHoldSeconds, 255);
    EXPECT_EQ(damaPollFlag, 0) << "no poll yet";
    EXPECT_EQ(Channel(1).linkFlags & LinkFlag::Dama, 0);
    damaHoldSeconds = 10;
    Receive(Frame{"MYCALL", "MASTER", {}, Role::Command, kRrP, {}, true});
    EXPECT_EQ(damaHoldSeconds, 255);
    EXPECT_EQ(damaPollFlag, 1);
    EXPECT_EQ(Channel(1).linkFlags & (LinkFlag::Dama | LinkFlag::DamaPolled), LinkFlag::Dama | LinkFlag::DamaPolled);
}

TEST_F(ReceptionTest, UnderDamaOurAnswersWaitForThePoll) {
    damaMode = 1;
    Receive(Frame{"MYCALL", "PEER", {}, Role::Command, kDiscP});
    EXPECT_EQ(QueueLength(&kissTxQueue), 1);
    EXPECT_EQ(txDeferred, 1);
    EXPECT_TRUE(Transmitted().empty());
    damaPollFlag = 1;
    damaHoldSeconds = 100;
    transmitService();
    EXPECT_EQ(txDeferred, 0);
    EXPECT_EQ(Transmitted().size(), 1u);
}

TEST_F(ReceptionTest, AMastersPollEndsAWaitingLinkOnceAndOnlyOnce) {
    Connect("MASTER");
    Connect("PEERB");
    Channel(1).state = DisconnectRequest;
    Channel(1).linkFlags = LinkFlag::DamaPolled;
    // The poll is a SABM: the link is answered with DM and ended; the SABM
    // does not bring it back, nor is the end reported twice.
    Receive(Frame{"MYCALL", "MASTER", {}, Role::Command, kSabmP, {}, true});
    EXPECT_EQ(StatusTexts(), std::vector<std::string>{"(1) DISCONNECTED fm MASTER"});
    transmitService();  // the next pass: the poll releases what waited
    std::vector<Sent> out = Transmitted();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].control, 0x0F);
    EXPECT_EQ(Channel(1).state, Disconnected);
    EXPECT_EQ(linksInUse, 1);
    EXPECT_TRUE(linkInvariantsHold());
}

// Some link layers send every SSID byte with both reserved bits clear (0x00,
// 0x80 with the C bit): that is no master's mark, and such a peer is served
// like any other. The exchange as it went on the air: connect, information
// both ways, disconnect; nothing of ours may wait for a poll.
TEST_F(ReceptionTest, APeerWithBothReservedBitsClearIsNoDamaMaster) {
    auto plain = [](Frame f) {
        Bytes b = Encode(f);
        b[6] = static_cast<uint8_t>(b[6] & ~0x60);
        b[13] = static_cast<uint8_t>(b[13] & ~0x60);
        return b;
    };
    Queue(plain(Frame{"MYCALL", "PEER", {}, Role::Command, kSabmP}));
    receiveFrames();
    std::vector<Sent> out = Transmitted();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].control, 0x63) << "UA at once";
    EXPECT_EQ(damaMode, 0);

    Queue(plain(Frame{"MYCALL", "PEER", {}, Role::Command, 0x10, Info("hello")}));  // I N(S) 0, P
    receiveFrames();
    out = Transmitted();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].control, 1 << 5 | 0x01) << "RR N(R) 1, F";
    EXPECT_TRUE(out[0].pollFinal);

    currentLink = &Channel(1);
    QueueClientText("back");
    transmitService();
    out = Transmitted();
    ASSERT_EQ(out.size(), 1u) << "our I frame goes out without waiting for a poll";
    EXPECT_EQ(out[0].control, 1 << 5 | 0 << 1);
    EXPECT_NE(Channel(1).t1, 0u) << "and T1 watches it";

    Queue(plain(Frame{"MYCALL", "PEER", {}, Role::Response, 1 << 5 | 0x01}));  // RR N(R) 1
    receiveFrames();
    currentLink = &Channel(1);
    disconnectLink();
    linkService();
    out = Transmitted();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].control, 0x43) << "DISC";
    EXPECT_TRUE(out[0].pollFinal);
    EXPECT_EQ(Channel(1).state, DisconnectRequest);
    EXPECT_EQ(damaMode, 0);
}

// A caller the station refuses (here an extended-mode SABME with P, from a
// source with bit 5 clear, with AX.25 2.2 off) gets DM and nothing else: it
// must not put the healthy link beside it under a master it never hears from.
TEST_F(ReceptionTest, ARefusedOrUnknownStationNeverPutsUsUnderDama) {
    v22Options.allowed = 0;
    Connect("PEER");
    Receive(Frame{"MYCALL", "NEWBIE", {}, Role::Command, 0x7F, {}, true});  // SABME, P
    Receive(Frame{"MYCALL", "MASTER", {}, Role::Command, kRrP, {}, true});  // poll without a link
    std::vector<Sent> out = Transmitted();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].control, 0x0F) << "DM";
    EXPECT_EQ(out[0].dest, "NEWBIE");
    EXPECT_EQ(out[1].control, 0x0F);
    EXPECT_EQ(damaMode, 0);
    EXPECT_EQ(damaPollFlag, 0);

    currentLink = &Channel(1);
    QueueClientText("data");
    transmitService();
    out = Transmitted();
    ASSERT_EQ(out.size(), 1u) << "the other link goes on sending";
    EXPECT_EQ(out[0].dest, "PEER");

    // A master whose SABM we take serves the new link from its first frame.
    Receive(Frame{"MYCALL", "MASTER", {}, Role::Command, kSabmP, {}, true});
    out = Transmitted();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].control, 0x63);
    EXPECT_EQ(damaMode, 1);
    EXPECT_EQ(damaHoldSeconds, 255);
}

// --- through the whole engine ----------------------------------------------

TEST_F(ReceptionTest, ASabmOverTheSerialPortIsAnsweredOnTheSerialPort) {
    Bytes sabm = Encode(Frame{"MYCALL", "PEER", {}, Role::Command, kSabmP});
    Bytes kiss{0xC0, 0x00};
    kiss.insert(kiss.end(), sabm.begin(), sabm.end());
    kiss.push_back(0xC0);
    fake.FeedCom(kiss);
    for (int i = 0; i < 4; ++i) ServiceTick();
    std::vector<uint8_t> out = fake.TakeComTx();
    Bytes ua = Encode(Frame{"PEER", "MYCALL", {}, Role::Response, kUaF});
    Bytes expected{0xC0, 0x00};
    expected.insert(expected.end(), ua.begin(), ua.end());
    expected.push_back(0xC0);
    EXPECT_EQ(out, expected);
    EXPECT_EQ(Channel(1).state, InfoTransfer);
}

TEST_F(ReceptionTest, NothingLeaksOnceTheQueuesAreDrained) {
    Connect("PEER", "MYCALL", {"DIGI*"});
    Receive({
        Frame{"MYCALL", "PEER", {"DIGI*"}, Role::Command, 0x00, Info(std::string(300, 'a'))},
        Frame{"MYCALL", "PEER", {"DIGI*"}, Role::Command, 0x02, Info("b")},
        Frame{"MYCALL", "PEER", {"DIGI*"}, Role::Command, 0x0C, Info("out of sequence")},
        Frame{"MYCALL", "PEER", {"DIGI*"}, Role::Command, 0x21, {0x55}},
        Frame{"MYCALL", "PEER", {"DIGI*"}, Role::Command, 0x0D},
        Frame{"MYCALL", "PEER", {"DIGI*"}, Role::Command, 0xEF, {1, 2, 3}},
        Frame{"DEST", "X", {"MYCALL"}, Role::Command, 0x03, Info("via us")},
        Frame{"MYCALL", "Y", {}, Role::Command, kSabmP},
        Frame{"MYCALL", "Z", {}, Role::Command, kUiP, Info("ui")},
    });
    EXPECT_TRUE(linkInvariantsHold());
    DrainEverything();
    EXPECT_EQ(freeCount, startFree);
}

}  // namespace
}  // namespace ax25_test
