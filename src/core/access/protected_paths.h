// The two protected-path lists of the access runtime. The read list
// (search and read) holds the data folder and the credential stores and
// browser profiles of the user; the write list adds what would let an
// agent run code at the next log-in or boot: start-up folders, shell
// start-up files, system and program folders and this program's own
// install location.
//
// The candidates are built as texts by pure functions for each system
// (so both are tested on every host); the host's list canonicalizes them
// and drops entries already covered by an earlier one.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/files/components.h"
#include "core/files/guard.h"

namespace qv::access {

// What the system tells about the user's folders; each may be unknown.
struct ProtectedPathInputs {
  std::string data_dir;
  std::optional<std::string> profile;           // home folder
  std::optional<std::string> roaming_app_data;  // ~/.config on Linux
  std::optional<std::string> local_app_data;    // ~/.local/share on Linux
  std::optional<std::string> documents, desktop, downloads;
  // Windows only: environment variables.
  std::optional<std::string> program_files, program_files_x86, program_data, system_root;
  std::optional<std::string> executable;  // the running program's file
};

struct ProtectedCandidates {
  std::vector<std::string> read;         // in order
  std::vector<std::string> write_extra;  // added after a copy of `read`
};

ProtectedCandidates windows_protected_candidates(const ProtectedPathInputs& in);
ProtectedCandidates linux_protected_candidates(const ProtectedPathInputs& in);

// The install-location entries of the write list for the executable E in
// folder D: the application bundle when D is Contents/MacOS of a ".app";
// E and D/everything when D is a bare drive root or lies in the profile,
// desktop, downloads or documents folder; else D.
std::vector<std::string> install_location_candidates(const ProtectedPathInputs& in, files::PathStyle style);

// The inputs of this system.
ProtectedPathInputs gather_protected_path_inputs(const std::filesystem::path& data_dir);

struct ProtectedLists {
  files::ProtectedList read;
  files::ProtectedList write;  // starts with every entry of `read`
};

// Canonicalizes `candidate` (the text as given when that fails) and appends
// it unless an entry already in `list` is a component-wise prefix of it.
void push_root_unless_covered(files::ProtectedList& list, const std::filesystem::path& candidate);

// The production lists of this host, through push_root_unless_covered.
ProtectedLists production_protected_lists(const ProtectedPathInputs& in);

// The development lists: the same 13 entries of the data folder in both,
// canonicalized where possible, without the coverage test.
ProtectedLists development_protected_lists(const std::filesystem::path& data_dir);

}  // namespace qv::access
