#include "app/updater/release_feed.h"

#include <cstdio>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/base/time.h"
#include "core/stores/atomic_write.h"
#include "platform/detached_start.h"
#include "platform/fs.h"
#include "platform/http_fetch.h"
#include "app/updater/bounded_fetch.h"
#include "app/updater/release_version.h"

namespace qv::app::updater {

namespace {

std::string type_word(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::boolean: return "boolean `" + v.dump() + "`";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case nlohmann::json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case nlohmann::json::value_t::string: return "string " + v.dump();
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    default: return "null";
  }
}

Result<std::optional<std::string>> optional_text(const nlohmann::json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) return fail("invalid type: " + type_word(*it) + ", expected a string");
  return std::optional<std::string>(it->get<std::string>());
}

FeedError network(std::string text) { return {FeedError::Kind::network, std::move(text)}; }

}  // namespace

std::string_view this_platform_key() {
#ifdef _WIN32
  return "windows-x86_64";
#else
  return "linux-x86_64";
#endif
}

Result<StaticReleaseManifest> parse_static_manifest(std::string_view body) {
  nlohmann::json doc = nlohmann::json::parse(body, nullptr, false);
  if (doc.is_discarded()) return fail("expected a JSON document of struct StaticReleaseManifest");
  if (!doc.is_object()) return fail("invalid type: " + type_word(doc) + ", expected struct StaticReleaseManifest");
  StaticReleaseManifest m;
  auto version = doc.find("version");
  if (version == doc.end()) return fail("missing field `version`");
  if (!version->is_string()) return fail("invalid type: " + type_word(*version) + ", expected a string");
  m.version = version->get<std::string>();
  auto notes = optional_text(doc, "notes");
  if (!notes) return std::unexpected(notes.error());
  auto date = optional_text(doc, "pub_date");
  if (!date) return std::unexpected(date.error());
  m.notes = std::move(*notes);
  m.pub_date = std::move(*date);
  return m;
}

std::string facility_date_text(std::string_view rfc3339) {
  auto t = parse_rfc3339(rfc3339);
  if (!t) return std::string(rfc3339);
  using namespace std::chrono;
  const auto days = floor<std::chrono::days>(*t);
  const year_month_day ymd{days};
  const auto since_midnight = *t - days;
  const auto h = duration_cast<hours>(since_midnight);
  const auto m = duration_cast<minutes>(since_midnight - h);
  const auto s = duration_cast<seconds>(since_midnight - h - m);
  const auto ns = duration_cast<nanoseconds>(since_midnight - h - m - s).count();
  std::string fraction = std::to_string(1'000'000'000 + ns).substr(1);
  while (fraction.size() > 1 && fraction.back() == '0') fraction.pop_back();
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %d:%02d:%02d.%s +00:00:00", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), static_cast<int>(h.count()),
                static_cast<int>(m.count()), static_cast<int>(s.count()), fraction.c_str());
  return buf;
}

Result<ReleaseFeed> ReleaseFeed::build(FeedSettings settings, std::chrono::seconds timeout) {
  if (settings.manifest_url.empty()) return fail("no release manifest address is configured");
  auto key = parse_public_key(settings.public_key);
  if (!key) return std::unexpected(key.error());
  return ReleaseFeed(std::move(settings), *key, timeout);
}

