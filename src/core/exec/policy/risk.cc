#include "core/exec/policy/risk.h"

#include <algorithm>
#include <array>

namespace qv::exec {

namespace {

// The levels at which a category can occur: a category found by the text
// scan, or one that always asks, has 2 and 2; `destructive_git`,
// `remote_push` and the shells occur at 1 or 2; the rest at 1.
struct RiskLevelRange {
  std::uint8_t min = 1;
  std::uint8_t max = 1;
};

struct CategoryInfo {
  std::string_view name;
  RiskLevelRange levels;
};

constexpr std::array<CategoryInfo, kRiskCategoryCount> kCategories{{
    {"custom_command", {1, 1}},
    {"package_mutation", {1, 1}},
    {"system_diag_readonly", {1, 1}},
    {"system_admin_tool", {2, 2}},
    {"inline_script", {1, 1}},
    {"shell_sh", {1, 2}},
    {"shell_bash", {1, 2}},
    {"shell_zsh", {1, 2}},
    {"shell_cmd", {1, 2}},
    {"shell_powershell", {1, 2}},
    {"obfuscated_command", {2, 2}},
    {"git_config_override", {2, 2}},
    {"destructive_git", {1, 2}},
    {"destructive_delete", {2, 2}},
    {"remote_push", {1, 2}},
    {"remote_force_push", {2, 2}},
    {"remote_mutation", {1, 1}},
    {"download_cradle", {2, 2}},
    {"path_escape_attempt", {2, 2}},
    {"sensitive_path", {2, 2}},
    {"unsandboxed", {2, 2}},
}};

const CategoryInfo& info(RiskCategory c) { return kCategories[static_cast<std::size_t>(c)]; }

}  // namespace

std::string_view risk_category_name(RiskCategory c) { return info(c).name; }


void merge_risk_tags(std::vector<RiskCategory>& into, std::span<const RiskCategory> more) {
  for (RiskCategory c : more)
    if (std::find(into.begin(), into.end(), c) == into.end()) into.push_back(c);
}

void RiskAssessment::add(RiskCategory c, std::uint8_t at_least) {
  merge_risk_tags(risk_tags, std::span(&c, 1));
  level = std::max(level, at_least);
}

void RiskAssessment::merge(const RiskAssessment& other) {
  merge_risk_tags(risk_tags, other.risk_tags);
  level = std::max(level, other.level);
}

std::vector<std::string> RiskAssessment::tag_names() const {
  std::vector<std::string> out;
  out.reserve(risk_tags.size());
  for (RiskCategory c : risk_tags) out.emplace_back(risk_category_name(c));
  return out;
}

bool risk_assessment_consistent(const RiskAssessment& a) {
  if (a.level > 2) return false;
  if (a.risk_tags.empty()) return a.level == 0;
  std::array<bool, kRiskCategoryCount> seen{};
  std::uint8_t lo = 0, hi = 0;
  for (RiskCategory c : a.risk_tags) {
    auto i = static_cast<std::size_t>(c);
    if (i >= kRiskCategoryCount || seen[i]) return false;
    seen[i] = true;
    lo = std::max(lo, info(c).levels.min);
    hi = std::max(hi, info(c).levels.max);
  }
  return a.level >= lo && a.level <= hi;
}

}  // namespace qv::exec
