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

// The categories of risk_categories.inc, in its order.
enum class RiskCategory : std::uint8_t {
#define QV_RISK_CATEGORY(name, min_level, max_level) name,
#include "core/exec/policy/risk_categories.inc"
#undef QV_RISK_CATEGORY
};

inline constexpr std::size_t kRiskCategoryCount = 0
#define QV_RISK_CATEGORY(name, min_level, max_level) +1
#include "core/exec/policy/risk_categories.inc"
#undef QV_RISK_CATEGORY
    ;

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
