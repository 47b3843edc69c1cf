/*
 * Finds a newer release in a JSON manifest, downloads this platform's installer and starts it. A
 * check turns the manifest into a ReleaseUpdate, returned only once its signature text has been
 * verified against the configured key. Download takes that value, verifies the signature text
 * again, streams into a temporary file and checks those bytes on the disk before the file is kept;
 * install then starts it. The operations are const and the feed holds only settings, key and
 * timeout, so what one step learns reaches the next through the returned values. Each failure
 * carries a kind that callers use to choose their reaction.
 */
#include "app/updater/release_feed.h"

#include <cstdio>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/base/encoding.h"
#include "core/base/time.h"
#include "platform/detached_start.h"
#include "platform/fs.h"
#include "platform/http_fetch.h"
#include "app/updater/bounded_fetch.h"
#include "app/updater/installer_file.h"
#include "app/updater/release_version.h"

namespace qv::app::updater {

namespace {

// Scalars are shown with their value, containers only by their kind, so an error never quotes a
// nested document. A number 12 gives "integer `12`"; strings need no added quotes because dump()
// writes them.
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

// A missing key and an explicit null both succeed with an empty optional; only a present value of
// another type fails. Callers therefore test the Result first and the optional inside it second.
Result<std::optional<std::string>> optional_text(const nlohmann::json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) return fail("invalid type: " + type_word(*it) + ", expected a string");
  return std::optional<std::string>(it->get<std::string>());
}

FeedError network(std::string text) { return {FeedError::Kind::network, std::move(text)}; }
FeedError other(std::string text) { return {FeedError::Kind::other, std::move(text)}; }
FeedError bad_signature(std::string text) { return {FeedError::Kind::signature, std::move(text)}; }

// The last name of the address's path, its escapes decoded.
std::string url_file_name(std::string_view url) {
  // Query and fragment go first, so a slash inside them is not taken for the last path separator:
  // "a/b.exe?x=1/2" gives "b.exe".
  url = url.substr(0, url.find_first_of("?#"));
  const std::size_t slash = url.rfind('/');
  return percent_decode_lenient(slash == std::string_view::npos ? url : url.substr(slash + 1), false);
}

// The signer's own word on what was signed, against what the manifest says.
Result<ReleaseSignature> signed_release(const PublicKey& key, const ReleaseUpdate& update) {
  // read verifies the trusted comment's own signature, so it has to succeed before any field of
  // that comment is believed below.
  auto signature = ReleaseSignature::read(key, update.signature);
  if (!signature) return signature;
  auto version = signature->comment_field("version");
  if (!version) return fail("the signature's trusted comment names no version");
  // Compared as text, not as numbers: a signed "v1.2.3" matches "1.2.3", but "1.2.3+a" does not.
  // update.version must already be bare, as manifest_version returns it.
  if (bare_version(*version) != update.version)
    return fail("the signature is for version " + std::string(*version) + ", the manifest offers " + update.version);
  const std::string file = url_file_name(update.url);
  // The file field is optional. A comment without one passes, while one that has it must equal the
  // decoded name exactly, letter case included.
  if (auto signed_file = signature->comment_field("file"); signed_file && *signed_file != file)
    return fail("the signature is for the file " + std::string(*signed_file) + ", the manifest's address names " + file);
  return signature;
}

}  // namespace

// check looks this text up verbatim among the members of `platforms`, so it has to change together
// with the manifests that are published.
std::string_view this_platform_key() {
#ifdef _WIN32
  return "windows-x86_64";
#else
  return "linux-x86_64";
#endif
}

