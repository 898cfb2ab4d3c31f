// The link state machine driven the way a station meets it: frames from the
// peer as bytes, the local events the timers and the per-link service raise,
// the client's connect and disconnect, and what goes to the TNC.
#include "ax25/state_machine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ax25/transmit.h"
#include "reports/status_messages.h"
#include "tests/ax25/ax25_fixture.h"

namespace ax25_test {
namespace {

constexpr uint8_t kSabmP = 0x3F;
constexpr uint8_t kSabmeP = 0x7F;
constexpr uint8_t kDiscP = 0x53;
constexpr uint8_t kUaF = 0x73;
constexpr uint8_t kFrmr = 0x87;

class StateMachineTest : public LinkLayerTest {
protected:

    // A local event, with the template loaded from the link as the timers
    // and the per-link service do.
    void Local(LinkEvent event) {
        currentLink = &Channel(1);
        loadLinkTemplate();
        dispatchEvent(event);
    }

    // Client information for channel 1.
    void ClientSends(const std::string& text) {
        currentLink = &Channel(1);
        QueueClientText(text);
    }
};

struct Answer {
    uint8_t control;  // P/F clear; 0xFF: nothing is sent
    bool command;
    bool pollFinal;
};
constexpr Answer kNothing{0xFF, false, false};

// --- frames from the peer through each state ----------------------------------

TEST_F(StateMachineTest, FramesFromThePeerAreAnsweredByTheStateTheyFind) {
    struct Case {
        const char* what;
        uint8_t state;
        Role role;
        uint8_t control;
        Bytes rest;
        Answer answer;
        uint8_t next;
        std::vector<std::string> reports;
    } cases[] = {
        {"RR with P in InfoTransfer: RR F=1 at once", InfoTransfer, Role::Command, 0x11, {}, {0x01, false, true},
         InfoTransfer, {}},
        {"RR without P/F only moves the busy condition", RemoteBusy, Role::Command, 0x01, {}, kNothing,
         InfoTransfer, {}},
        {"RNR with P in RejSent", RejSent, Role::Command, 0x15, {}, {0x01, false, true}, RejSentRemoteBusy, {}},
        {"I with P in LocalBusy: RNR F=1, still LocalBusy", LocalBusy, Role::Command, 0x10, Info("x"),
         {0x25, false, true}, LocalBusy, {}},
        {"I in RejSent ends the REJ condition", RejSent, Role::Command, 0x00, Info("x"), kNothing, InfoTransfer, {}},
        {"I in RejSentRemoteBusy ends it too", RejSentRemoteBusy, Role::Command, 0x00, Info("x"), kNothing,
         RemoteBusy, {}},
        {"I in RejSentLocalBusy ends it, still busy", RejSentLocalBusy, Role::Command, 0x00, Info("x"), kNothing,
         LocalBusy, {}},
        {"I with P in RejSentBothBusy ends it, still both busy", RejSentBothBusy, Role::Command, 0x10, Info("x"),
         {0x25, false, true}, BothBusy, {}},
        {"RR final in WaitAck", WaitAck, Role::Response, 0x11, {}, kNothing, InfoTransfer, {}},
        {"RNR final in WaitAckRemoteBusy", WaitAckRemoteBusy, Role::Response, 0x15, {}, kNothing, RemoteBusy, {}},
        {"SABM in RejSentBothBusy resets to InfoTransfer", RejSentBothBusy, Role::Command, kSabmP, {},
         {0x63, false, true}, InfoTransfer, {"(1) LINK RESET fm PEER"}},
        {"SABM in RejSentLocalBusy resets to LocalBusy", RejSentLocalBusy, Role::Command, kSabmP, {},
         {0x63, false, true}, LocalBusy, {"(1) LINK RESET fm PEER"}},
        {"SABM in DisconnectRequest: DM, the DISC goes on", DisconnectRequest, Role::Command, kSabmP, {},
         {0x0F, false, true}, DisconnectRequest, {}},
        {"DISC in LinkSetup: DM, not UA", LinkSetup, Role::Command, kDiscP, {}, {0x0F, false, true},
         Disconnected, {"(1) BUSY fm PEER"}},
        {"FRMR: the link is set up again", WaitAck, Role::Response, kFrmr, {0x11, 0x31, 0x08},
         {0x2F, true, true}, LinkSetup, {"(1) FRAME REJECT fm PEER (113108)"}},
        {"RR with P in FrameReject: the FRMR again", FrameReject, Role::Command, 0x11, {}, {0x87, false, true},
         FrameReject, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LinkIn(c.state);
        Receive(Frame{"MYCALL", "PEER", {}, c.role, c.control, c.rest});
        std::vector<Sent> out = Transmitted();
        if (c.answer.control == kNothing.control) {
            EXPECT_TRUE(out.empty());
        } else {
            ASSERT_EQ(out.size(), 1u);
            EXPECT_EQ(out[0].dest, "PEER");
            EXPECT_EQ(out[0].control, c.answer.control);
            EXPECT_EQ(out[0].command, c.answer.command);
            EXPECT_EQ(out[0].pollFinal, c.answer.pollFinal);
        }
        EXPECT_EQ(Channel(1).state, c.next);
        EXPECT_EQ(StatusTexts(), c.reports);
        EXPECT_EQ(linksInUse, c.next == Disconnected ? 0 : 1);
        EXPECT_TRUE(linkInvariantsHold());
    }
}

TEST_F(StateMachineTest, AResetInALocalBusyStateStillLetsThePeerKnowWhenWeAreReady) {
    // The SABM clears linkFlags, but the link stays LocalBusy: the busy bit
    // must come back with the state, or the per-link service would never
    // raise LocalBusyOff and the link would answer RNR for good.
    LinkBlock& l = LinkIn(LocalBusy);
    l.linkFlags = LinkFlag::LocalBusy;
    Receive(Frame{"MYCALL", "PEER", {}, Role::Command, kSabmP});
    (void)Transmitted();
    (void)StatusTexts();
    ASSERT_EQ(l.state, LocalBusy);
    EXPECT_TRUE(l.linkFlags & LinkFlag::LocalBusy);
    // Nothing waits and the pool is full: the service announces RR with P.
    linkService();
    std::vector<Sent> out = Transmitted();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].control, 0x01);
    EXPECT_TRUE(out[0].command);
    EXPECT_TRUE(out[0].pollFinal);
    EXPECT_EQ(l.state, InfoTransfer);
}

TEST_F(StateMachineTest, ASabmSentInReplyToAVersionOneFrameIsVersionOne) {
    for (uint8_t control : {uint8_t{0x63}, kFrmr}) {
        LinkIn(RejSent);
        Receive(Frame{"MYCALL", "PEER", {}, Role::Version1, control});
        std::vector<Sent> out = Transmitted();
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].control, 0x2F);
        EXPECT_FALSE(out[0].version2);
        EXPECT_EQ(Channel(1).state, LinkSetup);
        (void)StatusTexts();
    }
}

