// Whole link sessions: frames from peers, time passing, the client's
// connect, disconnect and information, and memory pressure, in any order,
// through complete engine passes (transmit step, KISS transmitter, frame
// reception, per-link service, timers).
//
// Input: a setup byte, then operations, each one byte op (kind in bits
// 5..7, argument in bits 0..4) and what its kind reads after it:
//   0  a frame: byte a (bits 0..1 source, 2..3 destination, 4..5 path,
//      6..7 role: command, response, version 1), the control byte, a
//      length byte n and n bytes of PID and information (n >= 0xF0 means
//      256 + (n - 0xF0) bytes, for frames beyond the longest allowed)
//   1  an I frame: byte a as above, byte b (bits 0..2 N(R), 3..5 N(S), 6 P,
//      7 PID other than text); argument = information length
//   2  an S frame: byte a as above, byte b (bits 0..1 RR, RNR, REJ, type 3,
//      2..4 N(R), 5 P/F)
//   3  time: byte t; the clock moves by t * 8 (t < 128) or (t - 127) * 500
//      units, and a pass runs
//   4  connect: argument bits 0..1 channel, 2..3 peer, 4 via a digipeater
//   5  disconnect: argument bits 0..1 channel
//   6  client information: argument bits 0..1 channel; byte n, its length
//   7  argument 0..3: the client reads channel 1..4; 4..7: memory held back
//      until 20, 40, 62 or 130 blocks are free; 8: memory released;
//      9: the peers stop (or start again) hearing our acknowledgements;
//      others: a pass without time
// Setup byte: bits 0..1 maxFrame - 1, bits 2..5 retries - 1, bit 6 callCheck,
// bit 7 AX.25 2.2 allowed (a SABME of kind 0 then sets up a link numbered
// modulo 128, whose I and S frames of kinds 1 and 2 get two-byte control
// fields, N(R) counted from the link's V(A)).
//
// The I frames of kind 1 come from a peer that numbers its information as
// an AX.25 sender does: each link's numbering (from its SABM or UA on) is a
// session whose chunks carry the session and the chunk's number; the peer
// keeps at most seven unacknowledged (it is told the link's V(R) after
// every operation, unless it has stopped hearing us) and sends any of them
// again, or new ones, as the N(S) of the input chooses. A chunk keeps its
// length and PID when it is sent again. What every client receives must be
// the text chunks of each session, each once and in order: a prefix of what
// its peer sent. A session into which a frame of kind 0 put information of
// its own is not checked.
//
// Checked after every operation: the table's invariants and the sequence
// bookkeeping of every link. At the end, with no peer answering any more,
// time runs on: every link must end by itself (no link is stuck), and once
// every queue is drained every block of the pool is free again.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ax25/frame.h"
#include "ax25/link_table.h"
#include "ax25/state_machine.h"
#include "ax25/transmit.h"
#include "buffers/buffer_pool.h"
#include "host/client_queues.h"
#include "kiss/kiss.h"
#include "reports/status_messages.h"
#include "shell/engine.h"
#include "shell/settings.h"
#include "tests/support/ax25_frames.h"
#include "tests/support/engine_drain.h"
#include "tests/support/fake_platform.h"
#include "tests/support/fuzz_support.h"
#include "tests/support/message_bytes.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int kChannels = 4;

using ax25_frames::Call;
using ax25_frames::PutAddress;

// Peers; MASTER sends as a DAMA master.
const Callsign kPeers[4] = {Call("PEER"), Call("PEER-1"), Call("MASTER"), Call("FAR-9")};
constexpr int kMaster = 2;
const Callsign kDests[4] = {Call("MYCALL"), Call("MYCALL-1"), Call("OTHER"), Call("CQ")};
const Callsign kDigi = Call("DIGI");

using fuzz_support::Input;

// Address field from byte a: source, destination, path, role.
Bytes Header(uint8_t a) {
    Bytes out;
    int role = (a >> 6) & 3;
    uint8_t destC = (role == 0 || role == 3) ? 0x80 : 0;
    uint8_t srcC = (role == 1 || role == 3) ? 0x80 : 0;
    PutAddress(out, kDests[(a >> 2) & 3], destC);
    int source = a & 3;
    PutAddress(out, kPeers[source], srcC);
    if (source == kMaster) out.back() = static_cast<uint8_t>(out.back() & ~0x20);
    switch ((a >> 4) & 3) {
        case 1: PutAddress(out, kDigi, 0x80); break;     // repeated on its way to us
        case 2: PutAddress(out, kDigi, 0); break;        // not yet repeated: not ours
        case 3: PutAddress(out, kDests[0], 0); break;    // for us to repeat
        default: break;
    }
    out.back() = static_cast<uint8_t>(out.back() | 0x01);
    return out;
}

