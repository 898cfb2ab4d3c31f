// The monitor: intake, the client's filter, and the header line of a frame.
//
// A monitored frame is the whole AX.25 frame in a Message. Decoding it
// (ax25/frame.h) fills the received-frame registers and leaves the read
// position behind the control byte; the header text reads the registers,
// then consumes the PID (or the FRMR bytes), so that what is left to read is
// the information field the caller sends after the header.
#include "reports/monitor.h"

#include <cstdio>
#include <cstring>

#include "ax25/frame.h"
#include "ax25/link_table.h"
#include "ax25/xid.h"
#include "host/client_queues.h"
#include "reports/callsign_text.h"
#include "reports/operator_monitor.h"
#include "shell/pass_state.h"
#include "shell/platform.h"
#include "shell/settings.h"

namespace {

// monitorFlags bits.
constexpr uint8_t kMonitorInfo = 0x01;
constexpr uint8_t kMonitorUi = 0x02;
constexpr uint8_t kMonitorOther = 0x04;
constexpr uint8_t kMonitorConnected = 0x08;

using ax25::kControlDisc;
using ax25::kControlDm;
using ax25::kControlFrmr;
using ax25::kControlSabm;
using ax25::kControlUa;
using ax25::kControlUi;

bool IsInformation(uint8_t control) { return (control & 0x01) == 0; }
bool IsSupervisory(uint8_t control) { return (control & 0x03) == 0x01; }

void SendDigit(unsigned value) { PipeWriteByte(static_cast<uint8_t>('0' + (value & 0x07))); }

// --- the numbering of a monitored link --------------------------------------
//
// An I or S frame's control field has one byte modulo 8 and two modulo 128,
// and nothing in the frame says which: only the start of its link does (SABM
// or SABME, and the answer). The monitor keeps what it has seen start for
// the last few pairs of stations; our own links it asks the link table. A
// pair seen calling with SABME and not yet answered is of unknown numbering:
// its frames are shown as such rather than decoded wrongly. A pair never seen
// start is taken to number modulo 8, as links almost always do.
enum class Numbering : uint8_t { Mod8, Mod128, Unknown };

struct PairNumbering {
    Callsign a, b;  // the caller and the called
    Numbering numbering;
    bool used;
};
constexpr int kPairs = 16;
PairNumbering pairs[kPairs];
int nextPair = 0;
Numbering shownNumbering = Numbering::Mod8;  // of the frame the registers hold

bool SamePair(const PairNumbering& p, const Callsign& x, const Callsign& y) {
    return p.used && ((callsEqual(p.a, x) && callsEqual(p.b, y)) || (callsEqual(p.a, y) && callsEqual(p.b, x)));
}

PairNumbering* FindPair(const Callsign& x, const Callsign& y) {
    for (PairNumbering& p : pairs) {
        if (SamePair(p, x, y)) return &p;
    }
    return nullptr;
}

// What a link's U frames say of its numbering, after decodeFrame.
void NoteLinkStart() {
    PairNumbering* p = FindPair(rxSource, rxDest);
    switch (rxControl) {
        case ax25::kControlSabme:
            if (!rxCommand) return;
            if (p == nullptr) {
                p = &pairs[nextPair];
                nextPair = (nextPair + 1) % kPairs;
            }
            copyCall(rxSource, p->a);
            copyCall(rxDest, p->b);
            p->used = true;
            p->numbering = Numbering::Unknown;
            break;
        case kControlUa:
            // The answer to the SABME: the link numbers modulo 128.
            if (p != nullptr && p->numbering == Numbering::Unknown && callsEqual(p->b, rxSource)) {
                p->numbering = Numbering::Mod128;
            }
            break;
        case kControlSabm:
        case kControlDisc:
        case kControlDm:
        case kControlFrmr:
            // Modulo 8 again, or no link (FRMR: a 2.0 station refusing SABME).
            if (p != nullptr && (rxControl != kControlFrmr || p->numbering == Numbering::Unknown)) p->used = false;
            break;
        default: break;
    }
}

Numbering NumberingOfFrame() {
    for (int i = 0; i < channelCount && i < kLinkTableSize; ++i) {
        const LinkBlock& l = linkTable[i];
        if (l.state == Disconnected) continue;
        bool ours = (callsEqual(l.ownCall, rxSource) && callsEqual(l.peerCall, rxDest)) ||
                    (callsEqual(l.ownCall, rxDest) && callsEqual(l.peerCall, rxSource));
        if (ours) return l.extended ? Numbering::Mod128 : Numbering::Mod8;
    }
    const PairNumbering* p = FindPair(rxSource, rxDest);
    return p == nullptr ? Numbering::Mod8 : p->numbering;
}

void SendNumber3(unsigned value) {
    char text[4];
    std::snprintf(text, sizeof text, "%u", value & 0x7F);
    PipeWriteString(text);
}

// XID's parameters, read from the information field, in parentheses.
void SendXidParameters(Message* m) {
    uint8_t info[64];
    size_t n = 0;
    while (m->readCount < m->length && n < sizeof info) info[n++] = GetByte(m);
    ax25::XidParameters p;
    if (n == 0) return;
    if (!ax25::decodeXid(info, n, &p)) {
        PipeWriteString(" (malformed)");
        return;
    }
    char text[96];
    ax25::formatXid(p, text, sizeof text);
    const char* body = std::strncmp(text, "XID: ", 5) == 0 ? text + 5 : text;
    PipeWriteString(" (");
    PipeWriteString(body);
    PipeWriteByte(')');
}

// The further frames a modulo-128 SREJ names in its information field
// (multi-SREJ, N(R) x 2 a byte; two in a row with bit 0 set a span, shown
// as first-last), in parentheses.
void SendNamedFrames(Message* m) {
    if (m->readCount >= m->length) return;
    PipeWriteString(" (");
    int spanStart = -1;
    for (bool first = true; m->readCount < m->length;) {
        uint8_t b = GetByte(m);
        if ((b & 1) && spanStart < 0 && m->readCount < m->length) {
            spanStart = b >> 1;
            continue;
        }
        if (!first) PipeWriteByte(' ');
        first = false;
        if (spanStart >= 0 && (b & 1)) {
            SendNumber3(static_cast<unsigned>(spanStart));
            PipeWriteByte('-');
        } else if (spanStart >= 0) {
            SendNumber3(static_cast<unsigned>(spanStart));
            PipeWriteByte(' ');
        }
        spanStart = -1;
        SendNumber3(b >> 1);
    }
    PipeWriteByte(')');
}

// The control byte as it was on the air, for frames we have no name for.
void SendUnknownControl() {
    PipeWriteByte('?');
    SendHexByte(static_cast<uint8_t>(rxControl | (rxPollFinal ? ax25::kPollFinal : 0)));
    PipeWriteByte('H');
}

void SendFrameType(Message* m) {
    uint8_t control = rxControl;
    static constexpr const char* kSNames[4] = {"RR", "RNR", "REJ", "SREJ"};
    if (shownNumbering != Numbering::Mod8 && (IsInformation(control) || IsSupervisory(control))) {
        // Modulo 128: N(R) (and N(S)) in full. Of unknown numbering: the
        // type only, with "?" where the numbers would be.
        PipeWriteString(IsInformation(control) ? "I" : kSNames[(control >> 2) & 0x03]);
        if (shownNumbering == Numbering::Unknown) {
            PipeWriteByte('?');
            return;
        }
        SendNumber3(rxNr);
        if (IsInformation(control)) {
            PipeWriteByte(',');
            SendNumber3(rxNs);
        }
        return;
    }
    if (IsInformation(control)) {
        PipeWriteByte('I');
        SendDigit(control >> 5);
        SendDigit(control >> 1);
        return;
    }
    if (IsSupervisory(control)) {
        PipeWriteString(kSNames[(control >> 2) & 0x03]);
        SendDigit(control >> 5);
        return;
    }
    switch (control) {
        case kControlUi: PipeWriteString("UI"); break;
        case kControlDm: PipeWriteString("DM"); break;
        case kControlSabm: PipeWriteString("SABM"); break;
        case ax25::kControlSabme: PipeWriteString("SABME"); break;
        case ax25::kControlXid: PipeWriteString("XID"); break;
        case ax25::kControlTest: PipeWriteString("TEST"); break;
        case kControlDisc: PipeWriteString("DISC"); break;
        case kControlUa: PipeWriteString("UA"); break;
        case kControlFrmr:
            // The reject reason is only meaningful as the raw bytes: the
            // rejected control byte, the peer's V(R)/V(S), the WXYZ bits.
            PipeWriteString("FRMR");
            while (m->readCount < m->length) SendHexByte(GetByte(m));
            break;
        default: SendUnknownControl(); break;
    }
}

}  // namespace

