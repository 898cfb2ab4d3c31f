// The link table, its global state and the block housekeeping.
#include "ax25/link_table.h"

#include "ax25/frame.h"
#include "ax25/round_trip.h"
#include "ax25/selective_reject.h"
#include "buffers/buffer_pool.h"

LinkBlock linkTable[kLinkTableSize] = {};
V22Options v22Options;
LinkBlock* currentLink = &linkTable[0];

uint8_t channelCount = 0;
uint8_t linksInUse = 0;
uint8_t damaMode = 0;
uint16_t damaHoldSeconds = 0;
uint8_t damaPollFlag = 0;
uint8_t txDeferred = 0;
uint8_t damaLinkCount = 0;

namespace {

int countQueue(const ListHead* head) {
    int n = 0;
    for (const ListHead* p = head->next; p != head; p = p->next) ++n;
    return n;
}

}  // namespace

uint16_t t3Value() { return damaMode ? kDamaT3 : settings.t3Time; }

void linkGlobalsInit() {
    linksInUse = 0;
    damaMode = 0;
    damaHoldSeconds = 0;
    damaPollFlag = 0;
    txDeferred = 0;
    damaLinkCount = 0;
    frameRegistersInit();
}

void initLinks() {
    linksInUse = 0;
    damaMode = 0;
    damaHoldSeconds = 0;
    damaPollFlag = 0;
    txDeferred = 0;
    int count = channelCount > kLinkTableSize ? kLinkTableSize : channelCount;
    for (int i = 0; i < count; ++i) {
        currentLink = &linkTable[i];
        currentLink->txCount = 0;
        currentLink->rxCount = 0;
        currentLink->state = Disconnected;
        // The pool has just been rebuilt: whatever the queues pointed to is
        // gone with the old array, so they are simply made empty.
        ListInit(&currentLink->rxQueue);
        ListInit(&currentLink->txQueue);
        ListInit(&currentLink->srej.heldQueue);
        currentLink->srej.heldCount = 0;
        currentLink->frack = settings.frack;
        loadLinkDefaults();
        resetLinkVariables();
    }
    currentLink = &linkTable[0];
}

void resetLinkVariables() {
    LinkBlock* l = currentLink;
    l->linkFlags = 0;
    l->va = 0;
    l->vs = 0;
    l->vr = 0;
    l->lastNr = 0;
    l->rttCount = 0;
    l->srtt = l->frack;
    l->t1 = 0;
    l->retryCount = 0;
    l->t3 = t3Value();
    l->pendingAck = PendingAck::None;
    l->t2 = 0;
    // A reset starts the numbers again, not the channel: whether copies
    // come, and how late, is kept until the link ends.
    RecentAcks fresh{};
    fresh.copySeen = l->recent.copySeen;
    fresh.copyLateness = l->recent.copyLateness;
    l->recent = fresh;
    // Held frames belong to the numbering that ends here.
    dropHeldFrames(l);
}

void loadLinkDefaults() {
    LinkBlock* l = currentLink;
    copyCall(settings.myCall, l->ownCall);
    l->frack = settings.frack;
    l->maxFrame = settings.maxFrame;
    l->retryLimit = settings.retries;
}

void clearLink() {
    LinkBlock* l = currentLink;
    resetLinkVariables();
    l->recent = RecentAcks{};
    FreeQueue(&l->rxQueue);
    FreeQueue(&l->txQueue);
    // Lowered exactly once per return to Disconnected; the walks over the
    // table stop after linksInUse active blocks, so it must never wrap.
    if (linksInUse != 0) --linksInUse;
    l->extended = 0;
    l->callExtended = 0;
    l->txCount = 0;
    l->rxCount = 0;
    loadLinkDefaults();
}

void enterNumbering(LinkBlock* l, bool extended) {
    l->extended = extended ? 1 : 0;
    l->callExtended = l->extended;
    // What a peer takes unacknowledged modulo 128 until it says otherwise
    // (XID): the default of AX.25 2.2. maxFrame stays the window modulo 8.
    l->peerWindow = extended ? 32 : 7;
    l->peerMaxInfo = 0;
    // SREJ only once an XID exchange on this numbering has agreed it.
    l->srej.agreed = 0;
    l->srej.multi = 0;
    l->srej.xidTries = 0;
}

bool callsWithSabme(const Callsign& peer) {
    if (!v22Options.allowed) return false;
    if (v22Options.callAll) return true;
    for (int i = 0; i < pathLength(v22Options.callList); ++i) {
        if (callPrefixMatch(pathEntry(v22Options.callList, i), peer)) return true;
    }
    return false;
}

void computeT1() {
    LinkBlock* l = currentLink;
    uint32_t hops = static_cast<uint32_t>(pathLength(l->path)) + 1;
    l->srtt = hops * l->frack;
    l->t1Reload = l->srtt * settings.t1Factor;
    l->rttCount = 0;
}

void refreshIdleLinks() {
    LinkBlock* saved = currentLink;
    for (int i = 0; i < channelCount && i < kLinkTableSize; ++i) {
        if (linkTable[i].state != Disconnected) continue;
        currentLink = &linkTable[i];
        loadLinkDefaults();
    }
    currentLink = saved;
}

void linkFrameSent(LinkBlock* link) {
    if (link == nullptr) return;
    link->t1 = burstT1(*link);
    if (link->rttCount == 0) link->rttCount = 1;
    link->t3 = 0;
}

bool linkInvariantsHold() {
    int active = 0;
    for (int i = 0; i < channelCount && i < kLinkTableSize; ++i) {
        const LinkBlock& l = linkTable[i];
        if (l.state != Disconnected) ++active;
        if (l.state >= kLinkStateCount) return false;
        if (countQueue(&l.rxQueue) != l.rxCount) return false;
        if (countQueue(&l.txQueue) != l.txCount) return false;
    }
    return active == linksInUse;
}
