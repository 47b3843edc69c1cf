// The release feed: the release manifest `latest.json` read and its
// release downloaded, verified and started. The static part (the version,
// notes and date every copy reads) serves the copies that are never
// updated in place; the rest (the installer of this platform, its
// signature, the download and the start) serves those that are.
//
// The manifest itself is not signed, so nothing in it is trusted on its
// own: its version must be a plain release version, and the signature's
// trusted comment, which the signer wrote, must name that version
// ("version:1.2.3") and, where it names a file ("file:NAME"), the file
// the manifest's address ends in. Only the numbers of the version name the
// installer's file.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/base/result.h"
#include "platform/http_fetch.h"
#include "app/updater/signature.h"

namespace qv::app::updater {

inline constexpr std::size_t kManifestLimit = 262'144;
inline constexpr std::size_t kDownloadLimit = 512u * 1024 * 1024;
// A download slower than this for the whole window is given up.
inline constexpr platform::LowSpeedLimit kDownloadFloor{1'024, std::chrono::seconds{60}};

struct StaticReleaseManifest {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
};

// Strict on the three keys, silent on every other one; the error names
// the record "struct StaticReleaseManifest" where a type is reported.
Result<StaticReleaseManifest> parse_static_manifest(std::string_view body);

// The facility's way of writing a release date: "2025-03-01 8:05:00.0 +00:00:00";
// a date that is not RFC 3339 stays as it is.
std::string facility_date_text(std::string_view rfc3339);

struct FeedSettings {
  std::string manifest_url;
  std::string public_key;  // empty: unconfigured
  std::string user_agent;
  std::optional<std::filesystem::path> ca_file;  // tests only
};

// The release a check found, ready to be downloaded.
struct ReleaseUpdate {
  std::string version;
  std::optional<std::string> notes, date;
  std::string url, signature;
  std::chrono::seconds download_timeout{20};
  platform::LowSpeedLimit download_floor = kDownloadFloor;
};

// "Quorvane-1.2.3-setup" (".exe" on Windows), of the version's numbers.
Result<std::string> installer_file_name(std::string_view version);

// The verified installer, under its final name in the update folder.
struct DownloadedInstaller {
  std::filesystem::path file;
  std::uint64_t size = 0;
};

struct FeedError {
  enum class Kind { no_release, network, signature, other } kind = Kind::other;
  std::string text;
};

class ReleaseFeed {
 public:
  // Fails when the settings lack an endpoint or a usable public key.
  static Result<ReleaseFeed> build(FeedSettings settings, std::chrono::seconds timeout);

  // A release newer than `current`, none when nothing is newer.
  std::expected<std::optional<ReleaseUpdate>, FeedError> check(std::string_view current) const;

  // The release streamed into `folder` and verified there, on the disk,
  // before it gets its final name; on any failure nothing of it is left.
  // `on_chunk` gets each chunk's length and the announced size;
  // `on_complete` runs once every byte is in, before the check.
  std::expected<DownloadedInstaller, FeedError> download(
      const ReleaseUpdate& update, const std::filesystem::path& folder,
      const std::function<void(std::size_t, std::optional<std::uint64_t>)>& on_chunk,
      const std::function<void()>& on_complete) const;

  // Makes the verified installer executable and starts it in passive
  // mode, detached from this process. The caller then ends the program.
  Status install(const DownloadedInstaller& installer) const;

 private:
  ReleaseFeed(FeedSettings settings, PublicKey key, std::chrono::seconds timeout)
      : settings_(std::move(settings)), key_(key), timeout_(timeout) {}
  FeedSettings settings_;
  PublicKey key_;
  std::chrono::seconds timeout_;
};

// This system's entry name in the manifest.
std::string_view this_platform_key();

}  // namespace qv::app::updater
