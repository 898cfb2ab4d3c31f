// Selective reject on a link numbered modulo 128 whose XID exchange agreed
// it: the frames held after a gap, the SREJ for each missing one, the
// delivery once the gap is filled; the one frame an SREJ from the peer
// makes us send again, and what its N(R) acknowledges; T1 when a resend is
// lost; a pool that runs low. Frames go in as bytes, what the station
// answers is read back from the TNC line.
#include "ax25/selective_reject.h"

#include <gtest/gtest.h>

#include <algorithm>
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

constexpr size_t kControlAt = 14;  // no digipeaters: two addresses, then control
constexpr uint8_t kRr = 0x01, kRej = 0x09, kSrej = 0x0D;

// An SREJ whose information field names further frames, one byte each as given.
Frame MultiSrej(int nr, bool pf, const Bytes& named) {
    Frame f = SFrame(kSrej, nr, Role::Response, pf);
    f.rest.insert(f.rest.end(), named.begin(), named.end());
    return f;
}

// A frame the station sent, read with the two-byte control field.
struct Out {
    uint8_t type;  // first control byte: the S type, or N(S) x 2 of an I frame
    int nr;
    bool pf, command;
    std::string text;  // an I frame's information
    std::vector<int> also;  // the further frames an SREJ names (its information field / 2)
    bool operator==(const Out&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Out& o) {
    os << "{" << int(o.type) << " nr " << o.nr << (o.pf ? " P/F" : "") << (o.command ? " cmd" : " rsp")
       << (o.text.empty() ? "" : " " + o.text);
    for (int n : o.also) os << " +" << n;
    return os << "}";
}
Out Srej(int nr, bool f = false, std::vector<int> also = {}) { return {kSrej, nr, f, false, "", also}; }
Out Rr(int nr, bool f = false) { return {kRr, nr, f, false, "", {}}; }
Out I(int ns, int nr, const std::string& text, bool p = false) {
    return {static_cast<uint8_t>(ns << 1), nr, p, true, text, {}};
}

class SelectiveRejectTest : public LinkLayerTest {
protected:
    void Configure() override { settings.maxFrame = 7; }

    // Channel 1 connected by PEER's SABME; the peer's XID offers `srej`,
    // and SREJs naming several frames with `multi`, I fields up to `iField`.
    LinkBlock& Link(bool srej = true, bool multi = false, uint32_t iField = 256) {
        DrainEverything();
        Receive(Frame{"MYCALL", "PEER", {}, Role::Command, 0x7F});
        ax25::XidParameters theirs;
        theirs.hasFunctions = true;
        theirs.rej = true;
        theirs.srej = srej;
        theirs.multiSrej = multi;
        theirs.modulo128 = true;
        theirs.hasIFieldLength = true;
        theirs.iFieldLength = iField;
        theirs.hasWindow = true;
        theirs.window = 32;
        uint8_t info[ax25::kXidMaxLength];
        size_t n = ax25::encodeXid(theirs, info, sizeof info);
        Receive(Frame{"MYCALL", "PEER", {}, Role::Command, 0xBF, Bytes(info, info + n)});
        std::vector<Sent> out = Transmitted();
        EXPECT_EQ(out.size(), 2u) << "UA and the XID response";
        (void)StatusTexts();
        FreeQueue(&monitorQueue);
        currentLink = &Channel(1);
        return Channel(1);
    }

    std::vector<Out> Sent128() {
        std::vector<Out> out;
        for (const Sent& s : Transmitted()) {
            EXPECT_GE(s.bytes.size(), kControlAt + 2);
            if (s.bytes.size() < kControlAt + 2) continue;
            Out o{s.bytes[kControlAt], s.bytes[kControlAt + 1] >> 1, (s.bytes[kControlAt + 1] & 1) != 0,
                  s.command, "", {}};
            if ((o.type & 1) == 0) o.text.assign(s.bytes.begin() + kControlAt + 3, s.bytes.end());
            if ((o.type & 1) == 1) {
                for (size_t i = kControlAt + 2; i < s.bytes.size(); ++i) {
                    EXPECT_EQ(s.bytes[i] & 1, 0) << "bit 0 of a named frame is clear";
                    o.also.push_back(s.bytes[i] >> 1);
                }
            }
            out.push_back(o);
        }
        return out;
    }

