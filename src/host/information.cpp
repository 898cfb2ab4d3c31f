#include "host/information.h"

#include "ax25/link_table.h"
#include "ax25/transmit.h"
#include "buffers/buffer_pool.h"
#include "host/client_queues.h"
#include "host/reply.h"
#include "reports/status_messages.h"
#include "shell/settings.h"

bool ClientInformationAccepted() {
    // Information for a link waits in its send queue until acknowledged:
    // it may not take the blocks reception and the monitor live on.
    // Unproto information is sent and freed at once.
    bool toLink = currentChannel >= 1 && currentChannel <= channelCount &&
                  linkOfChannel(currentChannel)->state != Disconnected;
    if (freeCount > (toLink ? kReserveLinkInfo : kReserveClient)) return true;
    SendErrorReply("TNC BUSY - LINE IGNORED");
    return false;
}

Message* BuildInformation(const uint8_t* bytes, uint16_t n, bool endWithCr) {
    Message* m = AllocBlock();
    if (m == nullptr) return nullptr;
    m->kind = 0;
    m->flags = kPidNoLayer3;
    m->link = nullptr;
    for (uint16_t i = 0; i < n; ++i) {
        if (!PutByte(m, bytes[i])) {
            FreeMessage(m);
            return nullptr;
        }
    }
    if (endWithCr && !PutByte(m, '\r')) {
        FreeMessage(m);
        return nullptr;
    }
    Rewind(m);
    return m;
}

void SendUnprotoInformation(Message* m) {
    if (settings.myCall.bytes[0] == ' ') {
        SendErrorReply("NO SOURCE CALLSIGN");
    } else {
        // sendUnproto copies the bytes into a frame of its own.
        sendUnproto(m, settings.myCall, settings.unprotoDest, settings.unprotoVia);
        SendOk();
    }
    FreeMessage(m);
}

void SendLinkInformation(Message* m) {
    QueueInfo(m);
    SendOk();
}
