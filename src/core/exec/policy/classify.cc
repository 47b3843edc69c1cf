#include "core/exec/policy/classify.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <optional>
#include <vector>

#include "core/exec/policy/text_scan.h"
#include "core/exec/policy/tool_rules.h"
#include "core/base/text.h"

namespace qv::exec {

namespace {

using C = RiskCategory;
using Args = std::span<const std::string>;

// A tool that starts a tool that starts a tool ... is judged this deep;
// below that only the text scan looks at it.
constexpr int kMaxLaunchDepth = 4;

bool one_of(std::string_view w, std::initializer_list<std::string_view> set) {
  return std::find(set.begin(), set.end(), w) != set.end();
}

constexpr std::array<std::string_view, 71> kAdminTools{
    "su",       "dd",        "at",        "net",      "wsl",      "nft",       "ufw",        "wmic",
    "sudo",     "doas",      "mkfs",      "halt",     "init",     "dscl",      "netsh",      "runas",
    "mshta",    "chown",     "chmod",     "mount",    "fdisk",    "rmmod",     "pkill",      "bwrap",
    "spctl",    "format",    "icacls",    "pkexec",   "passwd",   "visudo",    "chattr",     "umount",
    "parted",   "sysctl",    "reboot",    "insmod",   "chroot",   "regedit",   "bcdedit",    "takeown",
    "msiexec",  "wscript",   "cscript",   "useradd",  "usermod",  "userdel",   "crontab",    "service",
    "killall",  "nsenter",   "unshare",   "csrutil",  "schtasks", "diskpart",  "shutdown",   "rundll32",
    "regsvr32", "certutil",  "chpasswd",  "groupadd", "groupdel", "iptables",  "poweroff",   "modprobe",
    "diskutil", "security",  "bitsadmin", "ip6tables", "osascript", "firewall-cmd", "sandbox-exec"};

RiskAssessment diag_or_admin(bool read_only) {
  return read_only ? RiskAssessment::of(C::system_diag_readonly, 1) : RiskAssessment::of(C::system_admin_tool, 2);
}

std::string_view first(Args lowered) { return lowered.empty() ? std::string_view{} : std::string_view(lowered[0]); }

std::string join_args(Args args) {
  std::string out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i) out += ' ';
    out += args[i];
  }
  return out;
}

void add_scan(RiskAssessment& r, std::string_view text) {
  for (C c : scan_command_text(text)) r.add(c, 2);
}

RiskAssessment classify_at(std::string_view program, Args args, int depth);

// Tools whose `version` is a subcommand of their own. Anywhere else a
// lone `version` names a script, a file or a target (`python3 version`,
// `make version`), so only the switches are a probe for every program.
constexpr std::array<std::string_view, 15> kVersionSubcommand{
    "gh",   "go",     "oc",      "git",     "npm",      "helm",      "kind", "pnpm",
    "cargo", "docker", "podman", "kubectl", "nerdctl", "minikube", "terraform"};

// A lone "-v", "--version" or (for the table above) "version" is level 0;
// asked after the administrative tools and shells, before the tool tables.
bool lone_version_probe(std::string_view name, Args lowered) {
  if (lowered.size() != 1) return false;
  if (lowered[0] == "-v" || lowered[0] == "--version") return true;
  return lowered[0] == "version" &&
         std::find(kVersionSubcommand.begin(), kVersionSubcommand.end(), name) != kVersionSubcommand.end();
}

// ---- steps 3 to 6: the tables ----

std::optional<RiskAssessment> admin_or_shell(std::string_view name, Args args, Args lowered) {
  if (std::find(kAdminTools.begin(), kAdminTools.end(), name) != kAdminTools.end())
    return RiskAssessment::of(C::system_admin_tool, 2);
  std::string_view a0 = first(lowered);
  if (name == "sc") return diag_or_admin(one_of(a0, {"qc", "query", "queryex", "enumdepend", "qdescription"}));
  if (name == "reg") return diag_or_admin(a0 == "query");
  if (name == "systemctl")
    return diag_or_admin(one_of(a0, {"show", "status", "is-active", "is-enabled", "list-units", "list-unit-files"}));
  if (name == "launchctl") return diag_or_admin(one_of(a0, {"list", "print"}));
  if (name == "journalctl") {
    bool changes = std::any_of(lowered.begin(), lowered.end(), [](const std::string& a) {
      return one_of(a, {"--rotate", "--sync", "--flush", "--relinquish-var"}) ||
             (a.size() >= 8 && a.starts_with("--vacuum"));
    });
    return diag_or_admin(!changes);
  }
  C shell = C::shell_sh;
  if (one_of(name, {"sh", "dash"})) shell = C::shell_sh;
  else if (name == "bash") shell = C::shell_bash;
  else if (one_of(name, {"zsh", "fish"})) shell = C::shell_zsh;
  else if (name == "cmd") shell = C::shell_cmd;
  else if (one_of(name, {"pwsh", "powershell"})) shell = C::shell_powershell;
  else return std::nullopt;
  RiskAssessment r = RiskAssessment::of(shell, 1);
  if (shell == C::shell_powershell && parse_powershell_switches(lowered)) r.add(C::obfuscated_command, 2);
  add_scan(r, join_args(args));
  return r;
}

