// The client's side of the engine: host-mode framing and terminal mode.
//
// HostPass is the last stage of every service pass. Its common part keeps
// the engine's time (link timers, the once-a-second counters) and the CON
// and STA lamps; then it reads what the client sent: one host frame per
// pass in host mode, one typed byte per pass in terminal mode (terminal.h).
// Replies are in reply.h, the commands in commands.h, the queues the client
// reads in client_queues.h.
#pragma once

// Once at engine start, after the buffer pool and the link table.
void HostInit();
// Once per ServiceTick, as its last stage.
void HostPass();
// Answers the poll on channel 255: which channels have something waiting.
void HostPoll();
// A new client has attached (called by the client link, on any thread).
// Its first bytes start a new frame or line: what the last client left half
// sent -- a frame cut off, a line not ended -- is dropped at the start of
// the next pass. hostMode stays as it is; clients rely on that.
void HostClientAttached();
