// Terminal mode: the client is a plain terminal. Typed characters are
// echoed, edited and gathered into a line; a line that begins with ESC is a
// command, any other line is information for the selected channel. CR or LF
// ends a line; an LF right after the CR that ended one is the second half of
// a CR LF line end and is dropped. What
// waits for the client goes out as text whenever no line is being typed.
#pragma once

// The terminal-mode part of HostPass: delivery, then one input byte.
void TerminalPass();
// A new client (or a new engine): no line is hidden by CTRL-R, and no CR
// has just ended a line.
void TerminalClientAttached();
