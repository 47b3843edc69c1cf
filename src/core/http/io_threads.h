// The io threads: a fixed set of threads, each running an io_context of
// its own, on which the servers' connections live. A connection stays on
// one thread from its accept to its end, so its socket, parser and
// handlers never change threads and need no strand.
//
// Created on first use and never destroyed (like the blocking pool): work
// a handler leaves behind (a timer, a detached wait) may still run while
// the process ends.
#pragma once

#include <cstddef>

#include <boost/asio/io_context.hpp>

namespace qv::http {

class IoThreads {
 public:
  // The process-wide set.
  static IoThreads& shared();

  std::size_t size() const;
  boost::asio::io_context& context(std::size_t i);

 private:
  explicit IoThreads(std::size_t n);
  struct Impl;
  Impl* impl_;
};

}  // namespace qv::http
