// Start-up of the desktop program: language, run profile and data folder,
// the application context (built on its own thread with an 8 MiB stack),
// the identifier and the window's start settings for the profile, then the
// shell, whose event loop keeps the main thread until the process ends.
#pragma once

#include <cstddef>

namespace qv::app {

// Exit codes: 0 for an orderly exit; kRefusedStart for a start refused
// before anything was created (unknown profile, a development data home
// that touches the production one); kContextFailed when the application
// context cannot be built; kShellFailed when the shell cannot be built.
inline constexpr int kRefusedStart = 2;
inline constexpr int kContextFailed = 101;
inline constexpr int kShellFailed = 1;
inline constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

int run(int argc, char** argv);

}  // namespace qv::app