RiskAssessment by_first_argument(std::string_view a0, std::initializer_list<std::string_view> level0,
                                 std::initializer_list<std::string_view> mutation) {
  if (one_of(a0, level0)) return {};
  if (one_of(a0, mutation)) return RiskAssessment::of(C::package_mutation, 1);
  return RiskAssessment::of(C::custom_command, 1);
}

RiskAssessment tool_table(std::string_view name, Args args, Args lowered) {
  if (one_of(name, {"rg", "fd", "id", "pwd", "tsc", "vite", "jest", "rustc", "where", "which", "uname", "whoami",
                    "vitest", "pytest", "rustfmt"}))
    return {};
  if (one_of(name, {"uv", "pip", "pip3", "apt", "apt-get", "dnf", "yum", "apk", "dpkg", "snap", "brew", "port",
                    "choco", "scoop", "winget", "pacman", "zypper", "flatpak"}))
    return RiskAssessment::of(C::package_mutation, 1);
  if (one_of(name, {"df", "free", "lscpu", "lsblk", "uptime", "sw_vers", "systeminfo", "driverquery"}))
    return RiskAssessment::of(C::system_diag_readonly, 1);
  std::string_view a0 = first(lowered);
  if (name == "wevtutil")
    return diag_or_admin(one_of(a0, {"qe", "gl", "el", "gli", "get-log", "enum-logs", "query-events"}));
  if (name == "go")
    return by_first_argument(a0, {"vet", "fmt", "env", "test", "list", "build", "version"}, {"get", "install"});
  if (name == "dotnet")
    return by_first_argument(a0, {"test", "build", "format", "--info", "--list-sdks"},
                             {"add", "nuget", "remove", "restore", "publish"});
  if (name == "node")
    return node_eval_switch(lowered) ? RiskAssessment::of(C::inline_script, 1) : RiskAssessment::of(C::custom_command, 1);
  if (name == "git") return classify_git(lowered, args);
  if (one_of(name, {"npm", "npx", "pnpm", "yarn"})) return classify_node_package_manager(lowered);
  if (name == "cargo") return classify_cargo(lowered);
  if (one_of(name, {"py", "python", "python3"})) return classify_python_module(lowered);
  return RiskAssessment::of(C::custom_command, 1);
}

// ---- programs that the arguments make a tool start ----

// What a tool would start: at least custom_command at level 1, then the
// verdict on the program itself and the scan of the command as a text.
// A program is given by path as often as by name; its leaf is judged.
RiskAssessment launched(std::string_view program, Args args, std::string_view as_text, int depth) {
  RiskAssessment r = RiskAssessment::of(C::custom_command, 1);
  if (depth < kMaxLaunchDepth && !program.empty()) r.merge(classify_at(command_word_leaf(program), args, depth + 1));
  add_scan(r, as_text);
  return r;
}

RiskAssessment launched_program(std::string_view program, int depth) {
  return launched(program, {}, program, depth);
}

// A command text that the tool hands to a shell or splits into words.
RiskAssessment launched_text(std::string_view text, int depth) {
  std::vector<std::string_view> words = split_command_words(text);
  if (words.empty()) return launched({}, {}, text, depth);
  std::vector<std::string> rest(words.begin() + 1, words.end());
  return launched(words[0], rest, text, depth);
}

