// The frame codec: decoding into the received-frame registers, building from
// the transmit header template, and the callsign operations.
#include "ax25/frame.h"

#include <cstring>

#include "ax25/link_table.h"
#include "ax25/round_trip.h"

using namespace ax25;

Callsign rxDest{};
Callsign rxSource{};
CallsignList rxPath{};
uint8_t rxControl = 0;
uint8_t rxNr = 0;
uint8_t rxNs = 0;
uint8_t rxExtended = 0;
uint16_t rxLength = 0;
uint8_t rxCommand = 0;
uint8_t rxPollFinal = 0;
uint8_t rxVersion2 = 0;

Callsign txDest{};
Callsign txSource{};
CallsignList txPath{};
uint8_t txCommand = 0;
uint8_t txPollFinal = 0;
uint8_t txVersion2 = 0;
uint8_t txControl = 0;
uint8_t txNr = 0;
uint8_t txExtended = 0;

namespace {

uint8_t rxControlByte = 0;  // the first control byte as it came

constexpr uint8_t kSsidKeep = 0x7E;  // the SSID byte without extension and C/H bits

int remaining(const Message* m) { return m->length - m->readCount; }

// One address of the field: six shifted characters and the SSID byte. A
// character with bit 0 set is an end bit in the wrong place (or no address
// at all), which makes the whole field unusable.
bool readAddress(Message* m, Callsign& out) {
    if (remaining(m) < kCallBytes) return false;
    for (int i = 0; i < 6; ++i) {
        uint8_t b = GetByte(m);
        if (b & kExtensionBit) return false;
        out.bytes[i] = static_cast<uint8_t>(b >> 1);
    }
    out.bytes[6] = GetByte(m);
    return true;
}

bool putAddress(Message* m, const Callsign& call, bool last) {
    for (int i = 0; i < 6; ++i) {
        if (!PutByte(m, static_cast<uint8_t>(call.bytes[i] << 1))) return false;
    }
    uint8_t ssid = call.bytes[6];
    if (last) ssid |= kExtensionBit;
    return PutByte(m, ssid) != 0;
}

}  // namespace

int pathLength(const CallsignList& list) {
    int n = 0;
    while (n < kMaxDigipeaters && list.bytes[n * kCallBytes] != 0) ++n;
    return n;
}

bool callsEqual(const Callsign& a, const Callsign& b) {
    return std::memcmp(a.bytes, b.bytes, 6) == 0 && (a.bytes[6] & kSsidMask) == (b.bytes[6] & kSsidMask);
}

bool isMyCall(const Callsign& a) { return callsEqual(a, settings.myCall); }

bool callPrefixMatch(const Callsign& a, const Callsign& b) {
    return a.bytes[0] != ' ' && b.bytes[0] != ' ' && std::memcmp(a.bytes, b.bytes, 6) == 0;
}

bool pathsEqual(const CallsignList& a, const CallsignList& b) {
    for (int i = 0; i <= kMaxDigipeaters; ++i) {
        bool endA = i == kMaxDigipeaters || a.bytes[i * kCallBytes] == 0;
        bool endB = i == kMaxDigipeaters || b.bytes[i * kCallBytes] == 0;
        if (endA || endB) return endA == endB;
        if (!callsEqual(pathEntry(a, i), pathEntry(b, i))) return false;
    }
    return true;
}

void copyCall(const Callsign& src, Callsign& dst) {
    std::memcpy(dst.bytes, src.bytes, 6);
    dst.bytes[6] = static_cast<uint8_t>(src.bytes[6] & kSsidKeep);
}

void copyPath(const CallsignList& src, CallsignList& dst) {
    int n = pathLength(src);
    for (int i = 0; i < n; ++i) copyCall(pathEntry(src, i), pathEntry(dst, i));
    dst.bytes[n * kCallBytes] = 0;
}

void frameRegistersInit() {
    rxDest.bytes[0] = 0;
    txDest.bytes[0] = 0;
}

