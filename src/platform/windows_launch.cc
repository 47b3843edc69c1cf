#include "platform/windows_launch.h"

#include <algorithm>

#include "platform/command_line.h"
#include "platform/crypto.h"

namespace qv::platform {

namespace {

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string join_path(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  const char last = dir.back();
  return (last == '\\' || last == '/') ? dir + name : dir + "\\" + name;
}

bool is_absolute(const std::string& p) {
  return (p.size() >= 3 && p[1] == ':' && (p[2] == '\\' || p[2] == '/')) || p.starts_with("\\\\");
}

std::expected<std::string, LaunchError> system_tool(const WindowsLaunchContext& ctx, const std::string& relative) {
  const std::string path = join_path(ctx.system_root.value_or("C:\\Windows"), relative);
  if (ctx.is_file && ctx.is_file(path)) return path;
  return std::unexpected(LaunchError{LaunchError::Kind::not_found, "system tool not found: " + relative});
}

std::unexpected<LaunchError> unavailable(const char* tool, const LaunchError& e) {
  return std::unexpected(LaunchError{e.kind, std::string(tool) + " unavailable: " + e.text});
}

}  // namespace

std::string cmd_command_line(const std::string& cmd_path, const std::string& text) {
  return quote_windows_argument(cmd_path) + " /d /s /c \"" + text + "\"";
}

bool batch_argument_refused(const std::vector<std::string>& args) {
  return std::any_of(args.begin(), args.end(),
                     [](const std::string& a) { return a.find_first_of("!%&<>^|") != std::string::npos; });
}

std::vector<std::string> split_windows_path_list(const std::string& path) {
  std::vector<std::string> out;
  std::string entry;
  bool quoted = false;
  for (char c : path) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ';' && !quoted) {
      if (!entry.empty()) out.push_back(entry);
      entry.clear();
    } else {
      entry += c;
    }
  }
  if (!entry.empty()) out.push_back(entry);
  return out;
}

std::expected<ResolvedLaunch, LaunchError> resolve_windows_launch(LaunchShell shell, const std::string& program,
                                                                  const std::vector<std::string>& args,
                                                                  const std::string& command,
                                                                  const WindowsLaunchContext& ctx) {
  switch (shell) {
    case LaunchShell::powershell: {
      auto ps = system_tool(ctx, "System32\\WindowsPowerShell\\v1.0\\powershell.exe");
      if (!ps) return unavailable("powershell.exe", ps.error());
      std::vector<std::string> a = {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command",
                                    command};
      return ResolvedLaunch{*ps, a, windows_command_line(*ps, a)};
    }
    case LaunchShell::cmd: {
      auto cmd = system_tool(ctx, "System32\\cmd.exe");
      if (!cmd) return unavailable("cmd.exe", cmd.error());
      return ResolvedLaunch{*cmd, {}, cmd_command_line(*cmd, command)};
    }
    case LaunchShell::sh:
    case LaunchShell::bash:
    case LaunchShell::zsh:
      return std::unexpected(LaunchError{LaunchError::Kind::invalid_input, "unsupported shell mode on Windows"});
    case LaunchShell::none:
      break;
  }
  auto not_found = [&] {
    return std::unexpected(LaunchError{LaunchError::Kind::not_found, "program not found in PATH: " + program});
  };
  if (!ctx.path) return not_found();
  const std::string low = lower(program);
  static const char* const kSuffixes[] = {".exe", ".com", ".cmd", ".bat"};
  std::vector<std::string> suffixes;
  if (low.size() >= 4 && std::any_of(std::begin(kSuffixes), std::end(kSuffixes),
                                     [&](const char* s) { return low.ends_with(s); }))
    suffixes = {""};
  else
    suffixes.assign(std::begin(kSuffixes), std::end(kSuffixes));
  const std::vector<std::string> entries = split_windows_path_list(*ctx.path);
  std::optional<std::string> found;
  for (const auto& suffix : suffixes) {
    for (const auto& entry : entries) {
      const std::string candidate = is_absolute(program) ? program + suffix : join_path(entry, program + suffix);
      if (ctx.is_file && ctx.is_file(candidate)) {
        found = candidate;
        break;
      }
    }
    if (found) break;
  }
  if (!found) return not_found();
  const std::string ext = lower(found->substr(found->size() >= 4 ? found->size() - 4 : 0));
  if (ext == ".bat" || ext == ".cmd") {
    if (batch_argument_refused(args))
      return std::unexpected(LaunchError{LaunchError::Kind::invalid_input,
                                         "batch tool argument contains shell metacharacters; use powershell or cmd mode"});
    auto cmd = system_tool(ctx, "System32\\cmd.exe");
    if (!cmd) return unavailable("cmd.exe", cmd.error());
    return ResolvedLaunch{*cmd, {}, cmd_command_line(*cmd, windows_command_line(*found, args))};
  }
  return ResolvedLaunch{*found, args, windows_command_line(*found, args)};
}

std::string workspace_sid_text(const std::string& final_path_text) {
  std::string text = final_path_text;
  while (!text.empty() && (text.back() == '\\' || text.back() == '/')) text.pop_back();
  const Sha256Digest d = sha256("quorvane-sandbox-ws-v2:" + lower(text));
  auto word = [&](int i) {
    return (std::uint32_t{d[i]} << 24) | (std::uint32_t{d[i + 1]} << 16) | (std::uint32_t{d[i + 2]} << 8) |
           std::uint32_t{d[i + 3]};
  };
  std::uint32_t c = word(8);
  if (c == 9001) c = 9002;
  return "S-1-5-21-3892149017-" + std::to_string(word(0)) + "-" + std::to_string(word(4)) + "-" + std::to_string(c);
}

}  // namespace qv::platform