// "--name=value" or "--name value" for a long option given whole or, as
// git allows, by a prefix of its name. Sets `value` and returns how many
// arguments the option took (0 when args[i] is not the option).
std::size_t long_option(Args args, std::size_t i, std::string_view name, bool abbreviable, std::string_view& value) {
  std::string_view a = args[i];
  if (!a.starts_with("--")) return 0;
  std::string_view key = a.substr(2, a.find('=') == std::string_view::npos ? std::string_view::npos : a.find('=') - 2);
  bool match = abbreviable ? (!key.empty() && name.starts_with(key)) : key == name;
  if (!match) return 0;
  if (a.size() > key.size() + 2) {
    value = a.substr(key.size() + 3);
    return 1;
  }
  value = i + 1 < args.size() ? std::string_view(args[i + 1]) : std::string_view{};
  return i + 1 < args.size() ? 2 : 1;
}

// A short switch `letter`, alone or bundled after other short switches,
// with its value stuck to it or in the next argument when `value_next`.
std::size_t short_option(Args args, std::size_t i, char letter, bool value_next, std::string_view& value) {
  std::string_view a = args[i];
  if (a.size() < 2 || a[0] != '-' || a[1] == '-') return 0;
  std::size_t at = a.find(letter, 1);
  if (at == std::string_view::npos) return 0;
  value = a.substr(at + 1);
  if (!value.empty() || !value_next) return 1;
  value = i + 1 < args.size() ? std::string_view(args[i + 1]) : std::string_view{};
  return i + 1 < args.size() ? 2 : 1;
}

RiskAssessment ripgrep_launches(Args args, int depth) {
  RiskAssessment r;
  for (std::size_t i = 0; i < args.size() && args[i] != "--"; ++i) {
    std::string_view v;
    std::size_t took = long_option(args, i, "pre", false, v);
    if (!took) took = long_option(args, i, "hostname-bin", false, v);
    if (!took) continue;
    if (!v.empty()) r.merge(launched_program(v, depth));  // an empty --pre turns it off
    i += took - 1;
  }
  return r;
}

// fd's -x / -X / --exec / --exec-batch: the command is the rest of the
// arguments up to one that is ";".
RiskAssessment fd_launches(Args args, int depth) {
  RiskAssessment r;
  for (std::size_t i = 0; i < args.size() && args[i] != "--"; ++i) {
    std::string_view a = args[i], v;
    std::vector<std::string> command;
    if (a == "--exec" || a == "--exec-batch") {
    } else if (long_option(args, i, "exec", false, v) || long_option(args, i, "exec-batch", false, v)) {
      command.emplace_back(v);
    } else if (short_option(args, i, 'x', false, v) || short_option(args, i, 'X', false, v)) {
      if (!v.empty()) command.emplace_back(v);
    } else {
      continue;
    }
    std::size_t k = i + 1;
    for (; k < args.size() && args[k] != ";"; ++k) command.push_back(args[k]);
    i = k;
    if (command.empty()) {
      r.add(C::custom_command, 1);
      continue;
    }
    Args rest = Args(command).subspan(1);
    r.merge(launched(command[0], rest, join_args(command), depth));
  }
  return r;
}

// git runs the pack programs and the grep pager through the shell.
RiskAssessment git_launches(Args args, Args lowered, int depth) {
  RiskAssessment r;
  std::size_t sub_at = git_subcommand_index(lowered, args);
  if (sub_at == args.size()) return r;
  std::string_view sub = lowered[sub_at];
  bool fetches = one_of(sub, {"fetch", "pull", "clone", "ls-remote"});
  bool pushes = one_of(sub, {"push", "archive", "ls-remote"});
  for (std::size_t i = sub_at + 1; i < args.size() && args[i] != "--"; ++i) {
    std::string_view v;
    std::size_t took = long_option(args, i, "upload-pack", true, v);
    if (!took) took = long_option(args, i, "receive-pack", true, v);
    if (!took && pushes) took = long_option(args, i, "exec", true, v);
    if (!took && fetches) took = short_option(args, i, 'u', true, v);
    if (took) {
      r.merge(launched_text(v, depth));
      i += took - 1;
      continue;
    }
    if (sub != "grep") continue;
    // -O and --open-files-in-pager take their value only when stuck to
    // them; alone they start the configured pager.
    if (long_option(args, i, "open-files-in-pager", true, v) || short_option(args, i, 'O', false, v)) {
      if (args[i].starts_with("--") && args[i].find('=') == std::string::npos) v = {};
      r.merge(v.empty() ? RiskAssessment::of(C::custom_command, 1) : launched_text(v, depth));
    }
  }
  return r;
}