bool decodeFrame(Message* m) {
    Rewind(m);
    rxLength = m->length;
    if (!readAddress(m, rxDest)) return false;
    if (rxDest.bytes[6] & kExtensionBit) return false;
    if (!readAddress(m, rxSource)) return false;

    int hops = 0;
    if (!(rxSource.bytes[6] & kExtensionBit)) {
        for (;;) {
            if (hops == kMaxDigipeaters) return false;  // a ninth would be needed
            if (!readAddress(m, pathEntry(rxPath, hops))) return false;
            ++hops;
            if (pathEntry(rxPath, hops - 1).bytes[6] & kExtensionBit) break;
        }
    }
    rxPath.bytes[hops * kCallBytes] = 0;

    if (remaining(m) <= 0) return false;
    uint8_t control = GetByte(m);

    rxVersion2 = ((rxDest.bytes[6] ^ rxSource.bytes[6]) & kCBit) ? 1 : 0;
    if (rxVersion2) {
        rxPollFinal = (control & kPollFinal) ? 1 : 0;
        rxCommand = (rxDest.bytes[6] & kCBit) ? 1 : 0;
    } else {
        rxPollFinal = 0;
        rxCommand = 0;
    }
    rxControl = static_cast<uint8_t>(control & ~kPollFinal);
    rxNr = static_cast<uint8_t>(rxControl >> 5);
    rxNs = static_cast<uint8_t>((rxControl >> 1) & 0x07);
    rxExtended = 0;
    rxControlByte = control;

    // The reply: addresses swapped, path walked back, a response carrying
    // the P bit back as F.
    txCommand = kResponse;
    txVersion2 = rxVersion2;
    txPollFinal = rxPollFinal ? kPollFinal : 0;
    copyCall(rxSource, txDest);
    copyCall(rxDest, txSource);
    for (int i = 0; i < hops; ++i) copyCall(pathEntry(rxPath, hops - 1 - i), pathEntry(txPath, i));
    txPath.bytes[hops * kCallBytes] = 0;
    return true;
}

bool decodeExtendedControl(Message* m) {
    uint8_t first = rxControlByte;
    if ((first & 0x03) == 0x03) return true;  // U frames keep one byte
    if (remaining(m) <= 0) return false;
    uint8_t second = GetByte(m);
    rxExtended = 1;
    rxControl = first;
    rxNr = static_cast<uint8_t>(second >> 1);
    rxNs = static_cast<uint8_t>(first >> 1);
    rxPollFinal = rxVersion2 && (second & 0x01) ? 1 : 0;
    txPollFinal = rxPollFinal ? kPollFinal : 0;
    return true;
}

void setTxSupervisory(uint8_t kind, uint8_t nr) {
    txExtended = currentLink->extended;
    txNr = nr;
    txControl = txExtended ? kind : static_cast<uint8_t>(nr * 32 + kind);
}

void setTxInformation(uint8_t nr, uint8_t ns) {
    txExtended = currentLink->extended;
    txNr = nr;
    txControl = txExtended ? static_cast<uint8_t>(ns * 2) : static_cast<uint8_t>(nr * 32 + ns * 2);
}

Message* buildFrame(uint8_t mark) {
    if (txVersion2) {
        txDest.bytes[6] |= txCommand;
        txSource.bytes[6] |= static_cast<uint8_t>(txCommand ^ kCBit);
    }
    Message* m = AllocBlock();
    if (m == nullptr) return nullptr;
    int hops = pathLength(txPath);
    bool ok = putAddress(m, txDest, false) && putAddress(m, txSource, hops == 0);
    for (int i = 0; ok && i < hops; ++i) ok = putAddress(m, pathEntry(txPath, i), i == hops - 1);
    uint8_t control = txControl;
    bool twoBytes = txExtended && (control & 0x03) != 0x03;
    if (twoBytes) {
        uint8_t second = static_cast<uint8_t>(txNr * 2 + (txVersion2 && txPollFinal ? 1 : 0));
        ok = ok && PutByte(m, control) && PutByte(m, second);
    } else {
        if (txVersion2) control = static_cast<uint8_t>(control | txPollFinal);
        ok = ok && PutByte(m, control);
    }
    if (!ok) {
        FreeMessage(m);
        return nullptr;
    }
    m->link = currentLink;
    m->kind = kKindFrame;
    m->flags = mark;
    // A final that answers no poll is a copy or long overdue (sequence.cpp):
    // the link counts its polls and remembers when it last polled.
    if (txVersion2 && txCommand && txPollFinal && currentLink != nullptr) {
        RecentAcks& r = currentLink->recent;
        r.pollAt = linkTime();
        r.pollFrom = r.queuedBytes;
        if (r.pollsOut != 0xFF) ++r.pollsOut;
    }
    return m;
}

void loadLinkHeader() {
    copyCall(currentLink->peerCall, txDest);
    copyCall(currentLink->ownCall, txSource);
    copyPath(currentLink->path, txPath);
}
