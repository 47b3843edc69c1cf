#include "core/exec/risk_bridge.h"

#include "core/exec/policy/classify.h"
#include "core/exec/policy/text_scan.h"

namespace qv::exec {

CommandRisk classify_direct_command(std::string_view program, const std::vector<std::string>& args) {
  const RiskAssessment r = classify_program(program, args);
  return CommandRisk{r.level, r.tag_names()};
}

std::vector<std::string> scan_shell_command(std::string_view text) {
  std::vector<std::string> out;
  for (RiskCategory c : scan_command_text(text)) out.emplace_back(risk_category_name(c));
  return out;
}

}  // namespace qv::exec
