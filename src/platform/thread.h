// Threads whose stack size the program chooses (std::thread cannot).
#pragma once

#include <cstddef>
#include <expected>
#include <functional>

#include "platform/error.h"

namespace qv::platform {

// Runs `fn` on a new thread with a stack of `stack_bytes` and waits for it
// to end. Fails, without running `fn`, when the thread cannot be started.
std::expected<void, SysError> run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& fn);

// This process's id.
long current_process_id();

}  // namespace qv::platform
