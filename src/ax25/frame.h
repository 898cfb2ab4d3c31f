// The AX.25 frame as the link layer reads and writes it.
//
// A frame is one Message holding the bytes between the KISS delimiters:
// destination, source, up to 8 digipeaters (7 bytes each), the control
// byte, then for I and UI frames the PID and the information. Reading goes
// through decodeFrame, which fills the received-frame registers below and
// loads the reply to that frame into the transmit header template; writing
// goes through buildFrame, which turns the template into a new frame. Both
// register sets are process-wide and shared by the whole link layer and the
// monitor: a value there is good only until the next decode, load or build.
//
// Reception (the pass over received frames) is in reception.h; the text
// forms of callsigns are in reports/callsign_text.h.
#pragma once

#include <cstdint>

#include "buffers/buffer_pool.h"
#include "shell/settings.h"

namespace ax25 {

constexpr int kCallBytes = 7;      // six characters and the SSID byte
constexpr int kMaxDigipeaters = 8;
constexpr int kMaxInfo = 256;      // longest information field of an I frame

// SSID byte bits.
constexpr uint8_t kExtensionBit = 0x01;  // last address of the field
constexpr uint8_t kSsidMask = 0x1E;      // SSID 0..15 in bits 1..4
constexpr uint8_t kDamaBit = 0x20;       // clear in a source (bit 6 set): DAMA master
constexpr uint8_t kSpareBit6 = 0x40;     // the other reserved bit, normally set
constexpr uint8_t kCBit = 0x80;          // C bit (dest/source), H bit (digipeater)
constexpr uint8_t kHBit = 0x80;

// Control-field values with P/F clear; S frames add N(R) x 32.
constexpr uint8_t kPollFinal = 0x10;
constexpr uint8_t kControlRr = 0x01;
constexpr uint8_t kControlRnr = 0x05;
constexpr uint8_t kControlRej = 0x09;
constexpr uint8_t kControlSabm = 0x2F;
constexpr uint8_t kControlSabme = 0x6F;  // AX.25 2.2: numbering modulo 128
constexpr uint8_t kControlXid = 0xAF;
constexpr uint8_t kControlSrej = 0x0D;
constexpr uint8_t kControlTest = 0xE3;
constexpr uint8_t kControlDisc = 0x43;
constexpr uint8_t kControlDm = 0x0F;
constexpr uint8_t kControlUa = 0x63;
constexpr uint8_t kControlFrmr = 0x87;
constexpr uint8_t kControlUi = 0x03;

constexpr uint8_t kPidText = 0xF0;

// The message flags a frame is built with (see buildFrame): bit 0x01 asks
// the KISS transmitter to start the link's T1 once the frame has gone out,
// bit 0x02 marks a frame without information of its own (S or U).
constexpr uint8_t kMarkStartT1Bit = 0x01;
constexpr uint8_t kMarkSOrUBit = 0x02;
constexpr uint8_t kMarkNone = 0;                   // I and UI frames
constexpr uint8_t kMarkStartT1 = kMarkStartT1Bit;  // I frames that start T1
constexpr uint8_t kMarkSOrUNone = 2;               // S and U frames
constexpr uint8_t kMarkSOrUStartT1 = 3;            // S and U frames that start T1

// txCommand values.
constexpr uint8_t kCommand = 0x80;
constexpr uint8_t kResponse = 0x00;

// Message kind of every frame the link layer receives or builds.
constexpr uint8_t kKindFrame = 2;

}  // namespace ax25

// Received-frame registers, written by decodeFrame.
extern Callsign rxDest;        // characters in ASCII, SSID byte as received
extern Callsign rxSource;
extern CallsignList rxPath;    // digipeaters as received (H bits kept)
extern uint8_t rxControl;      // control byte with P/F cleared; the first byte of two-byte ones
extern uint8_t rxNr;           // N(R) of an I or S frame
extern uint8_t rxNs;           // N(S) of an I frame
extern uint8_t rxExtended;     // 1: the control field had two bytes (numbering modulo 128)
extern uint8_t rxCommand;      // 1: version 2 and destination C bit set
extern uint8_t rxPollFinal;    // 1: version 2 and P/F set
extern uint8_t rxVersion2;     // 1: the C bits of destination and source differ
extern uint16_t rxLength;      // bytes of the frame, addresses to the end

