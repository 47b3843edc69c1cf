// The temporary files this program writes before renaming them over a
// file: ".velk-" + a random name + ".tmp", created beside the target. A
// process killed between the create and the rename leaves one behind;
// these helpers recognise them, tell the ones a write of this run is using,
// and remove the others.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/handle.h"

namespace qv::files {

// ".velk-" + 43 URL-safe base64 characters (a file write through handles)
// or 32 lower-case hex digits (a store's atomic write) + ".tmp".
bool is_write_temp_name(std::string_view name);

// What an agent's listing and search leave out of a folder: a plain file
// under a temporary name (a write in progress, or a left-over).
bool hidden_from_agents(std::string_view name, bool directory);

// Marks a temporary name as used by a write of this run for its lifetime,
// so that a sweep never removes it.
class WriteTempClaim {
 public:
  explicit WriteTempClaim(std::string name);
  ~WriteTempClaim();
  WriteTempClaim(const WriteTempClaim&) = delete;
  WriteTempClaim& operator=(const WriteTempClaim&) = delete;

 private:
  std::string name_;
};

// A temporary file younger than this may belong to a write still going on
// in another instance starting up beside us; it is left alone.
inline constexpr std::chrono::milliseconds kStaleWriteTempAge{60'000};

// Whether a file with this name and last write (ms since 1970) is a
// left-over: a temporary name, unclaimed, and old enough.
bool is_stale_write_temp(std::string_view name, std::int64_t modified_ms, std::int64_t now_ms);

// Removes the stale temporary files, plain files only, from the folder
// open as `dir` (opened with list rights). Links, folders and anything
// else are never touched; a file that cannot be removed stays for the
// next sweep. Returns how many were removed.
std::size_t remove_stale_write_temps(const platform::FileHandle& dir);
// The same for a folder named by path (the data folder at start).
std::size_t remove_stale_write_temps(const std::filesystem::path& folder);

}  // namespace qv::files
