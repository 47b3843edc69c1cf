/*
 * Runs a callable on a new thread with a stack size the caller picks, and blocks until it returns.
 * The thread gets only a pointer to fn, which stays valid because the caller waits here.
 */
#include <windows.h>

#include "platform/thread.h"

namespace qv::platform {

namespace {
DWORD WINAPI trampoline(LPVOID arg) {
  (*static_cast<const std::function<void()>*>(arg))();
  return 0;
}
}  // namespace

std::expected<void, SysError> run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& fn) {
  // The size is the reserved stack, not just its first commit.
  HANDLE thread = ::CreateThread(nullptr, stack_bytes, trampoline, const_cast<std::function<void()>*>(&fn),
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  // On this path fn has not run.
  if (thread == nullptr) return std::unexpected(last_error("CreateThread"));
  ::WaitForSingleObject(thread, INFINITE);
  ::CloseHandle(thread);
  return {};
}

long current_process_id() { return static_cast<long>(::GetCurrentProcessId()); }

}  // namespace qv::platform