void MonitorForgetLinks() {
    for (PairNumbering& p : pairs) p.used = false;
    nextPair = 0;
}

void MonitorIntake() {
    while (!ListEmpty(&monitorQueue)) {
        Message* m = AsMessage(ListUnlink(monitorQueue.next));
        StampMessage(m);
        // Every frame tells the numbering of its link, shown or not.
        if (decodeFrame(m) && (rxControl & 0x03) == 0x03) NoteLinkStart();
        OperatorMonitor(m);
        if (MonitorFilter(m)) {
            ListAppend(&monitorDisplayQueue, m);
        } else {
            FreeMessage(m);
        }
    }
}

bool MonitorDecode(Message* m) {
    if (!decodeFrame(m)) return false;
    shownNumbering = Numbering::Mod8;
    if (IsInformation(rxControl) || IsSupervisory(rxControl)) {
        shownNumbering = NumberingOfFrame();
        if (shownNumbering == Numbering::Mod128 && !decodeExtendedControl(m)) shownNumbering = Numbering::Unknown;
    }
    return true;
}

int MonitorFilter(Message* m) {
    // While the client works on a connected channel the monitor stays
    // silent unless it asked for monitoring there too. The link is looked up
    // from the channel: currentLink is the client's only while the host side
    // has just set it, and the link-layer stages move it in every pass.
    if (currentChannel >= 1 && currentChannel <= channelCount &&
        linkOfChannel(currentChannel)->state != Disconnected &&
        (settings.monitorFlags & kMonitorConnected) == 0) {
        return 0;
    }
    // Every frame in the monitor queues decoded once already (a received
    // frame is copied only after its address field decoded, and the engine
    // builds its own frames well formed). Should one not decode all the
    // same, the registers would describe some other frame: show nothing.
    if (!MonitorDecode(m)) return 0;

    uint8_t needed = kMonitorOther;
    if (IsInformation(rxControl)) {
        needed = kMonitorInfo;
    } else if (rxControl == kControlUi) {
        needed = kMonitorUi;
    }
    if ((settings.monitorFlags & needed) == 0) return 0;

    // The station filter looks at source and destination only: a station
    // that merely digipeats the frame does not make it match.
    uint8_t mode = settings.monitorFilterMode;
    if (mode == 1 || mode == 2) {
        bool listed = CallInList(rxSource, settings.monitorFilterList) ||
                      CallInList(rxDest, settings.monitorFilterList);
        if (mode == 1 && !listed) return 0;
        if (mode == 2 && listed) return 0;
    }
    return 1;
}