Result<StaticReleaseManifest> parse_static_manifest(std::string_view body) {
  // With exceptions turned off, a syntax error yields a discarded value, which has to be tested
  // for before the document is used.
  nlohmann::json doc = nlohmann::json::parse(body, nullptr, false);
  if (doc.is_discarded()) return fail("expected a JSON document of struct StaticReleaseManifest");
  if (!doc.is_object()) return fail("invalid type: " + type_word(doc) + ", expected struct StaticReleaseManifest");
  StaticReleaseManifest m;
  auto version = doc.find("version");
  if (version == doc.end()) return fail("missing field `version`");
  // Unlike the two optional fields, a null version is refused here as a wrong type.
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
  // floor rounds towards the earlier day also for times before 1970, so the time since midnight is
  // never negative.
  const auto days = floor<std::chrono::days>(*t);
  const year_month_day ymd{days};
  const auto since_midnight = *t - days;
  const auto h = duration_cast<hours>(since_midnight);
  const auto m = duration_cast<minutes>(since_midnight - h);
  const auto s = duration_cast<seconds>(since_midnight - h - m);
  const auto ns = duration_cast<nanoseconds>(since_midnight - h - m - s).count();
  // Adding a billion keeps the leading zeros: 50,000,000 ns becomes "1050000000", then
  // "050000000", then "05" once the trailing zeros are gone. The loop leaves one digit, so a whole
  // second gives "0".
  std::string fraction = std::to_string(1'000'000'000 + ns).substr(1);
  while (fraction.size() > 1 && fraction.back() == '0') fraction.pop_back();
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %d:%02d:%02d.%s +00:00:00", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), static_cast<int>(h.count()),
                static_cast<int>(m.count()), static_cast<int>(s.count()), fraction.c_str());
  return buf;
}

// The constructor is private and the key is parsed here, so every feed that exists has an address
// and a decoded key.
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
    // An oversized manifest is not a network fault: the kind decides which message the user gets
    // in feed_route.
    if (answer.error().kind == K::too_large) return std::unexpected(FeedError{FeedError::Kind::other, "the release manifest is too large"});
    return std::unexpected(network(answer.error().detail));
  }
  // A 404 means that nothing is published, which feed_route treats as being up to date; other
  // unexpected statuses count as network failures.
  if (answer->status == 404)
    return std::unexpected(FeedError{FeedError::Kind::no_release, "the endpoint has no release manifest"});
  if (answer->status != 200)
    return std::unexpected(network("the release manifest answered status " + std::to_string(answer->status)));
  // The body is parsed twice, here for `platforms` and below for the fields shared with the static
  // route. This result is not tested on its own: parse_static_manifest fails on the same text
  // unless it is a JSON object, and that failure returns before doc is used.
  auto doc = nlohmann::json::parse(answer->body, nullptr, false);
  auto base = parse_static_manifest(answer->body);
  if (!base) return std::unexpected(FeedError{FeedError::Kind::no_release, "no valid release: " + base.error()});
  auto version = manifest_version(base->version);
  if (!version) return std::unexpected(other(version.error()));
  // The version is compared before the platform entry is looked at, so a manifest without this
  // platform is an error only when its release is newer.
  if (!is_newer_release(*version, current)) return std::optional<ReleaseUpdate>{};
  auto platforms = doc.find("platforms");
  if (platforms == doc.end() || !platforms->is_object())
    return std::unexpected(FeedError{FeedError::Kind::no_release, "no valid release: the manifest lists no platforms"});
  auto entry = platforms->find(this_platform_key());
  // The order of these tests matters: contains comes before operator[], which would insert a null
  // member into a non-const object when the key is absent.
  if (entry == platforms->end() || !entry->is_object() || !entry->contains("url") || !(*entry)["url"].is_string() ||
      !entry->contains("signature") || !(*entry)["signature"].is_string())
    return std::unexpected(FeedError{FeedError::Kind::no_release,
                                     "no valid release: the manifest has no entry for " + std::string(this_platform_key())});
  ReleaseUpdate update;
  // The bare, checked text is taken rather than base->version, because signed_release compares it
  // with the bare signed version.
  update.version = std::move(*version);
  update.notes = base->notes;
  if (base->pub_date) update.date = facility_date_text(*base->pub_date);
  update.url = (*entry)["url"].get<std::string>();
  update.signature = (*entry)["signature"].get<std::string>();
  // An old release's genuine signature cannot be offered as a new one.
  if (auto signature = signed_release(key_, update); !signature) return std::unexpected(bad_signature(signature.error()));
  return std::optional<ReleaseUpdate>(std::move(update));
}

Result<std::string> installer_file_name(std::string_view version) {
  auto plain = manifest_version(version);
  if (!plain) return std::unexpected(plain.error());
  // The dereference needs no test, since manifest_version succeeds only for text that
  // parse_release_version accepts.
  const ReleaseVersion v = *parse_release_version(*plain);
  // Built from the parsed numbers, so no other manifest text gets into the name: "v01.2.3-beta"
  // contributes just "1.2.3".
  std::string name = "Quorvane-" + std::to_string(v.major) + "." + std::to_string(v.minor) + "." +
                     std::to_string(v.patch) + "-setup";
#ifdef _WIN32
  name += ".exe";
#endif
  return name;
}