std::expected<std::optional<ReleaseUpdate>, FeedError> ReleaseFeed::check(std::string_view current) const {
  platform::HttpFetchRequest request{settings_.manifest_url, settings_.user_agent, timeout_, settings_.ca_file};
  auto answer = fetch_bounded(request, kManifestLimit);
  if (!answer) {
    using K = BoundedFetchError::Kind;
    if (answer.error().kind == K::too_large) return std::unexpected(FeedError{FeedError::Kind::other, "the release manifest is too large"});
    return std::unexpected(network(answer.error().detail));
  }
  if (answer->status == 404)
    return std::unexpected(FeedError{FeedError::Kind::no_release, "the endpoint has no release manifest"});
  if (answer->status != 200)
    return std::unexpected(network("the release manifest answered status " + std::to_string(answer->status)));
  auto doc = nlohmann::json::parse(answer->body, nullptr, false);
  auto base = parse_static_manifest(answer->body);
  if (!base) return std::unexpected(FeedError{FeedError::Kind::no_release, "no valid release: " + base.error()});
  if (!is_newer_release(base->version, current)) return std::optional<ReleaseUpdate>{};
  auto platforms = doc.find("platforms");
  if (platforms == doc.end() || !platforms->is_object())
    return std::unexpected(FeedError{FeedError::Kind::no_release, "no valid release: the manifest lists no platforms"});
  auto entry = platforms->find(this_platform_key());
  if (entry == platforms->end() || !entry->is_object() || !entry->contains("url") || !(*entry)["url"].is_string() ||
      !entry->contains("signature") || !(*entry)["signature"].is_string())
    return std::unexpected(FeedError{FeedError::Kind::no_release,
                                     "no valid release: the manifest has no entry for " + std::string(this_platform_key())});
  ReleaseUpdate update;
  update.version = std::string(bare_version(base->version));
  update.notes = base->notes;
  if (base->pub_date) update.date = facility_date_text(*base->pub_date);
  update.url = (*entry)["url"].get<std::string>();
  update.signature = (*entry)["signature"].get<std::string>();
  return std::optional<ReleaseUpdate>(std::move(update));
}

std::expected<std::vector<std::uint8_t>, FeedError> ReleaseFeed::download(
    const ReleaseUpdate& update, const std::function<void(std::size_t, std::optional<std::uint64_t>)>& on_chunk,
    const std::function<void()>& on_complete) const {
  std::vector<std::uint8_t> bytes;
  std::optional<std::uint64_t> total;
  unsigned status = 0;
  bool too_large = false;
  platform::HttpFetchHandlers handlers;
  handlers.on_head = [&](unsigned s, std::optional<std::uint64_t> length) {
    status = s;
    total = length;
    return s == 200;
  };
  handlers.on_chunk = [&](std::span<const char> chunk) {
    if (bytes.size() + chunk.size() > kDownloadLimit) {
      too_large = true;
      return false;
    }
    bytes.insert(bytes.end(), chunk.begin(), chunk.end());
    if (on_chunk) on_chunk(chunk.size(), total);
    return true;
  };
  platform::HttpFetchRequest request{update.url, settings_.user_agent, update.download_timeout, settings_.ca_file};
  auto done = platform::http_fetch(request, handlers);
  if (!done) {
    if (too_large) return std::unexpected(FeedError{FeedError::Kind::other, "the release file is too large"});
    if (done.error().kind == platform::HttpFetchError::Kind::stopped)
      return std::unexpected(network("the download answered status " + std::to_string(status)));
    if (done.error().kind == platform::HttpFetchError::Kind::setup)
      return std::unexpected(FeedError{FeedError::Kind::other, done.error().detail});
    return std::unexpected(network(done.error().detail));
  }
  if (*done != 200) return std::unexpected(network("the download answered status " + std::to_string(*done)));
  if (on_complete) on_complete();
  // Nothing downloaded is used before its signature holds.
  if (auto ok = verify_signature(key_, update.signature, bytes); !ok)
    return std::unexpected(FeedError{FeedError::Kind::signature, ok.error()});
  return bytes;
}

Status ReleaseFeed::install(const ReleaseUpdate& update, std::span<const std::uint8_t> bytes,
                            const std::filesystem::path& folder) const {
  if (auto made = platform::create_directories(folder); !made) return fail(made.error().message());
#ifdef _WIN32
  const std::string name = "Quorvane-" + update.version + "-setup.exe";
#else
  const std::string name = "Quorvane-" + update.version + "-setup";
#endif
  const auto file = folder / name;
  std::string_view data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (auto written = stores::write_file_atomic(file, data); !written) return fail(written.error().message());
  std::error_code ec;
  std::filesystem::permissions(file, std::filesystem::perms::owner_all, ec);
  if (ec) return fail("the installer cannot be made executable: " + ec.message());
  if (auto started = platform::start_detached(file, {"/PASSIVE"}); !started) return fail(started.error().message());
  return {};
}

}  // namespace qv::app::updater