// --- local events ---------------------------------------------------------------

TEST_F(StateMachineTest, PollsAfterT1AndT3) {
    struct Case {
        const char* what;
        uint8_t state;
        LinkEvent event;
        bool dama;
        Answer answer;
        uint8_t next;
    } cases[] = {
        {"T1 in LocalBusy: RNR with P", LocalBusy, LinkEvent::T1Expiry, false, {0x05, true, true}, WaitAckLocalBusy},
        {"T1 in RemoteBusy: RR with P", RemoteBusy, LinkEvent::T1Expiry, false, {0x01, true, true}, WaitAckRemoteBusy},
        {"T1 in RemoteBusy on a DAMA link: no poll", RemoteBusy, LinkEvent::T1Expiry, true, kNothing,
         WaitAckRemoteBusy},
        {"T1 in LocalBusy on a DAMA link: RNR all the same", LocalBusy, LinkEvent::T1Expiry, true, {0x05, true, true},
         WaitAckLocalBusy},
        {"T1 in RejSentBothBusy", RejSentBothBusy, LinkEvent::T1Expiry, false, {0x05, true, true}, WaitAckLocalBusy},
        {"T3 in WaitAck: nothing", WaitAck, LinkEvent::T3Expiry, false, kNothing, WaitAck},
        {"T3 in InfoTransfer: RR with P", InfoTransfer, LinkEvent::T3Expiry, false, {0x01, true, true}, WaitAck},
        {"T1 in DisconnectRequest: DISC again", DisconnectRequest, LinkEvent::T1Expiry, false, {0x43, true, true},
         DisconnectRequest},
        {"LocalBusyOff in RejSentBothBusy: RR with P", RejSentBothBusy, LinkEvent::LocalBusyOff, false,
         {0x01, true, true}, RejSentRemoteBusy},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LinkBlock& l = LinkIn(c.state);
        l.vr = 6;
        if (c.dama) l.linkFlags |= LinkFlag::Dama;
        Local(c.event);
        std::vector<Sent> out = Transmitted();
        if (c.answer.control == kNothing.control) {
            EXPECT_TRUE(out.empty());
        } else {
            ASSERT_EQ(out.size(), 1u);
            EXPECT_EQ(out[0].dest, "PEER");
            EXPECT_EQ(out[0].source, "MYCALL");
            uint8_t nr = (out[0].control & 0x03) == 0x01 ? 6 << 5 : 0;
            EXPECT_EQ(out[0].control, c.answer.control | nr);
            EXPECT_EQ(out[0].command, c.answer.command);
            EXPECT_EQ(out[0].pollFinal, c.answer.pollFinal);
            EXPECT_EQ(l.lastNr, (out[0].control & 0x03) == 0x01 ? 6 : 0);
        }
        EXPECT_EQ(l.state, c.next);
    }
}

