#include "platform/windows/write_all-win32.h"

namespace qv::platform {

std::expected<void, SysError> write_all_handle(HANDLE h, std::string_view bytes, std::size_t* written) {
  constexpr std::size_t kMaxChunk = 1u << 30;
  const std::size_t total = bytes.size();
  auto done = [&] {
    if (written) *written = total - bytes.size();
  };
  while (!bytes.empty()) {
    DWORD put = 0;
    const DWORD want = static_cast<DWORD>(bytes.size() < kMaxChunk ? bytes.size() : kMaxChunk);
    if (!::WriteFile(h, bytes.data(), want, &put, nullptr)) {
      done();
      return std::unexpected(last_error("write"));
    }
    if (put == 0) {
      done();
      return std::unexpected(SysError{0, "failed to write whole buffer"});
    }
    bytes.remove_prefix(put);
  }
  done();
  return {};
}

}  // namespace qv::platform
