#include "service/tunnel/cloudflared_output.h"

#include <string>

#include "core/stores/redact.h"
#include "core/base/text.h"
#include "core/base/time.h"
#include "service/tunnel/tool_text.h"

namespace qv::service::tunnel {

namespace {

constexpr std::size_t kLineMax = 2048;
constexpr std::size_t kReadChunk = 1024;
constexpr std::string_view kMetricsMarker = "Starting metrics server on 127.0.0.1:";

constexpr Message kOriginUnreachable{{
    "Cloudflare 无法连接本地服务",
    "Cloudflare cannot reach the local service",
    "Cloudflare からローカルサービスに到達できません",
    "Cloudflare가 로컬 서비스에 연결할 수 없습니다",
}};
constexpr Message kDnsFailed{{
    "Cloudflare 域名解析失败",
    "Cloudflare domain resolution failed",
    "Cloudflare のドメイン名を解決できませんでした",
    "Cloudflare 도메인 확인에 실패했습니다",
}};
constexpr Message kEdgeFailed{{
    "Cloudflare 边缘连接失败",
    "Cloudflare edge connection failed",
    "Cloudflare エッジへの接続に失敗しました",
    "Cloudflare 에지 연결에 실패했습니다",
}};

constexpr std::string_view kErrorKeywords[] = {
    "err",     "fail",    "fatal",        "panic",     "unable",    "refused",  "denied",
    "invalid", "timeout", "unauthorized", "forbidden", "not found", "no such",
};

// "+"? and one to five digits, at most 65535.
std::optional<std::uint16_t> parse_port(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.size() > 5) return std::nullopt;
  auto v = parse_uint64(s);
  if (!v || *v > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(*v);
}

std::string clean_line(std::string_view text) {
  std::string kept;
  for (char32_t c : utf8_decode(text)) {
    if ((c < 0x20 && c != '\t') || (c >= 0x7F && c <= 0x9F)) continue;
    utf8_append(kept, c);
  }
  std::string words = one_line(kept);
  if (words.empty()) return words;
  return std::string(trim_white_space(stores::redact_secrets(words, true, 200).text));
}

}  // namespace

void classify_cloudflared_line(service::CloudflaredMonitor& monitor, std::string_view raw) {
  const std::string text = utf8_lossy(raw);
  if (auto at = text.find(kMetricsMarker); at != std::string::npos) {
    auto from = at + kMetricsMarker.size();
    if (auto end = text.find("/metrics", from); end != std::string::npos) {
      if (auto port = parse_port(std::string_view(text).substr(from, end - from))) {
        monitor.metrics_port = *port;
        return;
      }
    }
  }
  std::string cleaned = clean_line(text);
  if (!cleaned.empty()) {
    monitor.last_line = cleaned;
    std::string lower = ascii_lower(text);
    for (auto k : kErrorKeywords)
      if (lower.find(k) != std::string::npos) {
        monitor.last_error_line = cleaned;
        break;
      }
  }
  const Message* failure = nullptr;
  if (text.find("Unable to reach the origin service") != std::string::npos)
    failure = &kOriginUnreachable;
  else if (text.find("no such host") != std::string::npos ||
           text.find("failed to resolve") != std::string::npos)
    failure = &kDnsFailed;
  else if (text.find("Failed to serve tunnel connection") != std::string::npos ||
           text.find("failed to dial to edge") != std::string::npos)
    failure = &kEdgeFailed;
  if (failure)
    monitor.failure = service::CloudflaredFailure{std::string(failure->in(monitor.language)), now_rfc3339_utc()};
}

void read_cloudflared_output(platform::PipeReader pipe, std::shared_ptr<service::CloudflaredMonitor> monitor) {
  {
    MutexLock lock(monitor->mutex);
    monitor->language = ui_language();
  }
  std::string line;
  auto finish_line = [&] {
    MutexLock lock(monitor->mutex);
    classify_cloudflared_line(*monitor, line);
    line.clear();
  };
  char buf[kReadChunk];
  for (;;) {
    auto r = pipe.read(buf);
    if (!r || r->bytes == 0) break;
    for (std::size_t i = 0; i < r->bytes; ++i) {
      if (buf[i] == '\n') finish_line();
      else if (line.size() < kLineMax) line += buf[i];
    }
  }
  if (!line.empty()) finish_line();
}

}  // namespace qv::service::tunnel
