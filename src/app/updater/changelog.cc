#include "app/updater/changelog.h"

#include <array>

#include "core/base/text.h"
#include "core/base/time.h"
#include "app/updater/bounded_fetch.h"
#include "app/updater/changelog_texts.h"

namespace qv::app::updater {

namespace {

constexpr Message kClientFailed{{"无法初始化更新日志请求客户端", "Could not initialize the changelog request client",
                                 "変更履歴のリクエストクライアントを初期化できませんでした",
                                 "변경 로그 요청 클라이언트를 초기화할 수 없습니다"}};
constexpr Message kConnectFailed{{"无法连接 GitHub 同步更新日志", "Could not connect to GitHub to sync the changelog",
                                  "変更履歴を同期するために GitHub に接続できませんでした",
                                  "변경 로그를 동기화하기 위해 GitHub에 연결할 수 없습니다"}};
constexpr Message kUnavailable{{"最新更新日志暂时不可用", "The latest changelog is temporarily unavailable",
                                "最新の変更履歴は一時的に利用できません", "최신 변경 로그를 일시적으로 사용할 수 없습니다"}};
constexpr Message kInterrupted{{"读取更新日志时中断", "Reading the changelog was interrupted",
                                "変更履歴の読み取りが中断されました", "변경 로그 읽기가 중단되었습니다"}};
constexpr Message kTooLarge{{"更新日志内容超过允许的大小", "The changelog content exceeds the allowed size",
                             "変更履歴の内容が許可されたサイズを超えています", "변경 로그 내용이 허용 크기를 초과합니다"}};
constexpr Message kBadEncoding{{"更新日志编码无效", "The changelog encoding is invalid", "変更履歴のエンコードが無効です",
                                "변경 로그 인코딩이 올바르지 않습니다"}};
constexpr Message kBadFormat{{"更新日志格式无效", "The changelog format is invalid", "変更履歴の形式が無効です",
                              "변경 로그 형식이 올바르지 않습니다"}};

constexpr std::chrono::seconds kChangelogTimeout{12};

std::string remote_url(const UpdaterRuntime& rt, Language l) {
  return rt.config.changelog_page_base + std::string(changelog_file_name(l));
}

std::string cache_answer(std::string_view markdown, std::string_view source, const std::optional<std::string>& synced,
                         const std::string& url) {
  nlohmann::ordered_json o;
  o["markdown"] = markdown;
  o["source"] = source;
  if (synced) o["synced_at"] = *synced;
  else o["synced_at"] = nullptr;
  o["remote_url"] = url;
  return o.dump();
}

}  // namespace

Result<Language> parse_language_arg(const nlohmann::json& value) {
  if (value.is_string()) return language_from_json(value.get<std::string>());
  if (value.is_object() && value.size() == 1 && value.begin().value().is_null())
    return language_from_json(value.begin().key());
  return fail("invalid type: expected a string or a map with a single key");
}

std::string_view changelog_file_name(Language l) {
  switch (l) {
    case Language::zh_cn: return "CHANGELOG.md";
    case Language::en: return "CHANGELOG.en.md";
    case Language::ja: return "CHANGELOG.ja.md";
    case Language::ko: return "CHANGELOG.ko.md";
  }
  return "CHANGELOG.en.md";
}

const std::string& bundled_changelog(Language l) {
  static const std::array<std::string, 4> texts = [] {
    std::array<std::string, 4> out;
    for (std::size_t i = 0; i < 4; ++i) {
      for (char ch : kBuiltInChangelogs[i]) {
        if (ch == '\n') out[i] += '\r';
        if (ch != '\r') out[i] += ch;
      }
    }
    return out;
  }();
  return texts[static_cast<std::size_t>(l)];
}

std::string get_bundled_changelog(const UpdaterRuntime& rt, Language l) {
  const std::string url = remote_url(rt, l);
  if (auto cached = rt.changelog(std::string(language_json(l))))
    return cache_answer(cached->markdown, "remote", cached->synced_at, url);
  return cache_answer(bundled_changelog(l), "bundled", std::nullopt, url);
}

Result<std::string> fetch_remote_changelog(UpdaterRuntime& rt, Language l) {
  platform::HttpFetchRequest request{rt.config.changelog_raw_base + std::string(changelog_file_name(l)),
                                     rt.config.feed.user_agent, kChangelogTimeout, rt.config.feed.ca_file};
  auto answer = fetch_bounded(request, kChangelogLimit);
  if (!answer) {
    using K = BoundedFetchError::Kind;
    switch (answer.error().kind) {
      case K::setup: return fail(localize_current(kClientFailed));
      case K::connect: return fail(localize_current(kConnectFailed));
      case K::read: return fail(localize_current(kInterrupted));
      case K::too_large: return fail(localize_current(kTooLarge));
    }
  }
  if (answer->status != 200) return fail(localize_current(kUnavailable));
  if (!is_valid_utf8(answer->body)) return fail(localize_current(kBadEncoding));
  if (answer->body.find("## [") == std::string::npos) return fail(localize_current(kBadFormat));
  const std::string synced = synced_at_text(std::chrono::system_clock::now());
  rt.store_changelog(std::string(language_json(l)), CachedChangelog{answer->body, synced});
  return cache_answer(answer->body, "remote", synced, remote_url(rt, l));
}

std::string synced_at_text(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto secs = floor<seconds>(t);
  std::string base = rfc3339_utc(secs);  // ...+00:00
  const auto ns = duration_cast<nanoseconds>(t - secs).count();
  if (ns == 0) return base;
  std::string digits = std::to_string(1'000'000'000 + ns).substr(1);
  if (ns % 1'000'000 == 0) digits.resize(3);
  else if (ns % 1'000 == 0) digits.resize(6);
  return base.substr(0, 19) + "." + digits + base.substr(19);
}

}  // namespace qv::app::updater
