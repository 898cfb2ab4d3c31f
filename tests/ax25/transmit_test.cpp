// Handing frames to the KISS transmitter, unproto frames, and the way back
// of sent frames to the monitor.
#include "ax25/transmit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ax25/round_trip.h"
#include "ax25/state_machine.h"
#include "tests/ax25/ax25_fixture.h"

namespace ax25_test {
namespace {

class TransmitTest : public LinkLayerTest {
protected:
    Message* SomeFrame() {
        Bytes b = Encode(Frame{"PEER", "MYCALL", {}, Role::Response, 0x0F});
        Message* m = MessageFromBytes(b.data(), b.size());
        m->flags = 2;  // as buildFrame marks a DM: nothing to start once sent
        m->link = nullptr;
        return m;
    }
    void HoldUntilFree(ListHead& hold, uint16_t target) {
        ListInit(&hold);
        while (freeCount > target) ListAppend(&hold, AllocBlock());
    }
};

TEST_F(TransmitTest, With32OrFewerFreeBlocksAFrameIsNeverSent) {
    Message* frame = SomeFrame();
    ListHead hold;
    HoldUntilFree(hold, 32);
    queueFrame(frame);
    EXPECT_TRUE(ListEmpty(&kissTxQueue));
    EXPECT_EQ(QueueLength(&sentQueue), 1);
    EXPECT_TRUE(TncBytes().empty());
    transmitService();
    EXPECT_TRUE(ListEmpty(&sentQueue));
    EXPECT_TRUE(ListEmpty(&monitorQueue)) << "not on the air, not in the monitor";
    FreeQueue(&hold);

    frame = SomeFrame();
    HoldUntilFree(hold, 33);
    queueFrame(frame);
    EXPECT_EQ(QueueLength(&kissTxQueue), 1);
    EXPECT_EQ(txPending, 1);
    FreeQueue(&hold);
    EXPECT_EQ(TncBytes().size(), 1u);
}

TEST_F(TransmitTest, SentFramesGoToTheMonitorOnlyWhileMoreThan128BlocksAreFree) {
    queueFrame(SomeFrame());
    ASSERT_EQ(TncBytes().size(), 1u);
    ASSERT_EQ(QueueLength(&sentQueue), 1);
    transmitService();
    EXPECT_EQ(QueueLength(&monitorQueue), 1);
    FreeQueue(&monitorQueue);

    queueFrame(SomeFrame());
    ASSERT_EQ(TncBytes().size(), 1u);
    ListHead hold;
    HoldUntilFree(hold, 128);
    transmitService();
    EXPECT_TRUE(ListEmpty(&sentQueue));
    EXPECT_TRUE(ListEmpty(&monitorQueue));
    FreeQueue(&hold);
    EXPECT_EQ(freeCount, startFree);
}

TEST_F(TransmitTest, UnderDamaFramesWaitForThePollOrTheEndOfDama) {
    damaMode = 1;
    damaHoldSeconds = 200;
    ++linksInUse;
    Channel(1).state = InfoTransfer;
    Channel(1).linkFlags = LinkFlag::Dama;
    queueFrame(SomeFrame());
    EXPECT_EQ(txDeferred, 1);
    EXPECT_TRUE(TncBytes().empty());
    transmitService();
    EXPECT_TRUE(TncBytes().empty()) << "no poll yet";

    damaPollFlag = 1;
    transmitService();
    EXPECT_EQ(damaPollFlag, 0) << "used up";
    EXPECT_EQ(txDeferred, 0);
    EXPECT_EQ(TncBytes().size(), 1u);

    // The master falls silent: DAMA ends, held frames go, DAMA bits go.
    queueFrame(SomeFrame());
    EXPECT_EQ(txDeferred, 1);
    damaHoldSeconds = 0;
    transmitService();
    EXPECT_EQ(damaMode, 0);
    EXPECT_EQ(Channel(1).linkFlags & LinkFlag::Dama, 0);
    EXPECT_EQ(TncBytes().size(), 1u);
}

TEST_F(TransmitTest, UnprotoFrameCarriesPidAndTheRestOfTheMessage) {
    const uint8_t text[] = {'x', 'h', 'e', 'l', 'l', 'o'};
    Message* m = MessageFromBytes(text, sizeof text);
    m->flags = 0xF0;
    (void)GetByte(m);  // the producer has read one byte already
    for (uint8_t uiPoll : {0, 1}) {
        settings.uiPoll = uiPoll;
        sendUnproto(m, settings.myCall, Call("CQ-2"), Path({"WIDE1-1", "RELAY"}));
        EXPECT_EQ(m->readCount, 1) << "the caller's read position is kept";
        std::vector<Bytes> out = TncBytes();
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0], Encode(Frame{"CQ-2", "MYCALL", {"WIDE1-1", "RELAY"}, Role::Command,
                                       static_cast<uint8_t>(uiPoll ? 0x13 : 0x03), Info("hello")}));
    }
    FreeMessage(m);
}

