// Reception of unnumbered frames: setting a link up and down (SABM,
// SABME, UA, DISC, DM), FRMR, XID and TEST, and UI frames for a link. The
// reception pass (reception.cpp) calls these once it has decoded a frame
// and found its link: each reads the frame just decoded (the rx*
// registers, the reply template) and acts on currentLink, found in state
// s0. Only reception includes this header.
#pragma once

#include <cstdint>

#include "ax25/frame.h"
#include "buffers/buffer_pool.h"

namespace ax25::reception {

// Bytes of m behind its read position.
inline int remaining(const Message* m) { return m->length - m->readCount; }
inline bool isCommandWithPoll() { return rxCommand && rxPollFinal; }

// A U frame other than UI; m is read behind its control field, and stays
// the caller's.
void receiveUFrame(Message* m, uint8_t s0);
// A UI frame on a link's addresses: a poll in it is answered with DM.
void receiveUiFrame();

}  // namespace ax25::reception
