// The link table: initialisation, reset, clear, T1 computation and the
// transmitter's T1 start.
#include "ax25/link_table.h"

#include <gtest/gtest.h>

#include "tests/ax25/ax25_fixture.h"

namespace ax25_test {
namespace {

class LinkTableTest : public LinkLayerTest {};

TEST_F(LinkTableTest, StartLowersMaxConnectsToTheChannelCount) {
    ResetFake();
    settings.maxChannels = 4;
    settings.maxConnects = 10;
    ASSERT_EQ(EngineStart(), 1);
    EXPECT_EQ(channelCount, 4);
    EXPECT_EQ(settings.maxConnects, 4);
    EXPECT_EQ(linksInUse, 0);
    for (int n = 1; n <= 4; ++n) {
        EXPECT_EQ(Channel(n).state, Disconnected);
        EXPECT_TRUE(ListEmpty(&Channel(n).txQueue));
        EXPECT_EQ(Channel(n).retryLimit, settings.retries);
        EXPECT_EQ(Channel(n).srtt, uint32_t{settings.frack});
    }
}

TEST_F(LinkTableTest, ClearLinkRestoresDefaultsButKeepsTheLastStation) {
    currentLink = &Channel(2);
    currentLink->ownCall = Call("OTHER-3");
    currentLink->peerCall = Call("PEER-1");
    currentLink->path = Path({"DIGI"});
    currentLink->state = InfoTransfer;
    currentLink->maxFrame = 7;
    ++linksInUse;
    const uint8_t text[] = {'h', 'i'};
    ListAppend(&currentLink->rxQueue, MessageFromBytes(text, 2));
    ListAppend(&currentLink->txQueue, MessageFromBytes(text, 2));
    currentLink->rxCount = currentLink->txCount = 1;

    clearLink();
    currentLink->state = Disconnected;

    EXPECT_TRUE(callsEqual(currentLink->ownCall, settings.myCall));
    EXPECT_TRUE(callsEqual(currentLink->peerCall, Call("PEER-1")));
    EXPECT_TRUE(pathsEqual(currentLink->path, Path({"DIGI"})));
    EXPECT_EQ(currentLink->maxFrame, settings.maxFrame);
    EXPECT_EQ(linksInUse, 0);
    EXPECT_EQ(freeCount, startFree);
    EXPECT_TRUE(linkInvariantsHold());
}

TEST_F(LinkTableTest, ComputeT1CountsEveryHop) {
    currentLink = &Channel(1);
    currentLink->path = Path({"DIGI1", "DIGI2"});
    currentLink->rttCount = 7;
    computeT1();
    EXPECT_EQ(currentLink->srtt, 1500u);
    EXPECT_EQ(currentLink->t1Reload, 3000u);
    EXPECT_EQ(currentLink->rttCount, 0);

    currentLink->path = Path({});
    computeT1();
    EXPECT_EQ(currentLink->srtt, 500u);
    EXPECT_EQ(currentLink->t1Reload, 1000u);
}

TEST_F(LinkTableTest, RestartWithFewerChannelsLeavesUpperBlocksAndKeepsT1Reload) {
    Channel(1).t1Reload = 1234;
    Channel(8).t1Reload = 4321;
    Channel(8).maxFrame = 6;
    Channel(8).peerCall = Call("PEER");
    EngineStop();
    settings.maxChannels = 4;
    ASSERT_EQ(EngineStart(), 1);
    EXPECT_EQ(Channel(1).t1Reload, 1234u);
    EXPECT_EQ(Channel(8).t1Reload, 4321u);
    EXPECT_EQ(Channel(8).maxFrame, 6);
    EXPECT_TRUE(callsEqual(Channel(8).peerCall, Call("PEER")));
}

TEST_F(LinkTableTest, ResetStartsANewNumbering) {
    currentLink = &Channel(1);
    currentLink->vr = 3;
    currentLink->vs = 5;
    currentLink->va = 4;
    currentLink->linkFlags = 0xFE;
    currentLink->pendingAck = PendingAck::Rej;
    currentLink->t1 = 77;
    resetLinkVariables();
    EXPECT_EQ(currentLink->vr, 0);
    EXPECT_EQ(currentLink->vs, 0);
    EXPECT_EQ(currentLink->va, 0);
    EXPECT_EQ(currentLink->linkFlags, 0);
    EXPECT_EQ(currentLink->pendingAck, 0);
    EXPECT_EQ(currentLink->t1, 0u);
    EXPECT_EQ(currentLink->t3, uint16_t{settings.t3Time});
    EXPECT_EQ(freeCount, startFree);
}

TEST_F(LinkTableTest, ResetUnderDamaRunsT3ForThreeMinutes) {
    damaMode = 1;
    currentLink = &Channel(1);
    resetLinkVariables();
    EXPECT_EQ(currentLink->t3, 18000);
}

TEST_F(LinkTableTest, RefreshIdleLinksSkipsActiveOnesAndKeepsCurrentLink) {
    Channel(1).state = InfoTransfer;
    ++linksInUse;
    settings.myCall = Call("NEWCAL-1");
    settings.maxFrame = 5;
    currentLink = &Channel(3);
    refreshIdleLinks();
    EXPECT_EQ(currentLink, &Channel(3));
    EXPECT_TRUE(callsEqual(Channel(1).ownCall, Call("MYCALL")));
    EXPECT_TRUE(callsEqual(Channel(2).ownCall, Call("NEWCAL-1")));
    EXPECT_EQ(Channel(2).maxFrame, 5);
    EXPECT_EQ(Channel(1).maxFrame, 2);
}

TEST_F(LinkTableTest, OwnCallIsStoredWithoutExtensionAndCBits) {
    ResetFake();
    settings.myCall = Call("MYCALL-2");
    settings.myCall.bytes[6] |= 0x81;
    ASSERT_EQ(EngineStart(), 1);
    EXPECT_EQ(Channel(1).ownCall.bytes[6], 0x64);
}

TEST_F(LinkTableTest, SentFrameStartsT1AndStopsT3) {
    LinkBlock& l = Channel(1);
    l.t1Reload = 900;
    l.t3 = 500;
    l.rttCount = 0;
    linkFrameSent(&l);
    EXPECT_EQ(l.t1, 900u);
    EXPECT_EQ(l.rttCount, 1);
    EXPECT_EQ(l.t3, 0);
    l.rttCount = 40;
    linkFrameSent(&l);
    EXPECT_EQ(l.rttCount, 40) << "a running measurement goes on";
}

}  // namespace
}  // namespace ax25_test
