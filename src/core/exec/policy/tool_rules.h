// Argument rules of the tools whose risk depends on their subcommand and
// switches: git, cargo, the node package managers, python, node's
// inline-script switch and PowerShell's encoded-command switch.
//
// Every rule takes the request's arguments already lowercased in the
// ASCII range and compares whole arguments unless it says otherwise. A
// returning rule gives level 0 with no category or one category with its
// level. All are pure.
#pragma once

#include <span>
#include <string>

#include "core/exec/policy/risk.h"

namespace qv::exec {

using LoweredArgs = std::span<const std::string>;

// `as_given` are the same arguments before lowercasing: git's `-C` (run
// in a folder) and `-c` (set a configuration key) differ only in case.
RiskAssessment classify_git(LoweredArgs args, std::span<const std::string> as_given);
RiskAssessment classify_cargo(LoweredArgs args);
// npm, npx, pnpm and yarn alike.
RiskAssessment classify_node_package_manager(LoweredArgs args);
// py, python and python3.
RiskAssessment classify_python_module(LoweredArgs args);

// Any argument is "--eval" or "-e".
bool node_eval_switch(LoweredArgs args);
// An encoded-command switch (-e, -enc, ..., -encodedcommand, -ec) comes
// before the first command or file switch.
bool parse_powershell_switches(LoweredArgs args);

// The git predicates look at every argument, before the subcommand too.
bool git_push_force_switch(LoweredArgs args);     // -f, --force, --delete, --force-with-lease
bool git_reset_hard_switch(LoweredArgs args);     // --hard
bool git_branch_delete_switch(LoweredArgs args);  // -d, --delete (a capital -D arrives as -d)
bool git_remote_mutation_verbs(LoweredArgs args);  // add, rm, remove, set-url

// git's and cargo's subcommand: the first argument that does not begin
// with '-'; an empty argument before it means there is none. Returns the
// index, or args.size() when there is none.
std::size_t tool_subcommand_index(LoweredArgs args);

// git's subcommand: as `tool_subcommand_index`, but the value of a global
// option that takes one in the next argument (`-C folder`, `-c key=value`,
// `--git-dir folder`, ...) is passed over, so in `git -C proj push` the
// subcommand is push.
std::size_t git_subcommand_index(LoweredArgs args, std::span<const std::string> as_given);

}  // namespace qv::exec
