#include "platform/everything_ipc.h"

namespace qv::platform {

namespace {

void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::uint32_t get_u32(std::string_view d, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(d[at + i])) << (8 * i);
  return v;
}

char16_t get_u16(std::string_view d, std::size_t at) {
  return static_cast<char16_t>(static_cast<unsigned char>(d[at]) |
                               (static_cast<unsigned>(static_cast<unsigned char>(d[at + 1])) << 8));
}

}  // namespace

std::string encode_everything_query(std::uint32_t reply_window, std::uint32_t reply_id, std::uint32_t offset,
                                    std::uint32_t max_rows, std::u16string_view search_text) {
  std::string out;
  out.reserve(28 + 2 * (search_text.size() + 1));
  put_u32(out, reply_window);
  put_u32(out, reply_id);
  put_u32(out, 0);  // search flags
  put_u32(out, offset);
  put_u32(out, max_rows);
  put_u32(out, 4);  // request flags: full path and file name
  put_u32(out, 1);  // sort: name ascending
  for (char16_t u : search_text) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  }
  out.append(2, '\0');
  return out;
}

std::optional<std::vector<std::u16string>> decode_everything_reply(std::string_view d) {
  constexpr std::size_t kHead = 20;
  if (d.size() < kHead || d.size() > kMaxEverythingReplyBytes) return std::nullopt;
  if (get_u32(d, 12) != 4) return std::nullopt;
  const std::uint64_t count = get_u32(d, 4);
  const std::uint64_t table_end = kHead + count * 8;
  if (table_end > d.size()) return std::nullopt;
  std::vector<std::u16string> rows;
  rows.reserve(static_cast<std::size_t>(count));
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t at = get_u32(d, static_cast<std::size_t>(kHead + i * 8 + 4));
    if (at < table_end || at + 4 > d.size()) return std::nullopt;
    const std::uint64_t units = get_u32(d, static_cast<std::size_t>(at));
    const std::uint64_t text = at + 4;
    const std::uint64_t end = text + units * 2;  // the zero unit sits here
    if (end + 2 > d.size()) return std::nullopt;
    if (get_u16(d, static_cast<std::size_t>(end)) != 0) return std::nullopt;
    std::u16string s;
    s.reserve(static_cast<std::size_t>(units));
    for (std::uint64_t k = 0; k < units; ++k) s += get_u16(d, static_cast<std::size_t>(text + 2 * k));
    rows.push_back(std::move(s));
  }
  return rows;
}

}  // namespace qv::platform
