/*
 * Grades the arguments of git, cargo, Node package managers and Python, and spots PowerShell's
 * encoded-command switch. The classifiers find the word that decides, usually the first that is
 * not a switch, and look it up in short lists; what no list knows becomes `custom_command` at
 * level 1. Arguments must arrive lowercased. The git functions also take them as given, index for
 * index, because lowering makes "-C" and "-c" equal.
 */
#include "core/exec/policy/tool_rules.h"

#include <algorithm>
#include <initializer_list>
#include <string_view>

namespace qv::exec {

namespace {

using C = RiskCategory;

bool one_of(std::string_view w, std::initializer_list<std::string_view> set) {
  return std::find(set.begin(), set.end(), w) != set.end();
}

bool any_arg(LoweredArgs args, std::initializer_list<std::string_view> set) {
  return std::any_of(args.begin(), args.end(), [&](const std::string& a) { return one_of(a, set); });
}

RiskAssessment level0() { return {}; }

bool contains(std::string_view t, std::string_view needle) { return t.find(needle) != std::string_view::npos; }

// `part` is `min`..`max` bytes long and begins `whole`.
bool prefix_of(std::string_view part, std::string_view whole, std::size_t min, std::size_t max) {
  return part.size() >= min && part.size() <= max && whole.starts_with(part);
}

}  // namespace

std::size_t tool_subcommand_index(LoweredArgs args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    // An empty argument ends the search as if there were no subcommand. {"--locked", "build"}
    // gives 1, while {"", "build"} gives 2, the size, which classify_cargo turns into
    // `custom_command`.
    if (args[i].empty()) return args.size();
    if (!args[i].starts_with('-')) return i;
  }
  return args.size();
}

std::size_t git_subcommand_index(LoweredArgs args, std::span<const std::string> as_given) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i].empty()) return args.size();
    if (!args[i].starts_with('-')) return i;
    // These options take their value from the next argument, which must not be read as the
    // subcommand. For {"-C", "sub", "status"} the extra step moves past "sub" and the result is 2.
    // A form such as "--git-dir=x" carries its own value and skips nothing.
    bool value_next = as_given[i] == "-C" || as_given[i] == "-c" ||
                      one_of(args[i], {"--config-env", "--git-dir", "--work-tree", "--namespace", "--super-prefix",
                                       "--attr-source"});
    // When the option is the last argument this reaches the size, and the loop ends with no
    // subcommand found.
    if (value_next) ++i;
  }
  return args.size();
}

bool git_push_force_switch(LoweredArgs args) {
  return any_arg(args, {"-f", "--force", "--delete", "--force-with-lease"});
}
bool git_reset_hard_switch(LoweredArgs args) { return any_arg(args, {"--hard"}); }
// With lowered arguments "-d" stands for "-D" as well.
bool git_branch_delete_switch(LoweredArgs args) { return any_arg(args, {"-d", "--delete"}); }
bool git_remote_mutation_verbs(LoweredArgs args) { return any_arg(args, {"add", "rm", "remove", "set-url"}); }

RiskAssessment classify_git(LoweredArgs args, std::span<const std::string> as_given) {
  // Runs before the subcommand is looked up, so an override outranks a harmless one: {"-c", "k=v",
  // "status"} is level 2 although "status" alone is level 0. `as_given` keeps {"-C", "dir",
  // "status"} out of this rule, since that switch only changes the folder.
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // --config-env KEY=VARIABLE sets a key as -c does, from the environment.
    bool sets_config = (a == "-c" && as_given[i] != "-C") || a.starts_with("-c=") || a.starts_with("--config-env");
    if (sets_config || a.starts_with("--git-dir") || a.starts_with("--exec-path") || a.starts_with("--work-tree") ||
        contains(a, "core.fsmonitor") || contains(a, "core.sshcommand"))
      return RiskAssessment::of(C::git_config_override, 2);
  }
  if (any_arg(args, {"--global", "--system"})) return RiskAssessment::of(C::git_config_override, 2);
  std::size_t at = git_subcommand_index(args, as_given);
  // Git without a subcommand, or with options only, ends here, which also keeps the index below in
  // range.
  if (at == args.size()) return RiskAssessment::of(C::custom_command, 1);
  std::string_view sub = args[at];
  if (one_of(sub, {"log", "add", "diff", "show", "grep", "pull", "blame", "stash", "merge", "fetch", "status",
                   "reflog", "commit", "switch", "restore", "ls-files", "describe", "shortlog", "checkout",
                   "rev-parse", "merge-base", "cherry-pick"}))
    return level0();
  if (sub == "push")
    return git_push_force_switch(args) ? RiskAssessment::of(C::remote_force_push, 2)
                                       : RiskAssessment::of(C::remote_push, 1);
  // The category is the same either way; only "--hard" lifts the level from 1 to 2.
  if (sub == "reset") return RiskAssessment::of(C::destructive_git, git_reset_hard_switch(args) ? 2 : 1);
  if (sub == "clean") return RiskAssessment::of(C::destructive_delete, 2);
  if (sub == "branch") return git_branch_delete_switch(args) ? RiskAssessment::of(C::destructive_git, 1) : level0();
  if (sub == "remote") return git_remote_mutation_verbs(args) ? RiskAssessment::of(C::remote_mutation, 1) : level0();
  if (sub == "config") return RiskAssessment::of(C::git_config_override, 2);
  return RiskAssessment::of(C::custom_command, 1);
}

