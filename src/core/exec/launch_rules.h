// Whether a direct-mode command only reads: it is then sandboxed without
// write access to its working folder. Program names are normalised as the
// policy does (policy/classify.h).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qv::exec {

// git branch with an argument that deletes, renames or copies a branch.
bool git_branch_changes_refs(const std::vector<std::string>& args);

// A lone version probe; the read-only tools; git's reading subcommands
// (branch and remote unless they change something).
bool is_read_only_command(std::string_view program, const std::vector<std::string>& args);

}  // namespace qv::exec
