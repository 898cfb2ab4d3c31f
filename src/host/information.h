// Information from the client on its way to the air: a host frame's data
// or a typed line becomes a Message with the PID for "no layer 3", and goes
// out unproto on channel 0 or into a connected link's send queue.
#pragma once

#include <cstdint>

#include "buffers/buffer_pool.h"

constexpr uint8_t kPidNoLayer3 = 0xF0;

// Refuses client information while the pool is down to its reserve: the
// link layer needs the blocks that remain to acknowledge and deliver. For a
// connected link the reserve is larger (kReserveLinkInfo): what the client
// queues there stays in the pool until the peer acknowledges it. On refusal
// "TNC BUSY - LINE IGNORED" is the answer and false returned.
bool ClientInformationAccepted();

// A rewound information message of `n` bytes (and a CR after them when
// `endWithCr`); the caller owns it. nullptr when the pool ran dry.
Message* BuildInformation(const uint8_t* bytes, uint16_t n, bool endWithCr);

// Sends the message as an unproto frame from myCall to the unproto
// destination and path, then answers; "NO SOURCE CALLSIGN" instead when no
// own callsign is set. Frees the message in both cases.
void SendUnprotoInformation(Message* m);

// Hands the message to currentLink's send queue (it owns it now) and
// answers.
void SendLinkInformation(Message* m);
