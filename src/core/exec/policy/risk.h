// Risk levels and risk categories of the command policy.
//
// Every command an agent submits gets a level (0 runs at once, 1 may run
// under a session approval or a timed grant, 2 always asks) and the
// ordered list of categories that say why. The categories are a closed
// set with fixed names; a list never holds one twice.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv::exec {

enum class RiskCategory : std::uint8_t {
  custom_command,        // a program or subcommand no table knows
  package_mutation,      // installs, removes or updates packages
  system_diag_readonly,  // a system tool used in a read-only way
  system_admin_tool,     // a system administration tool
  inline_script,         // a script given inline to an interpreter
  shell_sh,
  shell_bash,
  shell_zsh,
  shell_cmd,
  shell_powershell,
  obfuscated_command,   // encoded, or decoded and run
  git_config_override,  // git configuration or repository location overridden
  destructive_git,      // git history or branches discarded
  destructive_delete,   // recursive or forced deletion
  remote_push,          // publishes to a remote
  remote_force_push,    // forced or deleting push
  remote_mutation,      // git remotes added, removed or redirected
  download_cradle,      // downloaded content executed
  path_escape_attempt,  // a path that leaves the working folder
  sensitive_path,       // credentials, keys, start-up or system files
  unsandboxed,          // the request runs outside the sandbox
};

inline constexpr std::size_t kRiskCategoryCount = 21;

// The category's fixed name ("custom_command", ...).
std::string_view risk_category_name(RiskCategory c);

// Appends each category of `more` that `into` does not hold yet, in
// order; the first occurrence keeps its place.
void merge_risk_tags(std::vector<RiskCategory>& into, std::span<const RiskCategory> more);

struct RiskAssessment {
  std::uint8_t level = 0;
  std::vector<RiskCategory> risk_tags;

  static RiskAssessment of(RiskCategory c, std::uint8_t level) { return {level, {c}}; }

  // Adds `c` (unless present) and raises the level to at least `level`.
  void add(RiskCategory c, std::uint8_t level);
  // The merge rule: the other's categories appended as merge_risk_tags
  // does, the higher of the two levels kept.
  void merge(const RiskAssessment& other);

  std::vector<std::string> tag_names() const;

  bool operator==(const RiskAssessment&) const = default;
};

// Whether `a` is well formed: categories unique, level 0 exactly when
// there are none, and the level inside every category's range bounds
// (at least the highest minimum, at most the highest maximum).
bool risk_assessment_consistent(const RiskAssessment& a);

}  // namespace qv::exec
