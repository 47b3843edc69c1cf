// Program classification: the risk level and categories of a direct-mode
// request (a program name with an argument list). Pure; never fails.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/exec/policy/risk.h"

namespace qv::exec {

// `program` is a bare name as the submission validated it (no folder
// part); `args` are the arguments as received. Decides, in order: the
// administrative tools and shells (a shell's joined arguments go through
// the text scan), the lone version probe (level 0), the tables of
// development tools, package managers and read-only system tools with
// their argument rules, and `custom_command` at level 1 for anything else.
//
// Two checks follow every verdict: a program that the arguments make the
// tool start (rg --pre, fd -x, git --upload-pack, rustc -C linker=, ...)
// adds at least `custom_command` at level 1 and the verdict of what it
// starts; and the arguments get the text scan's path rules, so a path
// that climbs out of the working folder or names credentials is level 2.
RiskAssessment classify_program(std::string_view program, std::span<const std::string> args);

// The name as the tables compare it: ASCII-lowercased, one trailing
// ".exe", ".cmd", ".bat" or ".com" dropped.
std::string normalize_program_name(std::string_view program);

}  // namespace qv::exec
