#include "core/base/blocking.h"

#include <algorithm>
#include <thread>

namespace qv::async {

boost::asio::thread_pool& blocking_pool() {
  // Enough threads that the eight API permits, searches and the exec
  // runtime's short waits never queue behind each other on a small
  // machine. Never destroyed: jobs may still end during process exit.
  static auto* pool = new boost::asio::thread_pool(
      std::max<std::size_t>(32, 2 * std::thread::hardware_concurrency()));
  return *pool;
}

}  // namespace qv::async