TEST_F(StateMachineTest, T1PollRepeatsShortInformationAndAsksWithRrOtherwise) {
    LinkBlock& l = LinkIn(InfoTransfer);
    ClientSends("hello");
    transmitService();
    ASSERT_EQ(Transmitted().size(), 1u);
    ASSERT_EQ(l.vs, 1);
    l.vr = 2;
    l.retryCount = 1;
    l.pendingAck = PendingAck::Rr;
    Local(LinkEvent::T1Expiry);
    std::vector<Sent> out = Transmitted();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].control, 2 << 5 | 0 << 1) << "I frame, N(R) 2, N(S) = V(A)";
    EXPECT_TRUE(out[0].command);
    EXPECT_TRUE(out[0].pollFinal);
    EXPECT_EQ(out[0].rest, Info("hello"));
    EXPECT_EQ(l.vs, 1) << "V(S) unchanged";
    EXPECT_EQ(l.state, WaitAck);
    EXPECT_EQ(l.pendingAck, 0);
    EXPECT_EQ(l.t3, 0);

    // From the third expiry of a run, and for long information: RR with P.
    l.state = InfoTransfer;
    l.retryCount = 3;
    Local(LinkEvent::T1Expiry);
    out = Transmitted();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].control, 2 << 5 | 0x01);
    EXPECT_TRUE(out[0].pollFinal);

    l.state = InfoTransfer;
    l.retryCount = 1;
    settings.iPollLength = 5;
    Local(LinkEvent::T1Expiry);
    out = Transmitted();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].control, 2 << 5 | 0x01) << "5 bytes are not shorter than iPollLength 5";
}

// T3 polls an idle link, the poll goes unanswered, and the client gives new
// information meanwhile. T1's poll must not carry that information under
// N(S) = V(A): it would go out a second time as new once the peer answers.
TEST_F(StateMachineTest, T1PollWithNothingOutstandingSendsNoInformation) {
    LinkBlock& l = LinkIn(InfoTransfer);
    Local(LinkEvent::T3Expiry);
    std::vector<Sent> out = Transmitted();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].bytes, Encode(Frame{"PEER", "MYCALL", {}, Role::Command, 0x11}));
    ASSERT_EQ(l.state, WaitAck);
    ClientSends("new");
    transmitService();
    EXPECT_TRUE(Transmitted().empty()) << "no new frames while a poll waits";

    l.retryCount = 1;
    Local(LinkEvent::T1Expiry);
    out = Transmitted();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].bytes, Encode(Frame{"PEER", "MYCALL", {}, Role::Command, 0x11})) << "RR with P again";

    Receive(Frame{"MYCALL", "PEER", {}, Role::Response, 0x11});  // RR N(R) 0, F
    transmitService();
    out = Transmitted();
    Bytes info = Info("new");
    Bytes frame = Encode(Frame{"PEER", "MYCALL", {}, Role::Command, 0x00, info});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].bytes, frame) << "the information once, N(S) 0";
    Receive(Frame{"MYCALL", "PEER", {}, Role::Response, 0x21});  // RR N(R) 1
    EXPECT_EQ(l.txCount, 0);
    EXPECT_EQ(l.va, 1);
    EXPECT_EQ(l.vs, 1);
    transmitService();
    EXPECT_TRUE(Transmitted().empty());
}