// Transmit header template, the only input of buildFrame.
extern Callsign txDest;        // bits 0 and 7 of the SSID byte cleared at load
extern Callsign txSource;
extern CallsignList txPath;    // sending order, H bits cleared
extern uint8_t txCommand;      // 0x80 command, 0 response
extern uint8_t txPollFinal;    // 0x10 P/F set, 0 not
extern uint8_t txVersion2;     // 1: put C bits and P/F into the frame
extern uint8_t txControl;      // control byte without P/F; of an I or S frame: see below
extern uint8_t txNr;           // N(R) of a two-byte control field
extern uint8_t txExtended;     // 1: an I or S frame gets the two-byte field

// Decodes the address and control fields of a frame (from its start) into
// the received-frame registers and loads the reply to it into the template
// (response, P/F as received, addresses swapped, path reversed). Returns
// false for a frame that is not usable AX.25: an address end bit early or
// missing, a ninth digipeater, an address cut short, no control byte. On
// success the read position is right behind the control byte. The message
// stays with the caller either way.
bool decodeFrame(Message* m);

// A frame of an I or S type on a link numbered modulo 128 has a control
// field of two bytes: I frames N(S) x 2, then N(R) x 2 + P; S frames the
// type byte (RR 0x01, RNR 0x05, REJ 0x09, SREJ 0x0D), then N(R) x 2 + P/F.
// decodeFrame, which cannot know the link's numbering, reads one byte; once
// reception has found a link numbered modulo 128, this reads the second
// byte of such a frame and sets rxControl, rxNr, rxNs and P/F (also in the
// reply template) again. Returns false when the byte is missing.
bool decodeExtendedControl(Message* m);

// The control field of an S frame (kind: kControlRr, ...) or an I frame
// with these numbers, for currentLink's numbering, into the template.
void setTxSupervisory(uint8_t kind, uint8_t nr);
void setTxInformation(uint8_t nr, uint8_t ns);

// Builds a new frame from the template: addresses (C bits set from
// txCommand when txVersion2), then the control byte. The message's link is
// currentLink, kind 2, flags = mark: 0/2 nothing after transmission, 1/3
// start T1 of the link once the frame has gone out (I and UI frames use 0
// and 1, all others 2 and 3). The caller owns the frame, appends PID and
// information if any, and queues it. Returns nullptr only if the pool is
// exhausted (the reserves keep that from happening).
Message* buildFrame(uint8_t mark);

// Loads the addresses of currentLink into the template (txDest = peerCall,
// txSource = ownCall, txPath = path); the other registers are the caller's.
void loadLinkHeader();

// Callsign operations on the storage form.
// Same six characters and same SSID (bits 1..4); other SSID bits ignored.
bool callsEqual(const Callsign& a, const Callsign& b);
bool isMyCall(const Callsign& a);
// Same six characters, neither first character a blank; SSID ignored.
bool callPrefixMatch(const Callsign& a, const Callsign& b);
// callsEqual entry by entry, and both lists end at the same entry.
bool pathsEqual(const CallsignList& a, const CallsignList& b);
// Copies the characters and the SSID byte with bits 0 and 7 cleared.
void copyCall(const Callsign& src, Callsign& dst);
// copyCall for every entry, then the terminating zero.
void copyPath(const CallsignList& src, CallsignList& dst);

// Entry i (0..7) of a list, and the number of entries before the zero byte.
inline Callsign& pathEntry(CallsignList& list, int i) {
    return *reinterpret_cast<Callsign*>(list.bytes + i * ax25::kCallBytes);
}
inline const Callsign& pathEntry(const CallsignList& list, int i) {
    return *reinterpret_cast<const Callsign*>(list.bytes + i * ax25::kCallBytes);
}
int pathLength(const CallsignList& list);

// Clears the first byte of rxDest and txDest (engine start: no stale address).
void frameRegistersInit();
