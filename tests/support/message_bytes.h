// A message's bytes read out for a comparison, for the tests and fuzz
// targets that look into the frames and texts the engine queues. The
// message's read position is left where it was.
#pragma once

#include <cstdint>
#include <vector>

#include "buffers/buffer_pool.h"

namespace message_bytes {

// From the message's first byte (`whole`) or from its read position on.
inline std::vector<uint8_t> Read(Message* m, bool whole = true) {
    std::vector<uint8_t> out;
    ReadPosition saved = SaveReadPosition(m);
    if (whole) Rewind(m);
    while (m->readCount < m->length) out.push_back(GetByte(m));
    RestoreReadPosition(m, saved);
    return out;
}

}  // namespace message_bytes
