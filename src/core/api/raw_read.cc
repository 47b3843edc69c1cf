#include "core/api/raw_read.h"

#include <charconv>

#include "core/base/text.h"
#include "platform/handle_io.h"

namespace qv::api {

std::string format_etag(std::uint64_t last_write_1601_100ns, std::uint64_t size) {
  const std::uint64_t diff = platform::unix_ticks_of_file_time(last_write_1601_100ns);
  // Nanoseconds can pass 64 bits (the count allows ~1.8e21), so the text
  // is formed from whole seconds and nine digits of fraction.
  const std::uint64_t secs = diff / 10'000'000, frac_ns = (diff % 10'000'000) * 100;
  // Digits written in place and appended to one text: no text of their own.
  auto digits = [](char (&buf)[24], std::uint64_t v) {
    return std::string_view(buf, static_cast<std::size_t>(std::to_chars(buf, buf + sizeof buf, v).ptr - buf));
  };
  char a[24], b[24];
  std::string out;
  out.reserve(48);
  out += digits(a, size);
  out += '-';
  if (secs == 0) {
    out += digits(b, frac_ns);
  } else {
    out += digits(a, secs);
    const std::string_view frac = digits(b, frac_ns);
    out.append(9 - frac.size(), '0');
    out += frac;
  }
  return out;
}

std::string format_etag_unix_ns(std::int64_t last_write_unix_ns, std::uint64_t size) {
  std::uint64_t ns = last_write_unix_ns < 0 ? 0 : static_cast<std::uint64_t>(last_write_unix_ns);
  return std::to_string(size) + "-" + std::to_string(ns);
}

std::string_view content_type_for_extension(std::string_view path) {
  constexpr std::string_view kOctet = "application/octet-stream";
  // Final component: after the last separator of either platform.
  auto sep = path.find_last_of("/\\");
  std::string_view name = sep == std::string_view::npos ? path : path.substr(sep + 1);
  if (name.empty() || name == "..") return kOctet;
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return kOctet;
  std::string_view ext = name.substr(dot + 1);
  // No known extension is longer than five letters; the rest need no
  // lower-cased copy to be told apart.
  if (ext.empty() || ext.size() > 5) return kOctet;
  char lower[5];
  for (std::size_t i = 0; i < ext.size(); ++i) lower[i] = ascii_lower(ext[i]);
  const std::string_view e(lower, ext.size());
  struct Row {
    std::string_view ext, type;
  };
  static constexpr Row kTable[] = {
      {"md", "text/plain; charset=utf-8"},   {"txt", "text/plain; charset=utf-8"},
      {"log", "text/plain; charset=utf-8"},  {"csv", "text/csv; charset=utf-8"},
      {"json", "application/json; charset=utf-8"}, {"jsonl", "application/json; charset=utf-8"},
      {"png", "image/png"},                  {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},                {"gif", "image/gif"},
      {"bmp", "image/bmp"},                  {"webp", "image/webp"},
      {"svg", "image/svg+xml"},              {"pdf", "application/pdf"},
      {"zip", "application/zip"},
  };
  for (const auto& r : kTable)
    if (r.ext.size() == e.size() && r.ext[0] == e[0] && r.ext == e) return r.type;
  return kOctet;
}

}  // namespace qv::api