TEST_F(StateMachineTest, ALinkWaitingForAPollAnswerNeverLosesT1) {
    // An I frame sent as a response with F stops T1 (a final response) but
    // leaves the link in WaitAck, where T3 does nothing: T1 must run on, or
    // the link would wait for good with its information unsent.
    for (bool inSequence : {true, false}) {
        SCOPED_TRACE(inSequence);
        LinkBlock& l = LinkIn(WaitAck);
        ClientSends("waiting");
        l.t1Reload = 700;
        l.t1 = 300;
        Receive(Frame{"MYCALL", "PEER", {}, Role::Response, static_cast<uint8_t>(inSequence ? 0x10 : 0x14),
                      Info("x")});
        (void)Transmitted();
        ASSERT_EQ(l.state, WaitAck);
        EXPECT_EQ(l.t1, 700u);
        EXPECT_EQ(l.t3, 0);
        EXPECT_EQ(l.rttCount, 0) << "still a final response: no round-trip sample";
    }
}

// --- connect and disconnect --------------------------------------------------------

TEST_F(StateMachineTest, ConnectSendsSabmAndTheUaCompletesIt) {
    currentLink = &Channel(2);
    Channel(2).peerCall = Call("PEER-1");
    Channel(2).path = Path({"DIGI"});
    txVersion2 = 0;  // whatever the last frame left there
    connectLink();
    std::vector<Sent> out = Transmitted();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].dest, "PEER-1");
    EXPECT_EQ(out[0].via, std::vector<std::string>{"DIGI"});
    EXPECT_EQ(out[0].control, 0x2F);
    EXPECT_TRUE(out[0].command);
    EXPECT_TRUE(out[0].pollFinal);
    EXPECT_TRUE(out[0].version2);
    EXPECT_EQ(Channel(2).state, LinkSetup);
    EXPECT_EQ(linksInUse, 1);
    EXPECT_EQ(Channel(2).t1Reload, 2000u) << "two hops of FRACK 500, twice";

    // A second connect while setting up counts the link only once.
    connectLink();
    (void)Transmitted();
    EXPECT_EQ(linksInUse, 1);

    Receive(Frame{"MYCALL", "PEER-1", {"DIGI*"}, Role::Response, kUaF});
    EXPECT_EQ(Channel(2).state, InfoTransfer);
    EXPECT_EQ(StatusTexts(), std::vector<std::string>{"(2) CONNECTED to PEER-1 via DIGI"});
}

TEST_F(StateMachineTest, UnderDamaSabmAndDiscCarryNoPoll) {
    damaMode = 1;
    damaHoldSeconds = 255;
    currentLink = &Channel(1);
    Channel(1).peerCall = Call("PEER");
    connectLink();
    damaPollFlag = 1;  // the master's poll lets the frame out
    transmitService();
    std::vector<Sent> out = Transmitted();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].control, 0x2F);
    EXPECT_FALSE(out[0].pollFinal);
}

TEST_F(StateMachineTest, DisconnectWhileSettingUpOrDisconnectingEndsAtOnce) {
    currentLink = &Channel(1);
    Channel(1).peerCall = Call("PEER");
    connectLink();
    (void)Transmitted();
    disconnectLink();
    std::vector<Sent> out = Transmitted();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].control, 0x43);
    EXPECT_EQ(Channel(1).state, Disconnected);
    EXPECT_EQ(linksInUse, 0);
    EXPECT_EQ(StatusTexts(), std::vector<std::string>{"(1) DISCONNECTED fm PEER"});

    LinkIn(DisconnectRequest);
    disconnectLink();
    EXPECT_TRUE(Transmitted().empty());
    EXPECT_EQ(Channel(1).state, Disconnected);
    EXPECT_EQ(linksInUse, 0);
    EXPECT_EQ(StatusTexts(), std::vector<std::string>{"(1) DISCONNECTED fm PEER"});
}

