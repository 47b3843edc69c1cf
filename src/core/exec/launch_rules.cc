#include "core/exec/launch_rules.h"

#include <algorithm>
#include <array>

#include "core/base/text.h"
#include "core/exec/policy/classify.h"
#include "core/exec/policy/tool_rules.h"

namespace qv::exec {

namespace {

template <std::size_t N>
bool one_of(std::string_view s, const std::array<std::string_view, N>& list) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

}  // namespace

bool git_branch_changes_refs(const std::vector<std::string>& args) {
  // Case matters here: "-d" deletes, "-D" force-deletes; both count.
  return std::any_of(args.begin(), args.end(), [](const std::string& a) {
    return a == "--delete" || a == "-d" || a == "-D" || a == "-m" || a == "-M" || a == "-c" || a == "-C";
  });
}

bool is_read_only_command(std::string_view program, const std::vector<std::string>& args) {
  std::vector<std::string> lowered;
  for (const auto& a : args) lowered.push_back(ascii_lower(a));
  if (lowered.size() == 1 && (lowered[0] == "-v" || lowered[0] == "version" || lowered[0] == "--version")) return true;
  const std::string name = normalize_program_name(program);
  static constexpr std::array<std::string_view, 8> kReaders = {"id",    "rg",    "fd",     "pwd",
                                                               "where", "which", "uname", "whoami"};
  if (one_of(name, kReaders)) return true;
  if (name != "git") return false;
  const std::string* sub = nullptr;
  for (const auto& a : lowered) {
    if (a.empty()) return false;
    if (a.front() != '-') {
      sub = &a;
      break;
    }
  }
  if (!sub) return false;
  static constexpr std::array<std::string_view, 12> kGitReaders = {
      "log",    "diff",   "show",     "grep",     "blame",    "status",
      "reflog", "ls-files", "describe", "shortlog", "rev-parse", "merge-base"};
  if (one_of(std::string_view(*sub), kGitReaders)) return true;
  if (*sub == "branch") return !git_branch_changes_refs(args);
  if (*sub == "remote") return !git_remote_mutation_verbs(lowered);
  return false;
}

}  // namespace qv::exec
