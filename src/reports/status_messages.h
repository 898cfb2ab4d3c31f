// Link status messages, and the two hand-overs of information between a
// link and the client.
//
// The link layer raises an event with ReportStatus and a code; the message
// ("(1) CONNECTED to DL1ABC via DB0XYZ") is stamped and queued where the
// client finds it: statusQueue in terminal mode without unattended
// operation, otherwise the channelQueue of the link's channel
// (host/client_queues.h). A connect request (code 9) always goes to
// statusQueue and names the caller from the transmit header template.
//
// Received information goes to the client's channel queue through
// DeliverToChannel, which also applies the client's flow control; the
// client's information (and the unattended connect text) goes to a link's
// send queue through QueueInfo. The selections the G and L commands fetch
// and count by (CountMessages, FirstMessage) are in
// host/message_selection.h.
#pragma once

#include <cstdint>

#include "buffers/buffer_pool.h"
#include "host/message_selection.h"

namespace StatusCode {
constexpr uint8_t Connected = 1;          // "CONNECTED to"
constexpr uint8_t Disconnected = 2;       // "DISCONNECTED fm"
constexpr uint8_t Busy = 3;               // "BUSY fm"
constexpr uint8_t LinkFailure = 4;        // "LINK FAILURE with"
constexpr uint8_t LinkResetFrom = 5;      // "LINK RESET fm"
constexpr uint8_t LinkResetTo = 6;        // "LINK RESET to"
constexpr uint8_t FrameRejectFrom = 7;    // "FRAME REJECT fm"
constexpr uint8_t FrameRejectTo = 8;      // "FRAME REJECT to"
constexpr uint8_t ConnectRequest = 9;     // "CONNECT REQUEST fm "
}  // namespace StatusCode

// Told the text of each link status message (codes 1..8) as it is queued,
// for the station's log: zorvand writes it to standard error, so that a
// headless station's journal shows its links come and go. Null: nobody is
// told. Set before the engine starts; called inside a pass.
extern void (*linkStatusLog)(const char* text);

// The link layer's one entry: codes 1..8 concern currentLink, code 9 the
// caller in the template; any other code does nothing. Code 1 for a link
// still Disconnected (a station has just connected to us: the report comes
// before the state table moves the link on) also queues the unattended
// connect text on the link, ahead of anything else, when unattendedMode is
// set.
void ReportStatus(uint8_t code);

// Builds and queues the status message of code 1..8 for currentLink:
// "(", the channel, ") ", the text, a blank, the peer and its path, and
// for the frame-reject codes the three FRMR bytes in hex in parentheses.
void QueueStatusMessage(uint8_t code);

// Writes a status message to a client in terminal mode: CR LF, "* ", the
// text, the date and time when timeStampMode is not 0, " *" BEL CR LF. The
// message stays with the caller.
void SendStatusLine(Message* m);

// Offers a received information message of a link (m->link; read position
// behind the PID) to the client's queue of the link's channel. Returns 1
// when the queue took it (unlinked from the link's rxQueue, counted into
// the channel's pendingBytes), 0 when the client must catch up first: while
// the link's receiver is busy, as long as anything at all waits; otherwise
// once more than pendingLimit bytes wait. With force, or in unattended
// mode, the limit does not apply. In unattended mode 2 in terminal mode,
// information that begins with "//Q" (either case) asks for the link to be
// ended (quit bit) once its send queue is empty; it is delivered all the
// same.
int DeliverToChannel(Message* m, int force);

// Appends an information message to currentLink's txQueue (txCount + 1);
// the link owns it after.
void QueueInfo(Message* m);