TEST_F(StateMachineTest, DisconnectWaitsForOutstandingInformationUnlessAskedTwice) {
    for (int requests : {1, 2}) {
        SCOPED_TRACE(requests);
        LinkBlock& l = LinkIn(InfoTransfer);
        l.maxFrame = 3;
        ClientSends("one");
        ClientSends("two");
        ClientSends("three");
        transmitService();
        ASSERT_EQ(Transmitted().size(), 3u);
        ASSERT_EQ(l.vs, 3);
        Receive(Frame{"MYCALL", "PEER", {}, Role::Command, 0x00, Info("late")});

        disconnectLink();
        EXPECT_TRUE(l.linkFlags & LinkFlag::Quit);
        EXPECT_EQ(l.rxCount, 0) << "what arrives from now on is not wanted";
        linkService();
        std::vector<Sent> out = Transmitted();
        if (requests == 2) {
            disconnectLink();
            out = Transmitted();
            ASSERT_EQ(out.size(), 1u);
            EXPECT_EQ(out[0].control, 0x43) << "the second request sends DISC at once";
            EXPECT_EQ(l.state, DisconnectRequest);
            continue;
        }
        for (const Sent& s : out) EXPECT_NE(s.control, 0x43) << "no DISC while three frames are outstanding";
        EXPECT_EQ(l.state, InfoTransfer);

        // The peer acknowledges all three: txQueue is empty, DISC goes out.
        Receive(Frame{"MYCALL", "PEER", {}, Role::Response, 3 << 5 | 0x01});
        EXPECT_EQ(l.txCount, 0);
        linkService();
        out = Transmitted();
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].control, 0x43);
        EXPECT_TRUE(out[0].command);
        EXPECT_TRUE(out[0].pollFinal);
        EXPECT_EQ(l.state, DisconnectRequest);
        EXPECT_FALSE(l.linkFlags & LinkFlag::Quit);

        Receive(Frame{"MYCALL", "PEER", {}, Role::Response, kUaF});
        EXPECT_EQ(l.state, Disconnected);
        EXPECT_EQ(StatusTexts(), std::vector<std::string>{"(1) DISCONNECTED fm PEER"});
        EXPECT_EQ(linksInUse, 0);
    }
}

TEST_F(StateMachineTest, UnderDamaTheOnlyLinkWaitsForTheMastersPollAndAnswersDm) {
    LinkBlock& l = LinkIn(InfoTransfer);
    damaMode = 1;
    damaHoldSeconds = 255;
    l.linkFlags |= LinkFlag::Dama;
    linkService();  // counts the DAMA link
    ASSERT_EQ(damaLinkCount, 1);
    disconnectLink();
    linkService();
    EXPECT_EQ(l.state, DisconnectRequest);
    EXPECT_TRUE(ListEmpty(&kissTxQueue)) << "no DISC of our own";
    EXPECT_TRUE(Transmitted().empty());
    EXPECT_TRUE(StatusTexts().empty());

    // The master polls the link: DM, and the link has ended.
    Receive(Frame{"MYCALL", "PEER", {}, Role::Command, 0x11, {}, true});
    std::vector<Sent> out = Transmitted();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].control, 0x0F);
    EXPECT_FALSE(out[0].command);
    EXPECT_TRUE(out[0].pollFinal);
    EXPECT_EQ(l.state, Disconnected);
    EXPECT_EQ(linksInUse, 0);
    EXPECT_EQ(StatusTexts(), std::vector<std::string>{"(1) DISCONNECTED fm PEER"});
}

TEST_F(StateMachineTest, UnderDamaWithOtherLinksTheDisconnectWaitsOrSendsDisc) {
    // Two links in use, the one to end the only DAMA link: nothing yet, the
    // quit request stays for the next pass.
    LinkBlock& l = LinkIn(InfoTransfer);
    Connect("OTHER");
    ASSERT_EQ(linksInUse, 2);
    damaMode = 1;
    damaHoldSeconds = 255;
    l.linkFlags |= LinkFlag::Dama;
    damaLinkCount = 1;
    currentLink = &l;
    beginDisconnect();
    EXPECT_EQ(l.state, InfoTransfer);
    EXPECT_TRUE(ListEmpty(&kissTxQueue));

    // Both served by the master: DISC (without P, under DAMA).
    damaLinkCount = 2;
    currentLink = &l;
    beginDisconnect();
    EXPECT_EQ(l.state, DisconnectRequest);
    ASSERT_FALSE(ListEmpty(&kissTxQueue));
    damaPollFlag = 1;
    transmitService();
    std::vector<Sent> out = Transmitted();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].control, 0x43);
    EXPECT_FALSE(out[0].pollFinal);
}

// --- the client's C and D ----------------------------------------------------------