RiskAssessment classify_cargo(LoweredArgs args) {
  std::size_t at = tool_subcommand_index(args);
  if (at == args.size()) return RiskAssessment::of(C::custom_command, 1);
  std::string_view sub = args[at];
  if (one_of(sub, {"fmt", "doc", "run", "test", "tree", "check", "build", "bench", "clippy", "metadata"}))
    return level0();
  if (one_of(sub, {"add", "clean", "update", "remove", "install"})) return RiskAssessment::of(C::package_mutation, 1);
  if (one_of(sub, {"publish", "login"})) return RiskAssessment::of(C::remote_push, 2);
  return RiskAssessment::of(C::custom_command, 1);
}

RiskAssessment classify_node_package_manager(LoweredArgs args) {
  // The first argument that is neither a switch nor a folder option with its value decides, and
  // every path through it returns.
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-c" || a == "--dir") {
      // The folder option needs a value; this check also protects the read of the next element.
      if (i + 1 == args.size()) return RiskAssessment::of(C::custom_command, 1);
      const std::string& dir = args[i + 1];
      // Refuses folders that climb, name a drive or start at a root. With {"--dir", "web", "test"}
      // "web" passes, the step below skips it, and "test" gives level 0; with "../web" the result
      // is level 2 at once.
      if (contains(dir, "..") || contains(dir, ":") || dir.starts_with('/') || dir.starts_with('\\'))
        return RiskAssessment::of(C::path_escape_attempt, 2);
      // Without this step the folder name would be taken for the subcommand.
      ++i;
      continue;
    }
    if (a.empty()) return RiskAssessment::of(C::custom_command, 1);
    if (a.starts_with('-')) continue;
    // `exec` fetches a registry package when it is not installed and runs
    // it without asking (standard input is the null device), like `dlx`.
    if (one_of(a, {"run", "fmt", "tsc", "test", "lint", "vite", "jest", "build", "check", "format", "vitest",
                   "typecheck"}))
      return level0();
    if (one_of(a, {"i", "rm", "up", "add", "dlx", "exec", "remove", "update", "install", "uninstall"}))
      return RiskAssessment::of(C::package_mutation, 1);
    if (one_of(a, {"login", "publish", "adduser"})) return RiskAssessment::of(C::remote_push, 2);
    return RiskAssessment::of(C::custom_command, 1);
  }
  return RiskAssessment::of(C::custom_command, 1);
}

RiskAssessment classify_python_module(LoweredArgs args) {
  // Only a leading "-m" selects a module, and it is decided before "-c" is looked for. In {"-m",
  // "pytest", "-c", "x"} the "-c" therefore belongs to pytest and the result is level 0.
  if (args.size() >= 2 && args[0] == "-m") {
    std::string_view module = args[1];
    if (module == "pip") return RiskAssessment::of(C::package_mutation, 1);
    if (one_of(module, {"ruff", "mypy", "black", "pytest", "flake8", "unittest", "py_compile", "compileall"}))
      return level0();
    return RiskAssessment::of(C::custom_command, 1);
  }
  if (any_arg(args, {"-c"})) return RiskAssessment::of(C::inline_script, 1);
  return RiskAssessment::of(C::custom_command, 1);
}

bool node_eval_switch(LoweredArgs args) { return any_arg(args, {"--eval", "-e"}); }

bool parse_powershell_switches(LoweredArgs args) {
  // Returns true only for an encoded-command switch that PowerShell itself would read. {"-nop",
  // "-enc", "x"} gives true at the second argument.
  for (const std::string& a : args) {
    if (a.empty() || !a.starts_with('-')) continue;
    std::size_t at = a.find_first_not_of('-');
    std::string_view rest = at == std::string::npos ? std::string_view{} : std::string_view(a).substr(at);
    // "ec" is not a prefix of "encodedcommand", so that short form is tested by name.
    if (prefix_of(rest, "encodedcommand", 1, 14) || a == "-ec") return true;
    // Later arguments belong to the command or script, so the search stops: {"-file", "a.ps1",
    // "-e"} gives false at the first argument.
    if (rest == "c" || prefix_of(rest, "command", 3, 7) || prefix_of(rest, "file", 1, 4)) return false;
  }
  return false;
}

}  // namespace qv::exec
