/*
 * Keeps risk assessments on a table generated from the category list, so that the enum, the names
 * and the level ranges share one order. Tags and level grow together through add and merge, which
 * never lower a level or drop a tag. The consistency check then holds a finished assessment
 * against the table's ranges.
 */
#include "core/exec/policy/risk.h"

#include <algorithm>
#include <array>

namespace qv::exec {

namespace {

// The levels at which a category can occur (risk_categories.inc).
struct RiskLevelRange {
  std::uint8_t min = 1;
  std::uint8_t max = 1;
};

struct CategoryInfo {
  std::string_view name;
  RiskLevelRange levels;
};

constexpr std::array<CategoryInfo, kRiskCategoryCount> kCategories{{
#define QV_RISK_CATEGORY(name, min_level, max_level) {#name, {min_level, max_level}},
#include "core/exec/policy/risk_categories.inc"
#undef QV_RISK_CATEGORY
}};

// A row's range is a non-empty part of 1..2, so that a consistent
// assessment can hold the category.
static_assert(std::ranges::all_of(kCategories, [](const CategoryInfo& c) {
  return !c.name.empty() && 1 <= c.levels.min && c.levels.min <= c.levels.max && c.levels.max <= 2;
}));

// Indexes without a bound check, so `c` must be a real category.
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
    // This comes before `seen` and info() are indexed, so a value outside the enum gives false
    // instead of a read past the tables.
    if (i >= kRiskCategoryCount || seen[i]) return false;
    seen[i] = true;
    // Example: categories with ranges 1..1 and 1..2 give lo 1 and hi 2, so level 1 or 2 passes;
    // 1..1 with 2..2 gives lo 2 and hi 2, so only level 2 does.
    lo = std::max(lo, info(c).levels.min);
    hi = std::max(hi, info(c).levels.max);
  }
  return a.level >= lo && a.level <= hi;
}

}  // namespace qv::exec
