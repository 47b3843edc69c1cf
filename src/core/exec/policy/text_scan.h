// The command text scan: reads a whole command line as text and reports
// the dangerous patterns in it. Used for every shell-mode request and for
// the arguments of a shell started as a program; any category found means
// level 2. Pure; never fails.
#pragma once

#include <string_view>
#include <vector>

#include "core/exec/policy/risk.h"

namespace qv::exec {

// The categories found in `text`, each once, in this order:
// obfuscated_command, download_cradle, system_admin_tool,
// remote_force_push, destructive_git, destructive_delete,
// path_escape_attempt, sensitive_path. Letters are compared after ASCII
// lowercasing only.
std::vector<RiskCategory> scan_command_text(std::string_view text);

// Only the two path rules of the scan (path_escape_attempt,
// sensitive_path), in that order. Direct-mode arguments get these checks.
std::vector<RiskCategory> scan_path_references(std::string_view text);

// The words of `text`: cut at every Unicode White_Space character and at
// each of " & ' ( ) ; ` |, empty pieces dropped. Quotes are not
// interpreted. The words are slices of `text`.
std::vector<std::string_view> split_command_words(std::string_view text);

// The part of `word` after its last '/' or '\' (empty when it ends with one).
std::string_view command_word_leaf(std::string_view word);

}  // namespace qv::exec