// --- the numbering peer and what the clients receive ----------------------

constexpr uint8_t kChunkMark = 0xFE;  // first information byte of a chunk
constexpr int kChunkHead = 5;         // mark, session, chunk number (16 bits each)

struct Chunk {
    uint8_t length;  // information bytes
    bool text;       // PID 0xF0: the client gets it
};

struct Session {
    int channel;
    bool checked = true;          // no foreign information in this numbering
    std::vector<Chunk> chunks;    // sent so far, by number
    size_t delivered = 0;         // chunks the client has had (or skipped, not text)
};

// The peer's side of each channel's link.
struct PeerLink {
    bool alive = false;  // the link is connected and numbers in `session`
    size_t session = 0;
    size_t acked = 0;    // chunks the peer knows we have
};

std::vector<Session> sessions;
PeerLink peerLinks[kChannels + 1];
bool peersDeaf = false;

uint8_t ChunkByte(size_t session, size_t number, int i) {
    return static_cast<uint8_t>(session * 31 + number * 7 + i);
}

Bytes ChunkInformation(size_t session, size_t number, const Chunk& c) {
    Bytes out = {kChunkMark, static_cast<uint8_t>(session), static_cast<uint8_t>(session >> 8),
                 static_cast<uint8_t>(number), static_cast<uint8_t>(number >> 8)};
    for (int i = kChunkHead; i < c.length; ++i) out.push_back(ChunkByte(session, number, i));
    return out;
}

// The connected link of ours that a frame from peer `source` to `dest`
// reaches, or 0.
int LinkChannelFor(const Callsign& dest, const Callsign& source) {
    for (int c = 1; c <= kChannels; ++c) {
        const LinkBlock& l = *linkOfChannel(c);
        if (l.state >= InfoTransfer && callsEqual(l.ownCall, dest) && callsEqual(l.peerCall, source)) return c;
    }
    return 0;
}

// After every operation: a link that has left the connected states ends
// its numbering; one that is (again) connected starts a new one, and the
// peer learns V(R) unless it is deaf.
void FollowLinks() {
    for (int c = 1; c <= kChannels; ++c) {
        const LinkBlock& l = *linkOfChannel(c);
        PeerLink& p = peerLinks[c];
        if (l.state < InfoTransfer) {
            p.alive = false;
            continue;
        }
        if (!p.alive) {
            p = PeerLink{true, sessions.size(), 0};
            sessions.emplace_back();
            sessions.back().channel = c;
            if (sessions.size() > 0xFFFF) sessions.back().checked = false;
        }
        if (peersDeaf) continue;
        Session& s = sessions[p.session];
        size_t heard = p.acked + ((l.vr - p.acked) & seqMask(l));
        if (heard <= s.chunks.size()) p.acked = heard;
    }
}

// The numbering peer's I frame: N(S) picks a chunk within its window of
// seven from the oldest unacknowledged one; chunks it skips are sent and
// lost on the way.
void PeerInformation(Bytes& frame, uint8_t a, uint8_t b, int length) {
    int channel = (((a >> 4) & 3) >= 2) ? 0 : LinkChannelFor(kDests[(a >> 2) & 3], kPeers[a & 3]);
    uint8_t control = static_cast<uint8_t>((b & 7) << 5 | (b & 0x40 ? 0x10 : 0));
    if (channel == 0) {
        frame.push_back(static_cast<uint8_t>(control | ((b >> 3) & 7) << 1));
        frame.push_back(b & 0x80 ? 0xCF : 0xF0);
        for (int i = 0; i < length; ++i) frame.push_back(static_cast<uint8_t>('A' + i));
        return;
    }
    PeerLink& p = peerLinks[channel];
    Session& s = sessions[p.session];
    const LinkBlock& link = *linkOfChannel(channel);
    size_t offset = ((b >> 3) - p.acked) & 7;
    size_t number = p.acked + (offset > 6 ? 6 : offset);
    while (s.chunks.size() <= number) {
        bool chosen = s.chunks.size() == number;
        s.chunks.push_back(Chunk{static_cast<uint8_t>(kChunkHead + length), !(chosen && (b & 0x80))});
    }
    const Chunk& c = s.chunks[number];
    if (link.extended) {
        frame.push_back(static_cast<uint8_t>((number & 0x7F) << 1));
        frame.push_back(static_cast<uint8_t>(((link.va + (b & 7)) & 0x7F) << 1 | (b & 0x40 ? 1 : 0)));
    } else {
        frame.push_back(static_cast<uint8_t>(control | (number & 7) << 1));
    }
    frame.push_back(c.text ? 0xF0 : 0xCF);
    Bytes info = ChunkInformation(p.session, number, c);
    frame.insert(frame.end(), info.begin(), info.end());
}

