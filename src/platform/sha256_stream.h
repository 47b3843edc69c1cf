// SHA-256 over data that arrives in pieces (a file hashed as it is read),
// from the same provider as platform/crypto.h.
#pragma once

#include <memory>
#include <string_view>

#include "platform/crypto.h"

namespace qv::platform {

class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;

  void update(std::string_view bytes);
  // The digest of everything given so far; the stream is spent afterwards.
  Sha256Digest finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace qv::platform
