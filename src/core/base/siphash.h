// SipHash-1-3 with caller-given keys, fed incrementally. The index names
// its cache files and fingerprints its continuations with it, so the
// values must be the same in every run and on every host.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace qv {

class SipHasher13 {
 public:
  explicit SipHasher13(std::uint64_t k0 = 0, std::uint64_t k1 = 0);

  void write(std::string_view bytes);
  void write_u8(std::uint8_t v);
  // Eight bytes, little-endian.
  void write_u64(std::uint64_t v);
  // The bytes, then one 0xFF byte, so that ("ab","c") and ("a","bc") differ.
  void write_str(std::string_view s);
  // The component feed of a path: the prefix (drive or share) text, then the
  // bytes of every component between separators (separators and lone "."
  // components add nothing), then one 64-bit word mixing the component
  // lengths (each length added, then the word rotated right by 2).
  void write_path(const std::filesystem::path& p);

  std::uint64_t finish() const;

 private:
  void compress(std::uint64_t m);

  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint64_t tail_ = 0;   // pending bytes, little-endian
  unsigned ntail_ = 0;       // number of pending bytes (0..7)
  std::uint64_t length_ = 0; // total bytes written
};

}  // namespace qv
