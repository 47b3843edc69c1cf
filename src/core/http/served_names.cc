#include "core/http/served_names.h"

#include <algorithm>
#include <charconv>

#include "core/base/text.h"

namespace qv::http {

namespace {

bool valid_name(std::string_view name) {
  return !name.empty() && std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
  });
}

}  // namespace

std::vector<std::string> published_host_forms(std::string_view entry_url) {
  constexpr std::string_view kScheme = "https://";
  if (!entry_url.starts_with(kScheme)) return {};
  std::string_view rest = entry_url.substr(kScheme.size());
  const std::string authority = ascii_lower(rest.substr(0, rest.find_first_of("/?#")));
  std::string_view name = authority;
  std::uint32_t port = 443;
  if (auto colon = name.rfind(':'); colon != std::string_view::npos) {
    std::string_view digits = name.substr(colon + 1);
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty() || port == 0 || port > 65535)
      return {};
    name = name.substr(0, colon);
  }
  if (!valid_name(name)) return {};
  if (port == 443) return {std::string(name), std::string(name) + ":443"};
  return {std::string(name) + ":" + std::to_string(port)};
}

void ServedNames::set_published_entry(const std::optional<std::string>& entry_url) {
  std::vector<std::string> forms = entry_url ? published_host_forms(*entry_url) : std::vector<std::string>{};
  WriterLock lock(mu_);
  published_ = std::move(forms);
}

bool ServedNames::accepts(const RequestHead& head, std::uint16_t loopback_port) const {
  const auto [first, last] = head.headers.equal_range(beast_http::field::host);
  if (first == last) return head.version < 11;
  if (std::next(first) != last) return false;
  const std::string host = ascii_lower(std::string_view(first->value()));
  const std::string port = std::to_string(loopback_port);
  auto loopback = [&](std::string_view name) {
    const std::string_view h = host;
    return h.size() == name.size() + 1 + port.size() && h.starts_with(name) && h[name.size()] == ':' &&
           h.ends_with(port);
  };
  if (loopback_port != 0 && (loopback("127.0.0.1") || loopback("localhost"))) return true;
  ReaderLock lock(mu_);
  return std::ranges::find(published_, host) != published_.end();
}

}  // namespace qv::http
