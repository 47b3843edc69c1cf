// The environment of every command started for an agent, sandboxed or not:
// this program's own environment without its private variables and without
// anything that looks like a credential, with the temporary-folder
// variables pointing at the job's scratch folder.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::exec {

using EnvEntries = std::vector<std::pair<std::string, std::string>>;

// The rule on a variable name (compared upper-cased): the program's own
// prefixes, AGENT_TOKEN, the known credential names, and the credential
// words (TOKEN, SECRET, PASSWORD, ...).
bool exec_env_name_removed(std::string_view name);

// The scrubbed entries, sorted by upper-cased name. `case_insensitive`
// (Windows) merges names that differ only in letter case, the later one
// winning; otherwise names stay apart. TEMP, TMP and TMPDIR are the scratch
// folder (without an extended-length prefix).
EnvEntries scrub_environment(const EnvEntries& environment, const std::filesystem::path& scratch_dir,
                             bool case_insensitive);

}  // namespace qv::exec