    // The delayed answer, sent now as T2 would.
    std::vector<Out> AnswerAfterT2() {
        currentLink = &Channel(1);
        if (Channel(1).pendingAck != PendingAck::None) sendDelayedResponse(false);
        return Sent128();
    }

    void FromPeer(const std::vector<int>& ns) {
        for (int n : ns) Receive(IFrame(0, n, "f" + std::to_string(n)));
    }
    std::vector<std::string> Texts(const std::vector<int>& ns) {
        std::vector<std::string> t;
        for (int n : ns) t.push_back("f" + std::to_string(n));
        return t;
    }

    void ClientSends(int count) {
        currentLink = &Channel(1);
        for (int i = 0; i < count; ++i) QueueClientText("m" + std::to_string(i));
        transmitService();
    }
};

// --- receiving --------------------------------------------------------------------

TEST_F(SelectiveRejectTest, AGapIsAskedForOnceAndTheHeldFramesFollowItInOrderOnce) {
    LinkBlock& l = Link();
    EXPECT_EQ(l.srej.agreed, 1);
    FromPeer({0, 1});
    EXPECT_TRUE(Sent128().empty()) << "the RR waits for T2";
    FromPeer({3});
    EXPECT_EQ(Sent128(), std::vector<Out>{Srej(2)}) << "at once, F clear";
    FromPeer({4, 5, 4});  // and a copy of a held frame
    EXPECT_TRUE(Sent128().empty()) << "asked for once";
    EXPECT_EQ(ReceivedOn(1), Texts({0, 1}));
    EXPECT_EQ(l.vr, 2);
    EXPECT_EQ(AnswerAfterT2(), std::vector<Out>{Rr(2)}) << "the frames before the gap are acknowledged";

    FromPeer({2});
    EXPECT_EQ(ReceivedOn(1), Texts({0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(l.vr, 6);
    EXPECT_EQ(l.srej.heldCount, 0);
    EXPECT_EQ(AnswerAfterT2(), std::vector<Out>{Rr(6)});

    // The peer went back N all the same: its repeats are old now.
    FromPeer({3, 4, 5});
    EXPECT_EQ(ReceivedOn(1), Texts({0, 1, 2, 3, 4, 5}));
    EXPECT_TRUE(AnswerAfterT2().empty());
    FromPeer({6});
    EXPECT_EQ(ReceivedOn(1).back(), "f6");
    EXPECT_TRUE(linkInvariantsHold());
}

TEST_F(SelectiveRejectTest, EveryMissingFrameIsAskedForAndEachFillingReleasesWhatFollowsIt) {
    LinkBlock& l = Link();
    FromPeer({0, 2});
    EXPECT_EQ(Sent128(), std::vector<Out>{Srej(1)});
    FromPeer({6});
    EXPECT_EQ(Sent128(), (std::vector<Out>{Srej(3), Srej(4), Srej(5)}));
    FromPeer({7});
    EXPECT_TRUE(Sent128().empty());

    // A later gap filled first: still held. The SREJs for 1 and 3 went
    // before the one for 4, so they or their resends were lost.
    FromPeer({4});
    EXPECT_EQ(ReceivedOn(1), Texts({0}));
    EXPECT_EQ(Sent128(), (std::vector<Out>{Srej(1), Srej(3)})) << "asked for again";
    FromPeer({1});
    EXPECT_EQ(ReceivedOn(1), Texts({0, 1, 2}));
    EXPECT_EQ(l.vr, 3);
    EXPECT_EQ(Sent128(), std::vector<Out>{Srej(5)}) << "asked for before 1 was asked again";
    FromPeer({3});
    EXPECT_TRUE(Sent128().empty());
    EXPECT_EQ(ReceivedOn(1), Texts({0, 1, 2, 3, 4}));
    FromPeer({5});
    EXPECT_EQ(ReceivedOn(1), Texts({0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(l.vr, 8);
    EXPECT_TRUE(Sent128().empty()) << "no SREJ is repeated";
    EXPECT_EQ(AnswerAfterT2(), std::vector<Out>{Rr(8)});
}

// The numbers wrap at 128: a gap across 127/0 is held and released like any.
TEST_F(SelectiveRejectTest, AGapAcrossTheWrapOfTheNumbers) {
    LinkBlock& l = Link();
    l.vr = l.lastNr = 126;
    FromPeer({126, 0, 1});
    EXPECT_EQ(Sent128(), std::vector<Out>{Srej(127)});
    FromPeer({127});
    EXPECT_EQ(ReceivedOn(1), Texts({126, 127, 0, 1}));
    EXPECT_EQ(l.vr, 2);
}

// A poll while frames are held (the peer's T1 ran out: an SREJ or its
// answer may be lost) is answered with SREJ and F for V(R), and every
// other missing frame is asked for again. A peer that goes back N all the
// same gets nothing delivered twice.
TEST_F(SelectiveRejectTest, APollWhileFramesAreHeldAsksForEveryMissingFrameAgain) {
    LinkBlock& l = Link();
    FromPeer({0, 2, 4});
    EXPECT_EQ(Sent128(), (std::vector<Out>{Srej(1), Srej(3)}));
    Receive(IFrame(0, 5, "f5", true));
    EXPECT_EQ(Sent128(), (std::vector<Out>{Srej(1, true), Srej(3)}));
    Receive(SFrame(kRr, 0, Role::Command, true));
    EXPECT_EQ(Sent128(), (std::vector<Out>{Srej(1, true), Srej(3)}));
    EXPECT_EQ(l.pendingAck, PendingAck::None) << "the SREJ with F acknowledges frame 0";
    FromPeer({1, 2, 3, 4, 5});
    EXPECT_EQ(ReceivedOn(1), Texts({0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(l.vr, 6);
    // Nothing held: a poll gets its RR.
    Receive(SFrame(kRr, 0, Role::Command, true));
    EXPECT_EQ(Sent128(), std::vector<Out>{Rr(6, true)});
}

// An I frame with P beyond a new gap: its answer, SREJ with F, names every
// missing frame, the new ones too, so no SREJ without F goes before it
// naming them a second time (the peer would resend them twice, or the
// answer would cost a frame of air for nothing).
TEST_F(SelectiveRejectTest, AnIPollBeyondANewGapNamesEachMissingFrameOnce) {
    struct Case {
        const char* what;
        bool multi;
        std::vector<Out> asked;  // after frames 0 and 2
        std::vector<Out> answer; // to frame 6 with P
    } cases[] = {
        {"single SREJ", false, {Srej(1)}, {Srej(1, true), Srej(3), Srej(4), Srej(5)}},
        {"multi-SREJ", true, {Srej(1)}, {Srej(1, true, {3, 4, 5})}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LinkBlock& l = Link(true, c.multi);
        FromPeer({0, 2});
        EXPECT_EQ(Sent128(), c.asked);
        Receive(IFrame(0, 6, "f6", true));
        EXPECT_EQ(Sent128(), c.answer);
        EXPECT_EQ(l.srej.heldCount, 2);
        FromPeer({1, 3, 4, 5});
        EXPECT_EQ(ReceivedOn(1), Texts({0, 1, 2, 3, 4, 5, 6}));
        EXPECT_TRUE(Sent128().empty()) << "nothing asked twice";
    }
}

// The peer resends what our SREJs name in the order they reach it, each
// SREJ's frames in the order of their N(S). A frame asked for that comes
// shows every frame named before it and still missing lost on the way (or
// its SREJ lost): those are asked for again at once, not after the peer's
// T1 and poll. Frames named after it are not: they may still be coming.
TEST_F(SelectiveRejectTest, AResendThatComesShowsTheOnesNamedBeforeItLost) {
    struct Case {
        const char* what;
        bool multi;
        std::vector<int> from;     // first the frames that arrive
        std::vector<Out> asked;    // what that asks for
        std::vector<int> resends;  // then the resends that arrive
        std::vector<Out> again;    // asked for again
    } cases[] = {
        {"two SREJs, the first one's frame lost", false, {0, 2, 4}, {Srej(1), Srej(3)}, {3}, {Srej(1)}},
        {"one SREJ naming three, the middle one lost", true, {0, 4}, {Srej(1, false, {2, 3})}, {1, 3},
         {Srej(2)}},
        {"and a new gap behind: one SREJ for both", true, {0, 4}, {Srej(1, false, {2, 3})}, {3, 6},
         {Srej(1, false, {2}), Srej(5)}},
        {"the frame named first came: nothing more", false, {0, 2, 4}, {Srej(1), Srej(3)}, {1}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LinkBlock& l = Link(true, c.multi);
        FromPeer(c.from);
        EXPECT_EQ(Sent128(), c.asked);
        FromPeer(c.resends);
        EXPECT_EQ(Sent128(), c.again);
        // Each frame asked for again is asked once: the rest of the resends
        // show nothing new.
        std::vector<int> all;
        for (int n = 0; n <= std::max(c.from.back(), c.resends.back()); ++n) all.push_back(n);
        FromPeer(all);
        EXPECT_EQ(ReceivedOn(1), Texts(all)) << "each once, in order";
        EXPECT_EQ(l.srej.heldCount, 0);
        EXPECT_TRUE(Sent128().empty());
    }
}

// Frames held beyond a gap use the peer's window as much as frames taken
// in sequence. Once the peer has sent all its window allows it can send
// nothing new before it hears from us: the acknowledgement goes at once,
// behind the SREJs of the burst, not T2 later (alone, after the burst, or
// between SREJs, which would let new frames overtake the resends).
TEST_F(SelectiveRejectTest, OnceThePeersWindowIsUsedTheAcknowledgementGoesAtOnce) {
    ASSERT_EQ(v22Options.window, 32);
    auto range = [](int from, int to) {
        std::vector<int> v;
        for (int n = from; n <= to; ++n) v.push_back(n);
        return v;
    };
    {
        SCOPED_TRACE("the last frame the window allows is held");
        Link();
        FromPeer(range(0, 4));
        FromPeer(range(6, 30));
        EXPECT_EQ(Sent128(), std::vector<Out>{Srej(5)});
        FromPeer({31});
        EXPECT_EQ(Sent128(), std::vector<Out>{Rr(5)});
    }
    {
        SCOPED_TRACE("a resend fills the first gap, frames beyond the second are held");
        LinkBlock& l = Link();
        FromPeer(range(1, 9));
        FromPeer(range(11, 31));
        EXPECT_EQ(Sent128(), (std::vector<Out>{Srej(0), Srej(10)}));
        FromPeer({0});
        EXPECT_EQ(l.vr, 10);
        EXPECT_TRUE(responseDueNow(l)) << "T2 does not wait";
        EXPECT_EQ(AnswerAfterT2(), std::vector<Out>{Rr(10)});
    }
    {
        // The peer has not heard that RR yet: the window it used still
        // starts at 0, and the next resend of the same burst answers too.
        SCOPED_TRACE("two resends in a row at the end of a burst");
        LinkBlock& l = Link();
        FromPeer(range(2, 31));
        EXPECT_EQ(Sent128(), (std::vector<Out>{Srej(0), Srej(1)}));
        FromPeer({0});
        EXPECT_EQ(AnswerAfterT2(), std::vector<Out>{Rr(1)});
        FromPeer({1});
        EXPECT_TRUE(responseDueNow(l)) << "T2 does not wait";
        EXPECT_EQ(AnswerAfterT2(), std::vector<Out>{Rr(32)});
        // The next burst shows the peer heard: its window starts at 32.
        FromPeer(range(32, 40));
        EXPECT_FALSE(responseDueNow(l)) << "T2 waits for the rest of the burst";
    }
}

// A resend that fills the last gap ends the peer's answer to our SREJs;
// behind it the peer can only send what its window still has room for,
// one frame an air time. The acknowledgement waits for that, not the
// whole T2 (1.5 s), which would cost the peer a turn of the channel.
TEST_F(SelectiveRejectTest, AfterTheLastGapIsFilledTheAnswerWaitsOnlyForWhatTheWindowStillAllows) {
    v22Options.window = 10;
    LinkBlock& l = Link();
    auto peerSends = [&](int ns) {
        Receive(IFrame(0, ns, std::string(250, 'x')));
        runTimers(25);  // 9600 bit/s: a frame of 270 bytes every 0.25 s
    };
    // A first burst, all in sequence: the station sees how far apart the
    // peer's frames come, and acknowledges it T2 after its last frame.
    for (int ns = 0; ns < 8; ++ns) peerSends(ns);
    runTimers(settings.t2Time);
    ASSERT_EQ(Sent128(), std::vector<Out>{Rr(8)});
    // The next burst, from 8 to what the window allows: 8 and 17 lost.
    for (int ns = 9; ns <= 16; ++ns) peerSends(ns);
    ASSERT_EQ(Sent128(), std::vector<Out>{Srej(8)});
    runTimers(500);
    ASSERT_TRUE(Sent128().empty()) << "nothing taken in sequence, nothing to acknowledge";
    // The resend: one more frame (17) may follow it.
    Receive(IFrame(0, 8, std::string(250, 'x')));
    EXPECT_EQ(l.vr, 17);
    runTimers(60);
    EXPECT_EQ(Sent128(), std::vector<Out>{Rr(17)}) << "two frames' time, not T2";
}

// An SREJ goes ahead of our I frames still waiting for the TNC, and they
// follow with the N(R) of the frame taken meanwhile (the second control
// byte), not the one they were built with.
TEST_F(SelectiveRejectTest, AnSrejGoesAheadOfQueuedIFramesWhichTakeTheNewNr) {
    Link();
    ClientSends(3);
    FromPeer({0, 2});
    EXPECT_EQ(Sent128(), (std::vector<Out>{Srej(1), I(0, 1, "m0"), I(1, 1, "m1"), I(2, 1, "m2")}));
}

// Where multi-SREJ is agreed, the frames found missing at once are asked
// for in one SREJ: the first in its control field, the others in its
// information field; a poll's answer names them all behind F. The peer's
// longest I field bounds what one SREJ names.
TEST_F(SelectiveRejectTest, WithMultiSrejAgreedOneSrejNamesTheFramesFoundMissingTogether) {
    struct Case {
        const char* what;
        uint32_t iField;
        std::vector<int> from;       // N(S) of the frames that arrive
        std::vector<Out> asked;      // at once
        std::vector<Out> pollAnswer; // to an RR poll after them
        std::vector<int> missing;
    } cases[] = {
        {"one gap of three", 256, {0, 4}, {Srej(1, false, {2, 3})}, {Srej(1, true, {2, 3})}, {1, 2, 3}},
        {"two gaps, found one after the other",
         256,
         {0, 2, 6},
         {Srej(1), Srej(3, false, {4, 5})},
         {Srej(1, true, {3, 4, 5})},
         {1, 3, 4, 5}},
        {"I fields of two bytes: three frames an SREJ",
         2,
         {0, 6},
         {Srej(1, false, {2, 3}), Srej(4, false, {5})},
         {Srej(1, true, {2, 3}), Srej(4, false, {5})},
         {1, 2, 3, 4, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LinkBlock& l = Link(true, true, c.iField);
        EXPECT_EQ(l.srej.multi, 1);
        FromPeer(c.from);
        EXPECT_EQ(Sent128(), c.asked);
        Receive(SFrame(kRr, 0, Role::Command, true));
        EXPECT_EQ(Sent128(), c.pollAnswer);
        FromPeer(c.missing);
        std::vector<int> all;
        for (int n = 0; n <= c.from.back(); ++n) all.push_back(n);
        EXPECT_EQ(ReceivedOn(1), Texts(all)) << "each once, in order";
        EXPECT_EQ(l.srej.heldCount, 0);
        EXPECT_TRUE(Sent128().empty()) << "nothing asked twice";
    }
}

// With 60 blocks or fewer a frame beyond the gap is not held, and what is
// held goes too: nothing is lost, as the peer has it all unacknowledged.
TEST_F(SelectiveRejectTest, APoolRunningLowLetsHeldFramesGoAndTheyComeAgain) {
    LinkBlock& l = Link();
    FromPeer({0, 2, 3});
    EXPECT_EQ(l.srej.heldCount, 2);
    (void)Sent128();
    ListHead hold;
    ListInit(&hold);
    while (freeCount > 60) ListAppend(&hold, AllocBlock());
    FromPeer({4});
    EXPECT_EQ(l.srej.heldCount, 0);
    int frameBlocks = BlocksFor(static_cast<int>(Encode(IFrame(0, 2, "f2")).size()));
    EXPECT_EQ(freeCount, 60 + 2 * frameBlocks) << "the held frames' blocks are back";
    FreeQueue(&hold);

    // The peer's T1: its poll, our answer, the window again from 1.
    Receive(SFrame(kRr, 0, Role::Command, true));
    EXPECT_EQ(Sent128(), std::vector<Out>{Rr(1, true)}) << "nothing held any more";
    FromPeer({1, 2, 3, 4});
    EXPECT_EQ(ReceivedOn(1), Texts({0, 1, 2, 3, 4}));

    // A link that ends while frames are held gives them back.
    FromPeer({6});
    EXPECT_EQ(l.srej.heldCount, 1);
    DrainEverything();
    EXPECT_EQ(freeCount, startFree);
}

// Without SREJ agreed, and modulo 8, a gap is answered with REJ as ever.
// Modulo 128 an SREJ from the peer is still answered (the answer to its
// XID may be what was lost); modulo 8 it is a protocol error.
TEST_F(SelectiveRejectTest, WithoutAgreementAGapGetsRejAndAnSrejIsRefusedModulo8) {
    LinkBlock& l = Link(false);
    EXPECT_EQ(l.srej.agreed, 0);
    FromPeer({0, 2});
    EXPECT_EQ(AnswerAfterT2(), (std::vector<Out>{{kRej, 1, false, false, "", {}}})) << "REJ after T2";
    EXPECT_EQ(ReceivedOn(1), Texts({0}));
    EXPECT_EQ(l.srej.heldCount, 0);
    ClientSends(3);
    (void)Sent128();
    Receive(SFrame(kSrej, 1));
    EXPECT_EQ(Sent128(), std::vector<Out>{I(1, 1, "m1")});
    EXPECT_NE(l.state, FrameReject);

    DrainEverything();
    Connect("PEER");
    Receive(Frame{"MYCALL", "PEER", {}, Role::Command, 0x00, Info("a")});
    Receive(Frame{"MYCALL", "PEER", {}, Role::Command, 0x04, Info("c")});
    currentLink = &Channel(1);
    sendDelayedResponse(false);
    std::vector<Sent> out = Transmitted();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].control, 1 << 5 | kRej);
    Receive(Frame{"MYCALL", "PEER", {}, Role::Response, 0x20 | kSrej});
    EXPECT_EQ(Channel(1).state, FrameReject);
}

// --- sending ----------------------------------------------------------------------

TEST_F(SelectiveRejectTest, AnSrejResendsTheOneFrameAndItsNrAcknowledgesOnlyWithPf) {
    struct Case {
        const char* what;
        Role role;
        bool pf;
        bool pollOut;          // our poll waits for its answer
        int vaAfter;
        std::vector<Out> sent;  // in answer
        uint8_t stateAfter;
        bool resentBefore = false;  // an SREJ without F for the frame came first
    } cases[] = {
        {"F clear: nothing acknowledged", Role::Response, false, false, 0, {I(2, 0, "m2")}, InfoTransfer},
        {"F set, answering our poll", Role::Response, true, true, 2, {I(2, 0, "m2")}, InfoTransfer},
        {"a command with P", Role::Command, true, false, 2, {Rr(0, true), I(2, 0, "m2")}, InfoTransfer},
        // The peer sent the same SREJ before our poll reached it, and we
        // resent the frame behind the poll: the answer could not know.
        {"F set, the frame already resent since our poll", Role::Response, true, true, 2, {}, InfoTransfer,
         true},
        {"F clear, the frame already resent: asked again", Role::Response, false, true, 0, {I(2, 0, "m2")},
         WaitAck, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LinkBlock& l = Link();
        ClientSends(5);
        ASSERT_EQ(Sent128().size(), 5u);
        if (c.pollOut) l.state = WaitAck;
        if (c.resentBefore) {
            Receive(SFrame(kSrej, 2));
            ASSERT_EQ(Sent128(), std::vector<Out>{I(2, 0, "m2")});
        }
        Receive(SFrame(kSrej, 2, c.role, c.pf));
        EXPECT_EQ(Sent128(), c.sent);
        EXPECT_EQ(l.va, c.vaAfter);
        EXPECT_EQ(l.vs, 5) << "the frames after it stand";
        EXPECT_EQ(l.state, c.stateAfter);
        EXPECT_EQ(l.txCount, 5 - c.vaAfter);
        transmitService();
        EXPECT_TRUE(Sent128().empty()) << "nothing else goes again";
    }
}

// An SREJ whose information field names further frames (or spans of them)
// resends N(R) and each of them once, in the order of N(S), those
// outstanding only; it is taken whether or not our XID exchange agreed
// multi-SREJ.
TEST_F(SelectiveRejectTest, AMultiSrejResendsExactlyTheFramesItNames) {
    struct Case {
        const char* what;
        bool agreed;
        int nr;
        bool f;
        Bytes named;
        int vaAfter;
        std::vector<Out> sent;
    } cases[] = {
        {"two frames", true, 1, false, {3 << 1}, 0, {I(1, 0, "m1"), I(3, 0, "m3")}},
        {"named out of order, one twice", true, 4, false, {2 << 1, 4 << 1, 2 << 1}, 0, {I(2, 0, "m2"), I(4, 0, "m4")}},
        {"F: what came before N(R) is acknowledged", true, 2, true, {0 << 1, 3 << 1}, 2,
         {I(2, 0, "m2"), I(3, 0, "m3")}},
        {"N(R) never sent, a named frame outstanding", true, 9, false, {2 << 1}, 0, {I(2, 0, "m2")}},
        {"nothing named outstanding", true, 9, false, {10 << 1, 127 << 1}, 0, {}},
        {"a span: two bytes with bit 0 set", true, 0, false, {2 << 1 | 1, 4 << 1 | 1}, 0,
         {I(0, 0, "m0"), I(2, 0, "m2"), I(3, 0, "m3"), I(4, 0, "m4")}},
        {"bit 0 without a partner", true, 1, false, {4 << 1 | 1}, 0, {I(1, 0, "m1"), I(4, 0, "m4")}},
        {"a span, then a single", true, 0, false, {1 << 1 | 1, 2 << 1 | 1, 4 << 1}, 0,
         {I(0, 0, "m0"), I(1, 0, "m1"), I(2, 0, "m2"), I(4, 0, "m4")}},
        {"not agreed", false, 0, false, {1 << 1}, 0, {I(0, 0, "m0"), I(1, 0, "m1")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LinkBlock& l = Link(true, c.agreed);
        ClientSends(5);
        ASSERT_EQ(Sent128().size(), 5u);
        Receive(MultiSrej(c.nr, c.f, c.named));
        EXPECT_EQ(Sent128(), c.sent);
        EXPECT_EQ(l.state, InfoTransfer);
        EXPECT_EQ(l.va, c.vaAfter);
        EXPECT_EQ(l.vs, 5) << "the frames not named stand";
        EXPECT_EQ(l.txCount, 5 - c.vaAfter);
        transmitService();
        EXPECT_TRUE(Sent128().empty()) << "nothing else goes again";
    }
}

TEST_F(SelectiveRejectTest, AnSrejForAFrameNotOutstandingResendsNothing) {
    LinkBlock& l = Link();
    ClientSends(5);
    (void)Sent128();
    Receive(SFrame(kRr, 3));
    Receive(SFrame(kSrej, 1));  // acknowledged since
    Receive(SFrame(kSrej, 9));  // never sent
    EXPECT_TRUE(Sent128().empty());
    EXPECT_EQ(l.state, InfoTransfer);
    EXPECT_EQ(l.va, 3);
}

// The resend is lost: T1 runs out, the poll's answer names the gap, and the
// window goes again from there; every frame is acknowledged once.
TEST_F(SelectiveRejectTest, ALostResendIsRecoveredByT1) {
    LinkBlock& l = Link();
    settings.iPollLength = 0;  // the poll is an RR
    ClientSends(5);
    (void)Sent128();
    Receive(SFrame(kRr, 2));
    Receive(SFrame(kSrej, 2));
    EXPECT_EQ(Sent128(), std::vector<Out>{I(2, 0, "m2")});
    ASSERT_NE(l.t1, 0u);
    for (int i = 0; i < 1000 && l.state != WaitAck; ++i) runTimers(10);
    EXPECT_EQ(Sent128(), (std::vector<Out>{{kRr, 0, true, true, "", {}}}));
    EXPECT_EQ(l.state, WaitAck);
    Receive(SFrame(kRr, 2, Role::Response, true));
    transmitService();
    EXPECT_EQ(Sent128(), (std::vector<Out>{I(2, 0, "m2"), I(3, 0, "m3"), I(4, 0, "m4")}));
    Receive(SFrame(kRr, 5));
    EXPECT_EQ(l.txCount, 0);
    EXPECT_EQ(l.va, 5);
    EXPECT_TRUE(linkInvariantsHold());
}

// The peer's SREJ and our T1's poll cross; the resend goes behind the poll
// and the poll's answer repeats the SREJ: nothing goes twice. The resend is
// lost all the same: T1 runs again, and the next poll's answer, which came
// after the frame, gets it resent.
TEST_F(SelectiveRejectTest, APollsAnswerRepeatingAnSrejAlreadyActedOnResendsOnlyAfterTheNextPoll) {
    LinkBlock& l = Link();
    settings.iPollLength = 0;  // the poll is an RR
    ClientSends(5);
    (void)Sent128();
    auto pollOnT1 = [&] {
        ASSERT_NE(l.t1, 0u) << "T1 watches the frames out";
        for (int i = 0; i < 1000 && l.state != WaitAck; ++i) runTimers(10);
        EXPECT_EQ(Sent128(), (std::vector<Out>{{kRr, 0, true, true, "", {}}}));
    };
    pollOnT1();
    Receive(SFrame(kSrej, 2));
    EXPECT_EQ(Sent128(), std::vector<Out>{I(2, 0, "m2")});
    Receive(SFrame(kSrej, 2, Role::Response, true));
    EXPECT_TRUE(Sent128().empty()) << "frame 2 is on its way";
    EXPECT_EQ(l.va, 2);
    EXPECT_EQ(l.state, InfoTransfer);

    pollOnT1();
    Receive(SFrame(kSrej, 2, Role::Response, true));
    EXPECT_EQ(Sent128(), std::vector<Out>{I(2, 0, "m2")}) << "lost again: resent";
    Receive(SFrame(kRr, 5));
    EXPECT_EQ(l.txCount, 0);
    EXPECT_TRUE(linkInvariantsHold());
}

}  // namespace
}  // namespace ax25_test
