#include "core/base/blocking.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>

#include "core/base/mutex.h"

namespace qv::async {

namespace {

// Jobs handed over and not ended, and the threads there are for them.
std::atomic<std::size_t> g_jobs{0};
std::atomic<std::size_t> g_threads{kBlockingPoolStartThreads};
Mutex g_grow_mu;

}  // namespace

std::size_t blocking_pool_max_threads() {
  return std::max<std::size_t>(32, 2 * std::thread::hardware_concurrency());
}

std::size_t blocking_pool_threads() { return g_threads.load(); }

boost::asio::thread_pool& blocking_pool() {
  // Never destroyed: jobs may still end during process exit.
  static auto* pool = new boost::asio::thread_pool(kBlockingPoolStartThreads);
  return *pool;
}

namespace detail {

void blocking_job_posted() {
  const std::size_t jobs = g_jobs.fetch_add(1) + 1;
  if (jobs <= g_threads.load()) return;
  MutexLock lock(g_grow_mu);
  // Every thread has a job (the new one waits): one more thread, which
  // serves the pool until the process ends.
  if (g_jobs.load() <= g_threads.load() || g_threads.load() >= blocking_pool_max_threads()) return;
  try {
    std::thread([] { blocking_pool().attach(); }).detach();
    g_threads.fetch_add(1);
  } catch (const std::system_error&) {
    // No thread to be had: the job waits for one of the others.
  }
}

void blocking_job_done() { g_jobs.fetch_sub(1); }

}  // namespace detail

}  // namespace qv::async