TEST_F(TransmitTest, LongInformationIsSplitBehindItsMessage) {
    currentLink = &Channel(1);
    std::string text(300, 'a');
    text[256] = 'B';
    Message* m = MessageFromBytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    m->flags = 0xF0;
    ListAppend(&currentLink->txQueue, m);
    currentLink->txCount = 1;
    Message* frame = AllocBlock();
    EXPECT_TRUE(copyInfo(m, frame, 256));
    EXPECT_EQ(frame->length, 256);
    EXPECT_EQ(m->length, 256);
    EXPECT_EQ(m->readCount, 0);
    ASSERT_EQ(QueueLength(&currentLink->txQueue), 2);
    Message* rest = AsMessage(m->next);
    EXPECT_EQ(rest->length, 44);
    EXPECT_EQ(rest->flags, 0xF0);
    EXPECT_EQ(GetByte(rest), 'B');
    FreeMessage(frame);
    FreeQueue(&currentLink->txQueue);
    currentLink->txCount = 0;
    EXPECT_EQ(freeCount, startFree) << "the blocks behind the cut went back";
}

// What the peer sends while a burst of ours waits for the TNC is answered
// ahead of the burst: an S or U response goes before the I frames not yet
// handed over, never cutting into one or reordering them. Frames behind an
// S answer go out with its N(R), never an older one; behind a UA or DM,
// the link's numbered frames of the numbering it ends are not sent at all.
// Our own commands (a poll) keep their place behind the I frames.
TEST_F(TransmitTest, AnswersGoAheadOfIFramesNotYetHandedToTheTnc) {
    // A frame as sent, modulo 8: "I s1 r2 P", "RR r1 F", "UA", ...
    auto describe = [](const Sent& s) {
        uint8_t c = s.control;
        std::string pf = s.pollFinal ? (s.command ? " P" : " F") : "";
        if ((c & 1) == 0)
            return "I s" + std::to_string(c >> 1 & 7) + " r" + std::to_string(c >> 5) + pf;
        if ((c & 3) == 1) return std::string((c & 0x0C) == 0 ? "RR" : "S?") + " r" + std::to_string(c >> 5) + pf;
        return std::string(c == 0x63 ? "UA" : c == 0xAF ? "XID" : "U?") + pf;
    };
    struct Case {
        const char* what;
        bool ourPoll;  // a poll of ours queued behind the burst
        Frame peer;
        std::vector<std::string> sent;
    } cases[] = {
        {"a poll's answer", false, Frame{"MYCALL", "PEER", {}, Role::Command, 0x11},
         {"RR r0 F", "I s0 r0", "I s1 r0", "I s2 r0"}},
        {"an I frame with P: the burst and our poll take the answer's N(R)", true,
         Frame{"MYCALL", "PEER", {}, Role::Command, 0x10, Info("x")},
         {"RR r1 F", "I s0 r1", "I s1 r1", "I s2 r1", "RR r1 P"}},
        {"the peer resets the link: the old numbering's frames stay unsent", true,
         Frame{"MYCALL", "PEER", {}, Role::Command, 0x2F}, {"UA"}},
        {"the peer ends the link", false, Frame{"MYCALL", "PEER", {}, Role::Command, 0x53}, {"UA F"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DrainEverything();
        Connect("PEER");
        currentLink = &Channel(1);
        Channel(1).maxFrame = 7;
        for (int i = 0; i < 3; ++i) QueueClientText("m" + std::to_string(i));
        transmitService();
        if (c.ourPoll) PollRr();
        ASSERT_EQ(QueueLength(&kissTxQueue), c.ourPoll ? 4 : 3) << "the burst waits for the TNC";
        Receive(c.peer);
        std::vector<std::string> sent;
        for (const Sent& s : Transmitted()) sent.push_back(describe(s));
        EXPECT_EQ(sent, c.sent);
    }
    // After the reset, the information goes out from the new numbering's
    // start.
    Connect("PEER");
    currentLink = &Channel(1);
    Channel(1).maxFrame = 7;
    for (int i = 0; i < 2; ++i) QueueClientText("m" + std::to_string(i));
    transmitService();
    Receive(Frame{"MYCALL", "PEER", {}, Role::Command, 0x2F});
    transmitService();
    std::vector<std::string> sent;
    for (const Sent& s : Transmitted()) sent.push_back(describe(s));
    EXPECT_EQ(sent, (std::vector<std::string>{"UA", "I s0 r0", "I s1 r0"}));
    DrainEverything();
    EXPECT_EQ(freeCount, startFree);
}

// A line that has not taken what was written to it (a slow serial line, a
// TNC holding off) gets no more I frames: they wait where an answer can
// still go ahead of them, and the answer goes at once. Frames of no link
// go on into the device's queue as before.
TEST_F(TransmitTest, WhileTheLineIsBehindIFramesWaitAndAnAnswerGoesFirst) {
    Connect("PEER");
    currentLink = &Channel(1);
    Channel(1).maxFrame = 7;
    for (int i = 0; i < 3; ++i) QueueClientText("m" + std::to_string(i));
    transmitService();
    fake.comOutputPending = true;
    EXPECT_TRUE(Transmitted().empty());
    EXPECT_EQ(QueueLength(&kissTxQueue), 3);
    EXPECT_EQ(Channel(1).t1, 0u) << "T1 starts once the burst has gone to the TNC";

    Receive(Frame{"MYCALL", "PEER", {}, Role::Command, 0x11});  // RR, P
    std::vector<Sent> out = Transmitted();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].control, ax25::kControlRr);
    EXPECT_TRUE(out[0].pollFinal);
    queueFrame(SomeFrame());
    EXPECT_EQ(Transmitted().size(), 1u) << "frames of no link are not held";

    fake.comOutputPending = false;
    out = Transmitted();
    ASSERT_EQ(out.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(out[i].control, i << 1) << "I frame " << i << " in order";
    EXPECT_NE(Channel(1).t1, 0u);

    // A line that takes nothing for 5 s is stalled: the frames go to its
    // queue as they come (and T1 runs) until it has caught up.
    for (int i = 0; i < 3; ++i) QueueClientText("n" + std::to_string(i));
    transmitService();
    fake.comOutputPending = true;
    EXPECT_TRUE(Transmitted().empty());
    advanceLinkClock(499);
    EXPECT_TRUE(Transmitted().empty()) << "4.99 s";
    advanceLinkClock(1);
    EXPECT_EQ(Transmitted().size(), 3u);
    fake.comOutputPending = false;
    KissTransmit();
    fake.comOutputPending = true;
    for (int i = 0; i < 2; ++i) QueueClientText("p" + std::to_string(i));
    transmitService();
    EXPECT_TRUE(Transmitted().empty()) << "caught up: held again";
}

}  // namespace
}  // namespace ax25_test
