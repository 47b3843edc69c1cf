#include <openssl/sha.h>

#include "platform/crypto.h"

namespace qv::platform {

Sha256Digest sha256(std::string_view bytes) {
  Sha256Digest out{};
  ::SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), out.data());
  return out;
}

}  // namespace qv::platform
