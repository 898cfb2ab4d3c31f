// Frames on the air as bytes, a running engine, and what the station sends
// back to the TNC, for the link-layer tests.
//
// Calls are written the way a station types them: "DL1ABC-3"; in a path a
// trailing "*" sets the H bit (the digipeater has repeated the frame).
// Frames go straight onto kissRxQueue and through receiveFrames; what the
// station answers is taken from the KISS transmitter's bytes on the fake
// serial port and cut back into frames.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "ax25/frame.h"
#include "ax25/link_service.h"
#include "ax25/link_table.h"
#include "ax25/reception.h"
#include "ax25/state_machine.h"
#include "ax25/timers.h"
#include "buffers/buffer_pool.h"
#include "host/client_queues.h"
#include "reports/status_messages.h"
#include "kiss/kiss.h"
#include "shell/engine.h"
#include "shell/settings.h"
#include "tests/support/ax25_frames.h"
#include "tests/support/engine_drain.h"
#include "tests/support/fake_platform.h"
#include "tests/support/message_bytes.h"

namespace ax25_test {

using Bytes = std::vector<uint8_t>;

using ax25_frames::Call;
using ax25_frames::PutAddress;

inline CallsignList Path(const std::vector<std::string>& calls) {
    CallsignList list{};
    for (size_t i = 0; i < calls.size(); ++i) {
        Callsign c = Call(calls[i]);
        std::memcpy(list.bytes + 7 * i, c.bytes, 7);
    }
    return list;
}

enum class Role { Command, Response, Version1 };

struct Frame {
    Frame(std::string dest_, std::string source_, std::vector<std::string> via_ = {}, Role role_ = Role::Command,
          uint8_t control_ = 0x03, Bytes rest_ = {}, bool dama_ = false)
        : dest(std::move(dest_)), source(std::move(source_)), via(std::move(via_)), role(role_),
          control(control_), rest(std::move(rest_)), dama(dama_) {}
    std::string dest;
    std::string source;
    std::vector<std::string> via;
    Role role;
    uint8_t control;  // as on the air, P/F included
    Bytes rest;       // PID and information, or FRMR bytes
    bool dama;        // source SSID bit 5 clear: a DAMA master
};

inline Bytes Encode(const Frame& f) {
    Bytes out;
    PutAddress(out, f.dest, f.role == Role::Command ? 0x80 : 0);
    PutAddress(out, f.source, f.role == Role::Response ? 0x80 : 0);
    if (f.dama) out.back() = static_cast<uint8_t>(out.back() & ~0x20);
    for (const std::string& via : f.via) PutAddress(out, via, 0);
    out.back() = static_cast<uint8_t>(out.back() | 0x01);
    out.push_back(f.control);
    out.insert(out.end(), f.rest.begin(), f.rest.end());
    return out;
}

inline Bytes Info(const std::string& text, uint8_t pid = 0xF0) {
    Bytes out;
    out.reserve(text.size() + 1);
    out.push_back(pid);
    for (char c : text) out.push_back(static_cast<uint8_t>(c));
    return out;
}

inline Bytes ReadAll(Message* m) { return message_bytes::Read(m); }

inline std::string Text(Message* m) {
    Bytes b = ReadAll(m);
    return std::string(b.begin(), b.end());
}

// PEER's I and S frames to MYCALL on a link numbered modulo 128: the two-byte
// control field as the peer sends it, the first byte the Frame's control,
// the second leading the rest.
inline Frame IFrame(int nr, int ns, const std::string& text, bool poll = false) {
    Bytes rest = {static_cast<uint8_t>(nr << 1 | (poll ? 1 : 0))};
    Bytes info = Info(text);
    rest.insert(rest.end(), info.begin(), info.end());
    return Frame{"MYCALL", "PEER", {}, Role::Command, static_cast<uint8_t>(ns << 1), rest};
}
inline Frame SFrame(uint8_t kind, int nr, Role role = Role::Response, bool pf = false) {
    return Frame{"MYCALL", "PEER", {}, role, kind, {static_cast<uint8_t>(nr << 1 | (pf ? 1 : 0))}};
}

inline int QueueLength(const ListHead* head) {
    int n = 0;
    for (const ListHead* p = head->next; p != head; p = p->next) ++n;
    return n;
}

// A decoded frame the station sent, for comparisons in tests.
struct Sent {
    Bytes bytes;
    std::string dest, source;
    std::vector<std::string> via;  // "*" after a repeated digipeater
    uint8_t control = 0;           // P/F cleared
    bool command = false, pollFinal = false, version2 = false;
    Bytes rest;
};

inline std::string CallText(const Callsign& c) {
    std::string s;
    for (int i = 0; i < 6; ++i)
        if (c.bytes[i] != ' ') s.push_back(static_cast<char>(c.bytes[i]));
    int ssid = (c.bytes[6] >> 1) & 0x0F;
    if (ssid) s += "-" + std::to_string(ssid);
    return s;
}

class LinkLayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetFake();
        settings.myCall = Call("MYCALL");
        // What the blocks carry over from one engine start to the next
        // starts from zero in every test, as at program start.
        std::memset(static_cast<void*>(linkTable), 0, sizeof linkTable);
        txPending = 0;
        v22Options = V22Options{};
        Configure();
        ASSERT_EQ(EngineStart(), 1);
        startFree = freeCount;
    }
    void TearDown() override { ResetFake(); }

    // Settings to change before the engine starts.
    virtual void Configure() {}

    void Receive(const std::vector<Frame>& frames) {
        for (const Frame& f : frames) Queue(Encode(f));
        receiveFrames();
    }
    void Receive(const Frame& f) { Receive(std::vector<Frame>{f}); }
    void Queue(const Bytes& bytes) {
        Message* m = MessageFromBytes(bytes.data(), bytes.size());
        ASSERT_NE(m, nullptr);
        ListAppend(&kissRxQueue, m);
    }

    // Runs the KISS transmitter until kissTxQueue is empty and cuts the
    // bytes it wrote into frames (no checksum is configured).
    std::vector<Bytes> TncBytes() {
        engine_drain::RunKissTransmitter();
        std::vector<uint8_t> raw = fake.TakeComTx();
        std::vector<Bytes> frames;
        Bytes cur;
        bool in = false, esc = false;
        for (uint8_t b : raw) {
            if (b == kFend) {
                if (in && !cur.empty()) {
                    EXPECT_EQ(cur[0], 0x00) << "KISS command byte";
                    frames.emplace_back(cur.begin() + 1, cur.end());
                }
                cur.clear();
                in = true;
                continue;
            }
            if (esc) {
                cur.push_back(b == 0xDC ? 0xC0 : b == 0xDD ? 0xDB : b);
                esc = false;
            } else if (b == kFesc) {
                esc = true;
            } else {
                cur.push_back(b);
            }
        }
        return frames;
    }

    std::vector<Sent> Transmitted() {
        std::vector<Sent> out;
        for (const Bytes& b : TncBytes()) {
            Message* m = MessageFromBytes(b.data(), b.size());
            Sent s;
            s.bytes = b;
            EXPECT_TRUE(decodeFrame(m)) << "the station sent a broken frame";
            s.dest = CallText(rxDest);
            s.source = CallText(rxSource);
            for (int i = 0; i < pathLength(rxPath); ++i) {
                const Callsign& c = pathEntry(rxPath, i);
                s.via.push_back(CallText(c) + ((c.bytes[6] & 0x80) ? "*" : ""));
            }
            s.control = rxControl;
            s.command = rxCommand;
            s.pollFinal = rxPollFinal;
            s.version2 = rxVersion2;
            while (m->readCount < m->length) s.rest.push_back(GetByte(m));
            FreeMessage(m);
            out.push_back(s);
        }
        return out;
    }

    // Status messages waiting for the client, as text, taken out.
    std::vector<std::string> StatusTexts() {
        std::vector<std::string> out;
        while (!ListEmpty(&statusQueue)) {
            Message* m = AsMessage(ListUnlink(statusQueue.next));
            out.push_back(Text(m));
            FreeMessage(m);
        }
        return out;
    }

    int MonitorCopies() {
        int n = QueueLength(&monitorQueue);
        FreeQueue(&monitorQueue);
        return n;
    }

    // Brings a channel into InfoTransfer with `peer` the way a station does:
    // its SABM.
    void Connect(const std::string& peer, const std::string& own = "MYCALL", std::vector<std::string> via = {}) {
        Receive(Frame{own, peer, via, Role::Command, 0x3F});
        (void)Transmitted();
        (void)StatusTexts();
        FreeQueue(&monitorQueue);
    }

    // Everything that waits anywhere goes back to the pool.
    void DrainEverything() {
        FreeQueue(&kissRxQueue);
        engine_drain::RunKissTransmitter();
        FreeQueue(&kissTxQueue);
        engine_drain::FreeReportQueues();
        engine_drain::FreeChannelQueues();
        engine_drain::ClearLinks();
    }

    LinkBlock& Channel(int n) { return *linkOfChannel(n); }

    // The client's `text` for currentLink, queued as the host side queues
    // it (information, PID F0) for the next transmit step.
    void QueueClientText(const std::string& text) {
        Message* m = MessageFromBytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
        ASSERT_NE(m, nullptr);
        m->kind = 0;
        m->flags = 0xF0;
        QueueInfo(m);
    }

    // Channel 1 calls PEER with a window of 7; the UA comes `uaAfter` after
    // the SABM, after the SABM was sent `repeats` times more: a round trip of
    // short frames the link times. The link as connected.
    LinkBlock& ConnectBySabm(int repeats, uint16_t uaAfter) {
        DrainEverything();
        LinkBlock& l = Channel(1);
        currentLink = &l;
        l.peerCall = Call("PEER");
        l.maxFrame = 7;
        connectLink();
        EXPECT_EQ(Transmitted().size(), 1u) << "the SABM";
        for (int i = 0; i < repeats; ++i) {
            runTimers(static_cast<uint16_t>(l.t1Reload));
            EXPECT_EQ(Transmitted().size(), 1u) << "the SABM again";
        }
        runTimers(uaAfter);
        Receive(Frame{"MYCALL", "PEER", {}, Role::Response, 0x73});  // UA, F
        EXPECT_EQ(l.state, InfoTransfer);
        (void)StatusTexts();
        return l;
    }

    // Channel 1 connected to PEER (its SABM), then put into `state`.
    LinkBlock& LinkIn(uint8_t state) {
        DrainEverything();
        Connect("PEER");
        Channel(1).state = state;
        currentLink = &Channel(1);
        return Channel(1);
    }

    // The information waiting in channel n's receive queue, each message
    // from its read position (behind the PID) on.
    std::vector<std::string> ReceivedOn(int n) {
        std::vector<std::string> out;
        for (ListHead* p = Channel(n).rxQueue.next; p != &Channel(n).rxQueue; p = p->next) {
            Bytes text = message_bytes::Read(AsMessage(p), false);
            out.emplace_back(text.begin(), text.end());
        }
        return out;
    }

    uint16_t startFree = 0;
};

}  // namespace ax25_test