// A message the client of `channel` receives: the next text chunk of its
// session, whole.
void CheckDelivered(int channel, Message* m) {
    // The information is the rest of the received frame.
    Bytes got = message_bytes::Read(m, false);
    if (got.size() < kChunkHead || got[0] != kChunkMark) return;  // not from the numbering peer
    size_t session = got[1] | got[2] << 8, number = got[3] | got[4] << 8;
    Check(session < sessions.size());
    Session& s = sessions[session];
    if (!s.checked) return;
    Check(s.channel == channel);
    while (s.delivered < s.chunks.size() && !s.chunks[s.delivered].text) ++s.delivered;
    Check(number == s.delivered);
    Check(got == ChunkInformation(session, number, s.chunks[number]));
    ++s.delivered;
}

int QueueLength(const ListHead* head) {
    int n = 0;
    for (const ListHead* p = head->next; p != head; p = p->next) ++n;
    return n;
}

int CountFree() { return QueueLength(&freeList); }

void Pass() {
    ServiceTick();
    // What reached the TNC and the client is of no further interest.
    fake.comTx.clear();
    fake.pipeTx.clear();
}

void Receive(const Bytes& frame) {
    Message* m = MessageFromBytes(frame.data(), frame.size());
    if (m == nullptr) return;
    ListAppend(&kissRxQueue, m);
    Pass();
}

void CheckLinks() {
    Check(linkInvariantsHold());
    for (int i = 0; i < channelCount; ++i) {
        const LinkBlock& l = linkTable[i];
        Check(l.state < kLinkStateCount);
        Check(l.vr <= seqMask(l) && l.vs <= seqMask(l) && l.va <= seqMask(l));
        // The outstanding frames are the first messages of txQueue.
        Check(((l.vs - l.va) & seqMask(l)) <= l.txCount);
        Check(l.pendingAck == 0 || l.pendingAck == 0x01 || l.pendingAck == 0x05 || l.pendingAck == 0x09);
        if (l.state == Disconnected) {
            Check(l.txCount == 0 && l.rxCount == 0);
        }
    }
}

LinkBlock* LinkOf(uint8_t arg) { return linkOfChannel(1 + (arg & 3)); }

void ConnectRequest(uint8_t arg) {
    LinkBlock* link = LinkOf(arg);
    const Callsign& peer = kPeers[(arg >> 2) & 3];
    // As the client's connect command: one link per pair of callsigns, and
    // a channel in use only for its own station.
    if (link->state != Disconnected && !callsEqual(link->peerCall, peer)) return;
    for (int i = 0; i < channelCount; ++i) {
        LinkBlock* other = &linkTable[i];
        if (other != link && other->state != Disconnected && callsEqual(other->peerCall, peer) &&
            callsEqual(other->ownCall, link->ownCall))
            return;
    }
    copyCall(peer, link->peerCall);
    link->path = CallsignList{};
    if (arg & 0x10) std::memcpy(link->path.bytes, kDigi.bytes, 7);
    currentLink = link;
    connectLink();
}

void ClientInformation(uint8_t arg, int length) {
    LinkBlock* link = LinkOf(arg);
    // The host side refuses lines when the pool runs low, and information
    // for a channel without a link goes nowhere.
    if (link->state == Disconnected || freeCount <= kReserveClient || link->txCount > 16) return;
    Message* m = AllocBlock();
    if (m == nullptr) return;
    for (int i = 0; i < length; ++i) PutByte(m, static_cast<uint8_t>('a' + i % 26));
    Rewind(m);
    m->flags = 0xF0;
    m->kind = 0;
    m->link = link;
    currentLink = link;
    QueueInfo(m);
}

void ClientReads(int channel) {
    for (ListHead* n = channelQueue[channel].next; n != &channelQueue[channel]; n = n->next) {
        if (AsMessage(n)->kind == 0) CheckDelivered(channel, AsMessage(n));
    }
    FreeQueue(&channelQueue[channel]);
    pendingBytes[channel] = 0;
}

