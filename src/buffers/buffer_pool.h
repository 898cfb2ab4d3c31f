// The buffer pool and the messages built from it.
//
// Every frame, text line and status report in the engine is a Message: one
// header block plus a chain of data blocks, all BufferBlocks of one pool made
// once at engine start. After start nothing else is allocated; memory
// pressure shows in `freeCount`, which callers test against fixed reserves
// before they allocate (kReserve* below).
//
// Ownership: a message has one owner at a time: the producer's pointer while
// it is written, then the queue it is appended to, then the consumer that
// unlinks it. Whoever takes a message out of a queue must queue it again or
// free it with FreeMessage.
//
// A message is written from empty, rewound, then read; never written after a
// rewind or a read (one cursor serves both). A reader checks readCount <
// length before each GetByte.
#pragma once

#include <cstddef>
#include <cstdint>

#include "buffers/list.h"

struct LinkBlock;

constexpr int kBlockPayload = 64;

// One pool block. As a data block it carries kBlockPayload bytes right after
// its links; as a message header the same storage holds the fields below.
struct BufferBlock : ListHead {
    ListHead chain;          // data blocks, in order
    ListHead* cursorBlock;   // block of the cursor; &chain = before the first
    uint16_t cursorOffset;   // next byte within cursorBlock's payload
    uint16_t length;         // bytes written
    uint16_t readCount;      // bytes read since the last rewind
    LinkBlock* link;         // link the frame was built for or belongs to
    uint8_t kind;            // 0 information, 1..9 status message, 2 frame
    uint8_t flags;           // frame to send: bit 0 = start T1; info: the PID
    uint8_t timestamp[6];    // second, minute, hour, day, month, year % 100
};

using Message = BufferBlock;

// The block size the pool is carved into: the two links and 64 payload
// bytes. (On a 64-bit host the links are 16 bytes, so a block is 80.)
constexpr size_t kBlockSize = sizeof(ListHead) + kBlockPayload;
static_assert(sizeof(BufferBlock) <= kBlockSize, "header fields must fit in a block");

// The first payload byte of a data block.
inline uint8_t* BlockPayload(ListHead* block) {
    return reinterpret_cast<uint8_t*>(block) + sizeof(ListHead);
}

struct BufferPool {
    uint8_t* memory;  // blockCount * kBlockSize bytes, owned by the shell
    uint16_t blockCount;
};

extern BufferPool pool;
extern ListHead freeList;
// Always the number of blocks on freeList: the engine's one measure of
// memory pressure.
extern uint16_t freeCount;

// Reserves the callers hold against freeCount.
constexpr uint16_t kReserveMonitor = 128;   // > : copy frames for the monitor
constexpr uint16_t kReserveConnect = 64;    // > : accept a connect request
constexpr uint16_t kReserveInfo = 60;       // > : take in a received I frame
constexpr uint16_t kReserveBusyOn = 60;     // < : own receiver busy
constexpr uint16_t kReserveBusyOff = 80;    // > : leave own receiver busy
constexpr uint16_t kReserveClient = 40;     // <=: refuse client lines
// <=: refuse client information for a connected link. Above what the own
// receiver needs to stay ready (80) plus a full burst of frames in flight, so
// that a client's data queued for sending never turns its own link busy; the
// client is told "TNC BUSY" instead and sends again when blocks come back.
constexpr uint16_t kReserveLinkInfo = 128;
constexpr uint16_t kReserveTransmit = 32;   // <=: do not send, straight to sentQueue

// Builds the pool over `memory` (blockCount * kBlockSize bytes): releases
// blocks 0..N-1 in address order, so the first allocations come out in
// address order.
void PoolInit(uint8_t* memory, uint16_t blockCount);

// Takes the first free block as an empty, rewound message; the caller owns
// it. Returns nullptr when the free list is empty; the pool stays intact.
// `link`, `kind`, `flags` and `timestamp` are not cleared: the producer sets
// what its consumers read.
Message* AllocBlock();

// Gives one block back (to the tail of the free list, reset as an empty
// message). The block must not be in a list any more.
void ReleaseBlock(ListHead* block);

// Gives a message's data blocks and its header back. The header must have
// been unlinked from its queue first.
void FreeMessage(Message* m);

// Unlinks and frees every message of a queue, first to last.
void FreeQueue(ListHead* head);

// Appends one byte; returns 0 (message unchanged) when a new data block was
// needed and the pool is empty, 1 otherwise.
int PutByte(Message* m, uint8_t b);
// Reads the next byte. The caller has checked readCount < length.
uint8_t GetByte(Message* m);
void Rewind(Message* m);
// The byte at `offset` (< length) of a message, in place, whatever the read
// position.
inline uint8_t* MessageByte(Message* m, int offset) {
    ListHead* block = m->chain.next;
    for (int i = offset / kBlockPayload; i > 0; --i) block = block->next;
    return BlockPayload(block) + offset % kBlockPayload;
}

// Saves and restores the read position around a look-ahead.
struct ReadPosition {
    ListHead* cursorBlock;
    uint16_t cursorOffset;
    uint16_t readCount;
};
inline ReadPosition SaveReadPosition(const Message* m) {
    return {m->cursorBlock, m->cursorOffset, m->readCount};
}
inline void RestoreReadPosition(Message* m, const ReadPosition& p) {
    m->cursorBlock = p.cursorBlock;
    m->cursorOffset = p.cursorOffset;
    m->readCount = p.readCount;
}

// Queue element helpers: the message at the head of a queue, or nullptr.
inline Message* FirstMessageOf(ListHead* head) {
    return ListEmpty(head) ? nullptr : static_cast<Message*>(head->next);
}
inline Message* AsMessage(ListHead* node) { return static_cast<Message*>(node); }

// Blocks a message of `length` bytes occupies: the header plus its chain.
constexpr int BlocksFor(int length) { return 1 + (length + kBlockPayload - 1) / kBlockPayload; }

// The global frame queues.
extern ListHead kissRxQueue;   // good frames from the TNC
extern ListHead kissTxQueue;   // frames for the KISS transmitter
extern ListHead sentQueue;     // frames the transmitter has finished with
extern ListHead monitorQueue;  // frames for the monitor stage

// Convenience for tests and tools: a message holding `data`.
Message* MessageFromBytes(const uint8_t* data, size_t n);
