/*
 * Turns SIGTERM and SIGINT into a flag that ordinary code can poll; nothing here clears it again.
 */
#include "platform/stop_signals.h"

#include <csignal>

namespace qv::platform {

namespace {

volatile std::sig_atomic_t recorded = 0;

// Just one sig_atomic_t store, which is allowed in a handler.
void record_signal(int) { recorded = 1; }

}  // namespace

void record_stop_signals() {
  struct sigaction action {};
  action.sa_handler = record_signal;
  sigemptyset(&action.sa_mask);
  // Start-up's reads and writes go on undisturbed.
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGTERM, SIGINT}) sigaction(signal, &action, nullptr);
}

bool stop_signal_recorded() { return recorded != 0; }

}  // namespace qv::platform