void SendMonitorHeader(Message* m) {
    PipeWriteString("fm ");
    SendCallsign(rxSource);
    PipeWriteString(" to ");
    SendCallsign(rxDest);
    SendPath(rxPath, 1);
    PipeWriteString(" ctl ");
    SendFrameType(m);

    // Version 1 frames are neither command nor response, and their P/F bit
    // is ignored: they get no mark.
    // Where the numbering is unknown, so is the place of P/F.
    if (rxVersion2 && shownNumbering != Numbering::Unknown) {
        if (rxPollFinal) {
            PipeWriteByte(rxCommand ? '+' : '-');
        } else {
            PipeWriteByte(rxCommand ? '^' : 'v');
        }
    }

    if (rxControl == ax25::kControlXid) SendXidParameters(m);
    if (shownNumbering == Numbering::Mod128 && rxControl == ax25::kControlSrej) SendNamedFrames(m);

    if ((IsInformation(rxControl) && shownNumbering != Numbering::Unknown) || rxControl == kControlUi) {
        PipeWriteString(" pid ");
        SendHexByte(m->readCount < m->length ? GetByte(m) : 0);
    }

    // The bit is clear in frames from a DAMA master.
    if ((rxSource.bytes[6] & ax25::kDamaBit) == 0) PipeWriteString(" [DAMA]");

    if (settings.timeStampMode == 2) SendTimeStamp(m->timestamp);
}

void SendMessageText(Message* m) {
    while (m->readCount < m->length) {
        uint8_t b = GetByte(m);
        PipeWriteByte(b);
        if (b == '\r' && settings.autoLinefeed == 1) PipeWriteByte('\n');
    }
}

void StampMessage(Message* m) { std::memcpy(m->timestamp, TimeStamp, sizeof m->timestamp); }

const char* FormatTimeStamp(const uint8_t stamp[6]) {
    // Room for three digits in every field, should a stamp set by the
    // client's date command hold a larger number.
    static char text[32];
    int first = dottedDates == 1 ? stamp[3] : stamp[4];
    int second = dottedDates == 1 ? stamp[4] : stamp[3];
    char separator = dottedDates == 1 ? '.' : '/';
    std::snprintf(text, sizeof text, "%02d%c%02d%c%02d %02d:%02d:%02d", first, separator, second, separator,
                  stamp[5], stamp[2], stamp[1], stamp[0]);
    return text;
}

void SendTimeStamp(const uint8_t stamp[6]) {
    PipeWriteString(" - ");
    PipeWriteString(FormatTimeStamp(stamp));
}

void SendHexByte(uint8_t b) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    PipeWriteByte(static_cast<uint8_t>(kDigits[b >> 4]));
    PipeWriteByte(static_cast<uint8_t>(kDigits[b & 0x0F]));
}