void Drain() {
    FreeQueue(&kissRxQueue);
    engine_drain::RunKissTransmitter();
    FreeQueue(&kissTxQueue);
    fake.comTx.clear();
    transmitService();
    engine_drain::FreeReportQueues();
    for (int c = 1; c < kChannelSlots; ++c) ClientReads(c);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in{data, size};
    ResetFake();
    std::memset(static_cast<void*>(linkTable), 0, sizeof linkTable);
    txPending = 0;
    uint8_t setup = in.Next();
    settings.myCall = kDests[0];
    settings.maxChannels = kChannels;
    settings.maxFrame = static_cast<uint8_t>(1 + (setup & 3));
    settings.retries = static_cast<uint8_t>(1 + ((setup >> 2) & 0x0F));
    settings.callCheck = (setup >> 6) & 1;
    v22Options = V22Options{};
    v22Options.allowed = static_cast<uint8_t>(setup >> 7);
    Check(EngineStart() == 1);
    const uint16_t startFree = freeCount;
    Check(startFree == pool.blockCount);

    ListHead held;
    ListInit(&held);
    sessions.clear();
    for (PeerLink& p : peerLinks) p = PeerLink{};
    peersDeaf = false;

    while (in.More()) {
        uint8_t op = in.Next();
        uint8_t arg = op & 0x1F;
        switch (op >> 5) {
            case 0: {
                uint8_t a = in.Next();
                Bytes frame = Header(a);
                uint8_t control = in.Next();
                frame.push_back(control);
                int n = in.Next();
                if (n >= 0xF0) n = 256 + (n - 0xF0);
                for (int i = 0; i < n && in.More(); ++i) frame.push_back(in.Next());
                int channel = ((a >> 4) & 3) >= 2 ? 0 : LinkChannelFor(kDests[(a >> 2) & 3], kPeers[a & 3]);
                if (channel != 0) {
                    // Information of its own in the link's numbering, or a
                    // reset of the numbering by the peer's SABM.
                    if ((control & 0x01) == 0) sessions[peerLinks[channel].session].checked = false;
                    if ((control & ~0x10) == 0x2F || (control & ~0x10) == 0x6F) peerLinks[channel].alive = false;
                }
                Receive(frame);
                break;
            }
            case 1: {
                uint8_t a = in.Next();
                Bytes frame = Header(a);
                PeerInformation(frame, a, in.Next(), arg);
                Receive(frame);
                break;
            }
            case 2: {
                uint8_t a = in.Next();
                Bytes frame = Header(a);
                uint8_t b = in.Next();
                int channel = ((a >> 4) & 3) >= 2 ? 0 : LinkChannelFor(kDests[(a >> 2) & 3], kPeers[a & 3]);
                if (channel != 0 && linkOfChannel(channel)->extended) {
                    const LinkBlock& l = *linkOfChannel(channel);
                    frame.push_back(static_cast<uint8_t>((b & 3) << 2 | 0x01));
                    frame.push_back(static_cast<uint8_t>(((l.va + ((b >> 2) & 7)) & 0x7F) << 1 | (b & 0x20 ? 1 : 0)));
                } else {
                    frame.push_back(
                        static_cast<uint8_t>(((b >> 2) & 7) << 5 | (b & 3) << 2 | 0x01 | (b & 0x20 ? 0x10 : 0)));
                }
                Receive(frame);
                break;
            }
            case 3: {
                uint8_t t = in.Next();
                uint16_t elapsed = static_cast<uint16_t>(t < 128 ? t * 8 : (t - 127) * 500);
                Clock10ms.store(static_cast<uint16_t>(Clock10ms.load() + elapsed));
                Pass();
                break;
            }
            case 4: ConnectRequest(arg); Pass(); break;
            case 5: {
                LinkBlock* link = LinkOf(arg);
                if (link->state != Disconnected) {
                    currentLink = link;
                    disconnectLink();
                }
                Pass();
                break;
            }
            case 6: ClientInformation(arg, in.Next() * 2); Pass(); break;
            case 7:
                if (arg < 4) {
                    ClientReads(1 + arg);
                } else if (arg < 8) {
                    static const uint16_t kLeave[4] = {20, 40, 62, 130};
                    while (freeCount > kLeave[arg - 4]) ListAppend(&held, AllocBlock());
                } else if (arg == 8) {
                    FreeQueue(&held);
                } else if (arg == 9) {
                    peersDeaf = !peersDeaf;
                    Pass();
                } else {
                    Pass();
                }
                break;
        }
        CheckLinks();
        Check(CountFree() == freeCount);
        FollowLinks();
    }

    // Nobody answers any more. Retries, T3 under a DAMA master and the end
    // of DAMA mode all run out well within five hours; a link that is still
    // there then would never end. The clock moves 50 s a step, longer than
    // any T1, and the passes of a step let the KISS transmitter send what
    // the expiries queued.
    FreeQueue(&held);
    for (int i = 0; i < 400 && linksInUse != 0; ++i) {
        Clock10ms.store(static_cast<uint16_t>(Clock10ms.load() + 5000));
        for (int k = 0; k < 4; ++k) Pass();
        for (int c = 1; c <= kChannels; ++c) ClientReads(c);
        CheckLinks();
    }
    Check(linksInUse == 0);

    Drain();
    CheckLinks();
    Check(freeCount == startFree);
    Check(CountFree() == freeCount);
    return 0;
}
