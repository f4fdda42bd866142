// Ctrl-C and termination. The handlers only note the signal; the host checks
// it between frames, stops reading and finishes the stream with what it has
// put, so the file ends with a sequence end code.
#pragma once

namespace tool {

// Installs the handlers for SIGINT and SIGTERM (on Windows: Ctrl-C and
// Ctrl-Break through the C runtime), with the signals held back until
// release_interrupts(): threads started in between, the encoder's, inherit
// the hold and never run the handler.
void hold_interrupts();
void release_interrupts();

// 0, or the signal that asked the host to stop.
int interrupt_signal();

// After an interrupt: a second one ends the process at once.
void restore_default_interrupts();

// The exit status after a signal: 128 + its number (130 SIGINT, 143 SIGTERM).
int interrupt_exit_status(int signal);

// "SIGINT", "SIGTERM".
const char* interrupt_name(int signal);

}  // namespace tool
