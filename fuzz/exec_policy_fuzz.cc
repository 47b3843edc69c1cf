// Feeds arbitrary program names, argument lists and command texts to the
// command policy. The input is cut at NUL bytes: the first piece is the
// program, the others its arguments; the whole input is also scanned as
// one command text and parsed as an exec mode. Fails when a result holds
// a category twice, when its level does not match its categories, when
// the scan leaves its fixed order, or when the mode parser accepts
// anything but the six names.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/exec/policy/classify.h"
#include "core/exec/policy/exec_mode.h"
#include "core/exec/policy/risk.h"
#include "core/exec/policy/text_scan.h"

using namespace qv::exec;

namespace {

[[noreturn]] void fail(const char* what, std::string_view input) {
  std::fprintf(stderr, "exec policy fuzz: %s\n  input: %.*s\n", what, static_cast<int>(input.size()), input.data());
  std::abort();
}

constexpr qv::exec::RiskCategory kScanOrder[] = {
    qv::exec::RiskCategory::obfuscated_command, qv::exec::RiskCategory::download_cradle,   qv::exec::RiskCategory::system_admin_tool,
    qv::exec::RiskCategory::remote_force_push,  qv::exec::RiskCategory::destructive_git,   qv::exec::RiskCategory::destructive_delete,
    qv::exec::RiskCategory::path_escape_attempt, qv::exec::RiskCategory::sensitive_path};

// The categories are a strictly increasing walk through kScanOrder.
bool in_scan_order(const std::vector<qv::exec::RiskCategory>& found) {
  std::size_t next = 0;
  for (qv::exec::RiskCategory c : found) {
    while (next < std::size(kScanOrder) && kScanOrder[next] != c) ++next;
    if (next == std::size(kScanOrder)) return false;
    ++next;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);

  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (;;) {
    std::size_t at = input.find('\0', start);
    pieces.emplace_back(input.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  std::vector<std::string> args(pieces.begin() + 1, pieces.end());
  qv::exec::RiskAssessment r = qv::exec::classify_program(pieces[0], args);
  if (!qv::exec::risk_assessment_consistent(r)) fail("classify_program: categories repeated or level off", input);

  std::vector<qv::exec::RiskCategory> found = qv::exec::scan_command_text(input);
  if (!in_scan_order(found)) fail("scan_command_text: category repeated or out of order", input);
  std::vector<qv::exec::RiskCategory> paths = qv::exec::scan_path_references(input);
  for (qv::exec::RiskCategory c : paths)
    if (std::find(found.begin(), found.end(), c) == found.end()) fail("path rules disagree with the scan", input);

  auto mode = qv::exec::parse_exec_mode(input);
  if (mode && qv::exec::exec_mode_json(*mode) != input) fail("parse_exec_mode accepted another text", input);
  if (!mode && input.size() <= 10) {
    for (int m = 0; m <= 5; ++m)
      if (qv::exec::exec_mode_json(static_cast<qv::exec::ExecMode>(m)) == input) fail("parse_exec_mode refused a name", input);
  }
  return 0;
}