std::expected<DownloadedInstaller, FeedError> ReleaseFeed::download(
    const ReleaseUpdate& update, const std::filesystem::path& folder,
    const std::function<void(std::size_t, std::optional<std::uint64_t>)>& on_chunk,
    const std::function<void()>& on_complete) const {
  auto name = installer_file_name(update.version);
  if (!name) return std::unexpected(other(name.error()));
  // The update comes in as a plain struct, so its signature is read again here instead of relying
  // on an earlier check. This happens before a file is created, and the object is kept for
  // verifying the downloaded bytes.
  auto signature = signed_release(key_, update);
  if (!signature) return std::unexpected(bad_signature(signature.error()));
  auto file = InstallerFile::create(folder, std::move(*name));
  if (!file) return std::unexpected(other(file.error()));

  std::optional<std::uint64_t> total;
  unsigned status = 0;
  std::optional<std::string> refused;  // why a handler stopped the transfer
  platform::HttpFetchHandlers handlers;
  // The status is stored because a stopped transfer reports an error instead of a status, and the
  // message below needs the number.
  handlers.on_head = [&](unsigned s, std::optional<std::uint64_t> length) {
    status = s;
    total = length;
    // This refuses an announced oversize before any of the body is stored. A length that is not
    // announced passes here and is bounded chunk by chunk.
    if (s == 200 && length && *length > kDownloadLimit)
      refused = "the release file announces " + std::to_string(*length) + " bytes, over the limit of " +
                std::to_string(kDownloadLimit);
    return s == 200 && !refused;
  };
  handlers.on_chunk = [&](std::span<const char> chunk) {
    // Tested before the append, so the file never grows past the limit; exactly 536,870,912 bytes
    // are still accepted.
    if (file->size() + chunk.size() > kDownloadLimit) {
      refused = "the release file is larger than " + std::to_string(kDownloadLimit) + " bytes";
      return false;
    }
    if (auto written = file->append(chunk); !written) {
      refused = written.error();
      return false;
    }
    // Progress is reported only for bytes that were appended.
    if (on_chunk) on_chunk(chunk.size(), total);
    return true;
  };
  // Timeout and speed floor come from the update; the feed's own timeout_ applies to the manifest
  // request.
  platform::HttpFetchRequest request{update.url, settings_.user_agent, update.download_timeout, settings_.ca_file};
  request.low_speed = update.download_floor;
  auto done = platform::http_fetch(request, handlers);
  if (!done) {
    using K = platform::HttpFetchError::Kind;
    // A handler's refusal also ends the transfer with an error, so its precise reason is looked at
    // first. K::stopped without a reason then means that on_head turned down the status.
    if (refused) return std::unexpected(other(*refused));
    switch (done.error().kind) {
      case K::stopped: return std::unexpected(network("the download answered status " + std::to_string(status)));
      case K::setup: return std::unexpected(other(done.error().detail));
      case K::too_slow: return std::unexpected(network("the download was given up: " + done.error().detail));
      case K::connect:
      case K::read: return std::unexpected(network(done.error().detail));
    }
  }
  if (*done != 200) return std::unexpected(network("the download answered status " + std::to_string(*done)));
  // verify_file opens the temporary file anew by its path, so writing has to be finished
  // successfully before that.
  if (auto finished = file->finish(); !finished) return std::unexpected(other(finished.error()));
  if (on_complete) on_complete();
  // Nothing downloaded is used before its signature holds for what is on
  // the disk.
  if (auto ok = signature->verify_file(file->temp_path()); !ok) return std::unexpected(bad_signature(ok.error()));
  const std::uint64_t size = file->size();
  auto kept = file->keep();
  if (!kept) return std::unexpected(other(kept.error()));
  return DownloadedInstaller{std::move(*kept), size};
}

Status ReleaseFeed::install(const DownloadedInstaller& installer) const {
  std::error_code ec;
  // The default option replaces the mode instead of adding to it: on POSIX the owner gets read,
  // write and execute, and group and others lose their rights.
  std::filesystem::permissions(installer.file, std::filesystem::perms::owner_all, ec);
  if (ec) return fail("the installer cannot be made executable: " + ec.message());
  // Success says that the start worked, nothing about how the installation itself ends.
  if (auto started = platform::start_detached(installer.file, {"/PASSIVE"}); !started)
    return fail(started.error().message());
  return {};
}

}  // namespace qv::app::updater