// rustc -C linker=PROGRAM, -Clinker=PROGRAM, --codegen linker=PROGRAM.
RiskAssessment rustc_launches(Args args, int depth) {
  RiskAssessment r;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view a = args[i], option;
    if ((a == "-C" || a == "--codegen") && i + 1 < args.size()) {
      option = args[++i];
    } else if (a.starts_with("-C")) {
      option = a.substr(2);
    } else if (a.starts_with("--codegen=")) {
      option = a.substr(10);
    } else {
      continue;
    }
    if (option.starts_with("linker=")) r.merge(launched_program(option.substr(7), depth));
  }
  return r;
}

// go build/test/vet run the programs of -exec, -toolexec and -vettool
// (flags take one or two dashes, the value after "=" or in the next
// argument); `go env -w` stores settings such as GOFLAGS and CC that
// later level-0 builds obey.
RiskAssessment go_launches(Args args, Args lowered, int depth) {
  RiskAssessment r;
  if (first(lowered) == "env") {
    if (std::any_of(lowered.begin() + 1, lowered.end(), [](const std::string& a) { return a == "-w" || a == "-u"; }))
      r.merge(launched_text(join_args(args.subspan(1)), depth));
    return r;
  }
  for (std::size_t i = 1; i < args.size(); ++i) {
    std::string_view a = args[i];
    if (!a.starts_with('-')) continue;
    std::string_view flag = a.substr(a.starts_with("--") ? 2 : 1);
    std::string_view name = flag.substr(0, flag.find('='));
    if (!one_of(name, {"exec", "toolexec", "vettool"})) continue;
    std::string_view v;
    if (name.size() < flag.size()) v = flag.substr(name.size() + 1);
    else if (i + 1 < args.size()) v = args[++i];
    r.merge(launched_text(v, depth));
  }
  return r;
}

// cargo --config KEY=VALUE can set a runner, a linker or a compiler
// wrapper that the build then starts.
RiskAssessment cargo_launches(Args args, int depth) {
  RiskAssessment r;
  for (std::size_t i = 0; i < args.size() && args[i] != "--"; ++i) {
    std::string_view v;
    std::size_t took = long_option(args, i, "config", false, v);
    if (!took) continue;
    r.merge(launched({}, {}, v, depth));
    i += took - 1;
  }
  return r;
}

// npm, pnpm and yarn start scripts through the program of --script-shell.
RiskAssessment package_manager_launches(Args args, int depth) {
  RiskAssessment r;
  for (std::size_t i = 0; i < args.size() && args[i] != "--"; ++i) {
    std::string_view v;
    std::size_t took = long_option(args, i, "script-shell", false, v);
    if (!took) continue;
    r.merge(launched_program(v, depth));
    i += took - 1;
  }
  return r;
}

RiskAssessment launches(std::string_view name, Args args, Args lowered, int depth) {
  if (name == "rg") return ripgrep_launches(args, depth);
  if (name == "fd") return fd_launches(args, depth);
  if (name == "git") return git_launches(args, lowered, depth);
  if (name == "rustc") return rustc_launches(args, depth);
  if (name == "go") return go_launches(args, lowered, depth);
  if (name == "cargo") return cargo_launches(args, depth);
  if (one_of(name, {"npm", "npx", "pnpm", "yarn"})) return package_manager_launches(args, depth);
  return {};
}

RiskAssessment classify_at(std::string_view program, Args args, int depth) {
  std::string name = normalize_program_name(program);
  std::vector<std::string> lowered;
  lowered.reserve(args.size());
  for (const std::string& a : args) lowered.push_back(ascii_lower(a));

  RiskAssessment r;
  if (auto decided = admin_or_shell(name, args, lowered)) {
    r = std::move(*decided);
  } else if (lone_version_probe(name, lowered)) {
    return r;
  } else {
    r = tool_table(name, args, lowered);
  }
  r.merge(launches(name, args, lowered, depth));
  for (C c : scan_path_references(join_args(args))) r.add(c, 2);
  return r;
}

}  // namespace

std::string normalize_program_name(std::string_view program) {
  std::string name = ascii_lower(program);
  if (name.size() >= 4) {
    std::string_view tail = std::string_view(name).substr(name.size() - 4);
    if (one_of(tail, {".exe", ".cmd", ".bat", ".com"})) name.resize(name.size() - 4);
  }
  return name;
}

RiskAssessment classify_program(std::string_view program, std::span<const std::string> args) {
  return classify_at(program, args, 0);
}

}  // namespace qv::exec
