/*
 * Computes a keyed 64-bit hash over bytes fed in pieces. Each full eight-byte word is mixed into
 * the four state words, and a shorter rest waits in tail_ for more bytes or for finish. The typed
 * writers go through write, so how the bytes are split over calls does not change the result.
 */
#include "core/base/siphash.h"

#include <bit>
#include <cstring>
#include <string>

namespace qv {

namespace {

inline void sip_round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
  v0 += v1;
  v1 = std::rotl(v1, 13);
  v1 ^= v0;
  v0 = std::rotl(v0, 32);
  v2 += v3;
  v3 = std::rotl(v3, 16);
  v3 ^= v2;
  v0 += v3;
  v3 = std::rotl(v3, 21);
  v3 ^= v0;
  v2 += v1;
  v1 = std::rotl(v1, 17);
  v1 ^= v2;
  v2 = std::rotl(v2, 32);
}

}  // namespace

SipHasher13::SipHasher13(std::uint64_t k0, std::uint64_t k1)
    : v0_(k0 ^ 0x736f6d6570736575ULL),
      v1_(k1 ^ 0x646f72616e646f6dULL),
      v2_(k0 ^ 0x6c7967656e657261ULL),
      v3_(k1 ^ 0x7465646279746573ULL) {}

void SipHasher13::compress(std::uint64_t m) {
  v3_ ^= m;
  sip_round(v0_, v1_, v2_, v3_);
  v0_ ^= m;
}

void SipHasher13::write(std::string_view bytes) {
  length_ += bytes.size();
  const char* p = bytes.data();
  std::size_t n = bytes.size();
  auto byte = [](char c) { return static_cast<std::uint64_t>(static_cast<unsigned char>(c)); };
  // The pending word first, then whole words straight from the bytes.
  for (; ntail_ != 0 && n > 0; ++p, --n) {
    tail_ |= byte(*p) << (8 * ntail_);
    if (++ntail_ == 8) {
      compress(tail_);
      tail_ = 0;
      ntail_ = 0;
    }
  }
  for (; n >= 8; p += 8, n -= 8) {
    std::uint64_t m;
    std::memcpy(&m, p, 8);
    // Words count as little-endian on every host, which keeps the values equal across machines.
    if constexpr (std::endian::native == std::endian::big) m = std::byteswap(m);
    compress(m);
  }
  // Bytes are left here only when the pending word is empty, so at most seven land, at shifts 0 to
  // 48.
  for (; n > 0; ++p, --n) tail_ |= byte(*p) << (8 * ntail_++);
}

void SipHasher13::write_u8(std::uint8_t v) {
  const char c = static_cast<char>(v);
  write(std::string_view(&c, 1));
}

void SipHasher13::write_u64(std::uint64_t v) {
  char b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  write(std::string_view(b, 8));
}

void SipHasher13::write_str(std::string_view s) {
  write(s);
  write_u8(0xFF);
}

void SipHasher13::write_path(const std::filesystem::path& p) {
  // The generic form holds the prefix (drive letter or //server/share),
  // then "/"-separated components on every host.
  const std::string text = p.generic_string();
  const std::string prefix = p.root_name().generic_string();
  write(prefix);
  std::string_view rest(text);
  rest.remove_prefix(prefix.size());
  std::uint64_t mixed = 0;
  std::size_t start = 0;
  auto feed = [&](std::size_t end) {
    std::string_view comp = rest.substr(start, end - start);
    if (comp.empty() || comp == ".") return;
    write(comp);
    // Lengths 1 and 1, from "a/b" or "a/./b", give 0x4000000000000000 and then 0x5000000000000000;
    // "ab" gives 0x8000000000000000, so the two differ though their component bytes match.
    mixed = std::rotr(mixed + comp.size(), 2);
  };
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '/') {
      feed(i);
      start = i + 1;
    }
  }
  feed(rest.size());
  write_u64(mixed);
}

std::uint64_t SipHasher13::finish() const {
  // Works on copies, so more can be written after a finish.
  std::uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
  // The low byte of the length sits above the pending bytes, seven at most: after 11 bytes the top
  // byte is 0x0B, with three pending bytes at the bottom.
  const std::uint64_t b = ((length_ & 0xFF) << 56) | tail_;
  v3 ^= b;
  sip_round(v0, v1, v2, v3);
  v0 ^= b;
  v2 ^= 0xFF;
  sip_round(v0, v1, v2, v3);
  sip_round(v0, v1, v2, v3);
  sip_round(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

}  // namespace qv
