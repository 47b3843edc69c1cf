#include "service/tunnel/tool_text.h"

#include "core/stores/redact.h"
#include "core/base/text.h"
#include "platform/unicode.h"

namespace qv::service::tunnel {

namespace {

constexpr Message kToolJsonFailureWithTool{{
    "{}（工具：{}，输出：{}）",
    "{} (tool: {}, output: {})",
    "{}（ツール: {}、出力: {}）",
    "{} (도구: {}, 출력: {})",
}};
constexpr Message kToolJsonFailure{{
    "{}（输出：{}）",
    "{} (output: {})",
    "{}（出力: {}）",
    "{} (출력: {})",
}};
constexpr Message kEmptyOutput{{"空输出", "empty output", "出力なし", "출력 없음"}};
constexpr Message kCheckSignIn{{
    "请检查工具的登录状态和权限",
    "Check the tool sign-in and permissions",
    "ツールのサインイン状態と権限を確認してください",
    "도구 로그인 상태와 권한을 확인하세요",
}};
constexpr Message kServeNotEnabled{{
    "此 tailnet 尚未启用 Serve；请在浏览器中打开此链接完成授权，然后重试：{}",
    "Serve is not enabled on this tailnet; open this link in your browser to authorize it, then "
    "retry: {}",
    "この tailnet では Serve が有効になっていません。ブラウザーでこのリンクを開いて承認してから、再試行してください: {}",
    "이 tailnet에서 Serve가 활성화되어 있지 않습니다. 브라우저에서 이 링크를 열어 승인한 뒤 다시 시도하세요: {}",
}};
constexpr Message kFunnelNotEnabled{{
    "此 tailnet 尚未启用 Funnel；请在浏览器中打开此链接完成授权，然后重试：{}",
    "Funnel is not enabled on this tailnet; open this link in your browser to authorize it, then "
    "retry: {}",
    "この tailnet では Funnel が有効になっていません。ブラウザーでこのリンクを開いて承認してから、再試行してください: {}",
    "이 tailnet에서 Funnel이 활성화되어 있지 않습니다. 브라우저에서 이 링크를 열어 승인한 뒤 다시 시도하세요: {}",
}};

// Ends a link in running text: white space, control characters and the
// characters that quote or bracket a link.
bool is_terminating(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  if (c == '"' || c == '<' || c == '>' || c == '`') return true;
  return platform::is_white_space(c);
}

bool is_trailing_punctuation(char c) {
  return c == '!' || c == '\'' || c == ')' || c == ',' || c == '.' || c == ';' || c == ']';
}

// Length of the UTF-8 sequence that starts with `c` (1 for a stray byte).
std::size_t sequence_length(unsigned char c) {
  if (c < 0x80) return 1;
  if ((c >> 5) == 6) return 2;
  if ((c >> 4) == 14) return 3;
  if ((c >> 3) == 30) return 4;
  return 1;
}

bool is_link_char(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'()*+,-./:;=?@[]_~").find(static_cast<char>(c)) !=
         std::string_view::npos;
}

}  // namespace

std::vector<std::string> trim_output_text(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  for (char32_t c : utf8_decode(text)) {
    if (platform::is_white_space(c)) {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      utf8_append(word, c);
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

std::string one_line(std::string_view text) {
  std::string out;
  for (const auto& w : trim_output_text(text)) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

std::string first_chars(std::string_view text, std::size_t n) {
  std::size_t i = 0, count = 0;
  while (i < text.size() && count < n) {
    i = std::min(text.size(), i + sequence_length(static_cast<unsigned char>(text[i])));
    ++count;
  }
  return std::string(text.substr(0, i));
}

Result<nlohmann::json> parse_tool_json(std::string_view output, std::string_view message,
                                       const std::optional<std::filesystem::path>& tool) {
  auto value = nlohmann::json::parse(output.begin(), output.end(), nullptr, false);
  if (!value.is_discarded()) return value;
  std::string shown = mask_tool_output(first_chars(one_line(utf8_lossy(output)), 120), 120);
  if (shown.empty()) shown = localized_text(kEmptyOutput);
  if (tool) return fail(localize_current(kToolJsonFailureWithTool, message, tool->string(), shown));
  return fail(localize_current(kToolJsonFailure, message, shown));
}

std::string mask_tool_output(std::string_view text, std::size_t max_chars) {
  if (text.find(kTailscaleLoginPrefix) != std::string_view::npos) return std::string(text);
  std::string masked(trim_white_space(stores::redact_secrets(text, true, max_chars).text));
  return masked.empty() ? std::string(text) : masked;
}

std::string summarize_tool_output(std::string_view primary, std::string_view fallback) {
  std::string_view text = trim_white_space(primary).empty() ? fallback : primary;
  std::vector<std::string_view> lines;
  while (lines.size() < 3 && !text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    line = trim_white_space(line);  // also drops the carriage return of "\r\n"
    if (!line.empty()) lines.push_back(line);
  }
  if (lines.empty()) return localized_text(kCheckSignIn);
  std::string joined;
  for (auto l : lines) {
    if (!joined.empty()) joined += " / ";
    joined += l;
  }
  return first_chars(joined, 400);
}

bool is_valid_login_url_tail(std::string_view text) {
  if (text.size() > 256) return false;
  if (text.find("..") != std::string_view::npos) return false;
  if (text.find('\\') != std::string_view::npos) return false;
  if (text.size() <= kTailscaleLoginPrefix.size() || !text.starts_with(kTailscaleLoginPrefix))
    return false;
  for (unsigned char c : text)
    if (!is_link_char(c)) return false;
  return true;
}

std::optional<std::string> extract_login_url(std::string_view text, bool require_end) {
  std::size_t from = 0;
  for (;;) {
    std::size_t at = text.find(kTailscaleLoginPrefix, from);
    if (at == std::string_view::npos) return std::nullopt;
    // The candidate ends at the first terminating character (decoded, so
    // that non-ASCII white space counts too).
    std::size_t end = at;
    bool terminated = false;
    while (end < text.size()) {
      std::size_t next =
          std::min(text.size(), end + sequence_length(static_cast<unsigned char>(text[end])));
      auto decoded = utf8_decode(text.substr(end, next - end));
      if (!decoded.empty() && is_terminating(decoded[0])) {
        terminated = true;
        break;
      }
      end = next;
    }
    if (require_end && !terminated) return std::nullopt;
    std::string_view candidate = text.substr(at, end - at);
    while (!candidate.empty() && is_trailing_punctuation(candidate.back()))
      candidate.remove_suffix(1);
    if (is_valid_login_url_tail(candidate)) return std::string(candidate);
    from = at + kTailscaleLoginPrefix.size();
  }
}

std::string tailnet_feature_disabled_message(const std::vector<std::string>& args,
                                             std::string_view link) {
  const bool serve = !args.empty() && args.front() == "serve";
  return localize_current(serve ? kServeNotEnabled : kFunnelNotEnabled, link);
}

}  // namespace qv::service::tunnel
