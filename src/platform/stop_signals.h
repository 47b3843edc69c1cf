// SIGTERM (a log-out, `kill`) and SIGINT (Ctrl+C) from the program's first
// line on (Linux only; the Windows program stops through its windows'
// messages). The desktop shell takes both over as exit requests once its
// loop is set up; until then a default disposition would end the process
// half-started, by the signal, with files half-written and the service
// port held to the end. Recorded instead, the shell stops in order as soon
// as its loop runs.
#pragma once

namespace qv::platform {

// Installs a handler for SIGTERM and SIGINT that only records the arrival.
// Before any thread starts; a later handler (the shell's) replaces it.
void record_stop_signals();
// True once SIGTERM or SIGINT reached the recording handler.
bool stop_signal_recorded();

}  // namespace qv::platform
