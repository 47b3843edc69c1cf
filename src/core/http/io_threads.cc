#include "core/http/io_threads.h"

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>

namespace qv::http {

namespace asio = boost::asio;

struct IoThreads::Impl {
  struct Lane {
    // One thread runs it: Asio then takes no locks for its handlers.
    asio::io_context io{1};
    asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  };
  std::vector<std::unique_ptr<Lane>> lanes;
};

IoThreads::IoThreads(std::size_t n) : impl_(new Impl) {
  for (std::size_t i = 0; i < n; ++i) {
    auto lane = std::make_unique<Impl::Lane>();
    asio::io_context* io = &lane->io;
    std::thread([io] { io->run(); }).detach();
    impl_->lanes.push_back(std::move(lane));
  }
}

IoThreads& IoThreads::shared() {
  // A thread per two cores, up to eight: a loopback client costs about as
  // much processor as the server, and the threads share four file permits
  // and one audit file, so threads past that count add hand-overs and
  // wake-ups between threads (and memory) rather than answers. Never
  // destroyed.
  static auto* threads = new IoThreads(std::clamp<std::size_t>(std::thread::hardware_concurrency() / 2, 2, 8));
  return *threads;
}

std::size_t IoThreads::size() const { return impl_->lanes.size(); }

asio::io_context& IoThreads::context(std::size_t i) { return impl_->lanes[i]->io; }

}  // namespace qv::http
