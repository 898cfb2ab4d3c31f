// Emptying a running engine's queues and links between cases, for the
// link-layer tests and fuzz targets that drive the stages of a pass one by
// one, and then check that every block came back to the pool.
#pragma once

#include "ax25/link_table.h"
#include "buffers/buffer_pool.h"
#include "host/client_queues.h"
#include "kiss/kiss.h"

namespace engine_drain {

// The KISS transmitter runs until it has sent what waits for it and the
// frame it has begun (a thousand rounds at most).
inline void RunKissTransmitter() {
    for (int i = 0; i < 1000 && (!ListEmpty(&kissTxQueue) || txPending); ++i) KissTransmit();
    KissTransmit();
}

// Frames kept for resending, frames for the monitor, and the reports for
// the client go back to the pool.
inline void FreeReportQueues() {
    FreeQueue(&sentQueue);
    FreeQueue(&monitorQueue);
    FreeQueue(&monitorDisplayQueue);
    FreeQueue(&statusQueue);
}

// What waits for the client on every channel goes back to the pool.
inline void FreeChannelQueues() {
    for (int c = 1; c < kChannelSlots; ++c) FreeQueue(&channelQueue[c]);
}

// Every link that is not disconnected is cleared (its queues freed) and
// left disconnected.
inline void ClearLinks() {
    for (int i = 0; i < channelCount; ++i) {
        currentLink = &linkTable[i];
        if (currentLink->state != Disconnected) {
            clearLink();
            currentLink->state = Disconnected;
        }
    }
}

}  // namespace engine_drain
