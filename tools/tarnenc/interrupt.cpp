#include "interrupt.h"

#include <csignal>

#ifndef _WIN32
#include <pthread.h>
#endif

namespace tool {

namespace {

volatile std::sig_atomic_t g_signal = 0;

// Async-signal-safe: one store to a sig_atomic_t.
extern "C" void note_signal(int signal) { g_signal = signal; }

#ifndef _WIN32
void set_held(bool held) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(held ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

void set_handler(int signal, void (*handler)(int)) {
  struct sigaction action = {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // Reads and writes go on after the handler: the host stops between frames.
  action.sa_flags = SA_RESTART;
  sigaction(signal, &action, nullptr);
}
#else
void set_held(bool) {}  // the C runtime runs the handler on a thread of its own

void set_handler(int signal, void (*handler)(int)) { std::signal(signal, handler); }
#endif

}  // namespace

void hold_interrupts() {
  set_held(true);
  set_handler(SIGINT, note_signal);
  set_handler(SIGTERM, note_signal);
}

void release_interrupts() { set_held(false); }

int interrupt_signal() { return g_signal; }

void restore_default_interrupts() {
  set_handler(SIGINT, SIG_DFL);
  set_handler(SIGTERM, SIG_DFL);
}

int interrupt_exit_status(int signal) { return 128 + signal; }

const char* interrupt_name(int signal) { return signal == SIGINT ? "SIGINT" : "SIGTERM"; }

}  // namespace tool
