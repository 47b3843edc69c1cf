/*
 * Runs a function on a new thread with a chosen stack size and waits for it to end, and reports
 * the process id.
 */
#include <pthread.h>
#include <unistd.h>

#include "platform/thread.h"

namespace qv::platform {

namespace {
void* trampoline(void* arg) {
  (*static_cast<const std::function<void()>*>(arg))();
  return nullptr;
}
}  // namespace

std::expected<void, SysError> run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& fn) {
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return std::unexpected(error_from_code(rc, "pthread_attr_init"));
  int rc = pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  // The thread borrows fn by address, which holds because the join below comes before the return.
  // A refused stack size skips this call.
  if (rc == 0) rc = pthread_create(&thread, &attr, trampoline, const_cast<std::function<void()>*>(&fn));
  pthread_attr_destroy(&attr);
  if (rc != 0) return std::unexpected(error_from_code(rc, "pthread_create"));
  pthread_join(thread, nullptr);
  return {};
}

long current_process_id() { return static_cast<long>(::getpid()); }

}  // namespace qv::platform