TEST_F(StateMachineTest, TheClientConnectsAndDisconnectsAChannel) {
    fake.FeedPipe("\x1bJHOST1\r");
    for (int i = 0; i < 100 && !fake.pipeRx.empty(); ++i) ServiceTick();
    ASSERT_EQ(hostMode, 1);
    auto command = [](uint8_t channel, const std::string& text) {
        std::string frame;
        frame += static_cast<char>(channel);
        frame += '\x01';
        frame += static_cast<char>(text.size() - 1);
        fake.FeedPipe(frame + text);
        for (int i = 0; i < 100 && !fake.pipeRx.empty(); ++i) ServiceTick();
        return fake.TakePipeTx();
    };
    fake.TakePipeTx();
    EXPECT_EQ(command(1, "C PEER"), std::string("\x01\x00", 2));
    std::vector<Sent> out = Transmitted();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].control, 0x2F);
    Receive(Frame{"MYCALL", "PEER", {}, Role::Response, kUaF});
    EXPECT_EQ(Channel(1).state, InfoTransfer);

    EXPECT_EQ(command(1, "D"), std::string("\x01\x00", 2));
    for (int i = 0; i < 3; ++i) ServiceTick();
    out = Transmitted();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].control, 0x43);
    EXPECT_EQ(Channel(1).state, DisconnectRequest);
    Receive(Frame{"MYCALL", "PEER", {}, Role::Response, kUaF});
    EXPECT_EQ(Channel(1).state, Disconnected);
    EXPECT_EQ(linksInUse, 0);
}

// --- commands the program does not take, on a free channel ---------------------------

TEST_F(StateMachineTest, UnhandledCommandsWithPollOnAFreeChannelGetDm) {
    v22Options.allowed = 0;  // AX.25 2.2 off: SABME is one of them
    Channel(2).ownCall = Call("MYCALL-2");
    struct Case {
        const char* what;
        const char* dest;
        Role role;
        uint8_t control;
        Bytes rest;
        bool dm;
    } cases[] = {
        {"SABME with P to our callsign", "MYCALL", Role::Command, kSabmeP, {}, true},
        {"SABME with P to a channel's callsign", "MYCALL-2", Role::Command, kSabmeP, {}, true},
        {"XID with P and information", "MYCALL", Role::Command, 0xBF, {0x82, 0x80, 0x00, 0x00}, true},
        {"SABM with P and an information field", "MYCALL", Role::Command, kSabmP, {0x01}, true},
        {"SABME without P", "MYCALL", Role::Command, 0x6F, {}, false},
        {"SABME as a version-1 frame", "MYCALL", Role::Version1, kSabmeP, {}, false},
        {"a response with F", "MYCALL", Role::Response, kSabmeP, {}, false},
        {"SABME with P to another station", "OTHER", Role::Command, kSabmeP, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Receive(Frame{c.dest, "NEW22", {"DIGI*"}, c.role, c.control, c.rest});
        std::vector<Sent> out = Transmitted();
        if (c.dm) {
            ASSERT_EQ(out.size(), 1u);
            EXPECT_EQ(out[0].dest, "NEW22");
            EXPECT_EQ(out[0].source, c.dest);
            EXPECT_EQ(out[0].via, std::vector<std::string>{"DIGI"});
            EXPECT_EQ(out[0].control, 0x0F);
            EXPECT_FALSE(out[0].command);
            EXPECT_TRUE(out[0].pollFinal);
        } else {
            EXPECT_TRUE(out.empty());
        }
        EXPECT_EQ(linksInUse, 0);
        EXPECT_TRUE(StatusTexts().empty());
    }
    // The caller falls back to SABM and is connected.
    Receive(Frame{"MYCALL", "NEW22", {"DIGI*"}, Role::Command, kSabmP});
    std::vector<Sent> out = Transmitted();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].control, 0x63);
    EXPECT_EQ(Channel(1).state, InfoTransfer);
}

TEST_F(StateMachineTest, WithV22OffSabmeOnAnEstablishedLinkIsAFrameReject) {
    v22Options.allowed = 0;
    LinkIn(InfoTransfer);
    Receive(Frame{"MYCALL", "PEER", {}, Role::Command, kSabmeP});
    std::vector<Sent> out = Transmitted();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].control, 0x87);
    EXPECT_EQ(out[0].rest, (Bytes{0x7F, 0x00, 0x01}));
    EXPECT_EQ(Channel(1).state, FrameReject);
}

}  // namespace
}  // namespace ax25_test
