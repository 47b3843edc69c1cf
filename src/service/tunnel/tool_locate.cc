/*
 * Builds ordered lists of full paths at which a tool may be installed and returns the first one
 * the platform layer accepts as an executable file. Position in a list is priority, so moving a
 * row changes which of two installed copies is run. The list builders work only on their
 * arguments, which lets both systems' orders be computed on either system; locate_tool_executable
 * alone reads the environment and probes files.
 */
#include "service/tunnel/tool_locate.h"

#include <system_error>

#include "platform/env.h"
#include "platform/executable.h"

namespace qv::service::tunnel {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTailscaleExe = "tailscale.exe";
constexpr std::string_view kCloudflaredExe = "cloudflared.exe";
constexpr std::string_view kPackagePrefix = "Cloudflare.cloudflared_";

// Windows joining: one backslash between the parts unless the first
// already ends in a separator. Sub-paths keep their own separators.
std::string win_join(std::string_view base, std::string_view rest) {
  // A base of "C:\" with "x" gives "C:\x", and "C:\a" gives "C:\a\x". A forward slash at the end
  // counts as a separator too.
  std::string out(base);
  if (!out.empty() && out.back() != '\\' && out.back() != '/') out += '\\';
  out += rest;
  return out;
}

#ifdef _WIN32
// Goes through u8string because on Windows a path built from a plain std::string is read in the
// narrow system encoding, which would garble folder names outside ASCII.
fs::path to_path(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }
#endif

}  // namespace

std::string_view tool_file_name(TunnelTool tool) {
#ifdef _WIN32
  return tool == TunnelTool::tailscale ? kTailscaleExe : kCloudflaredExe;
#else
  return tool == TunnelTool::tailscale ? "tailscale" : "cloudflared";
#endif
}

std::vector<std::string> posix_tool_candidates(std::string_view file_name,
                                              const std::optional<std::string>& path_env,
                                              const std::optional<fs::path>& home) {
  auto join = [&](std::string_view dir) {
    std::string p(dir);
    if (!p.ends_with('/')) p += '/';
    return p + std::string(file_name);
  };
  std::vector<std::string> out;
  if (path_env) {
    std::string_view rest = *path_env;
    // With "/a::b:/c" the pieces are "/a", "", "b" and "/c", and only "/a" and "/c" give
    // candidates.
    for (;;) {
      auto colon = rest.find(':');
      std::string_view entry = rest.substr(0, colon);
      // An empty entry means the working folder and a relative one depends
      // on it: neither is a place a tool is installed.
      if (!entry.empty() && entry.front() == '/') out.push_back(join(entry));
      // Must come before remove_prefix: npos + 1 wraps to 0, so nothing would be removed and the
      // loop would never end.
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  for (const char* dir : {"/usr/bin", "/usr/sbin", "/usr/local/bin", "/snap/bin"})
    out.push_back(join(dir));
  // A home folder that is not absolute is skipped for the same reason as a relative PATH entry.
  if (home && home->string().starts_with('/')) out.push_back(join(home->string() + "/.local/bin"));
  return out;
}

std::vector<std::string> windows_path_candidates(std::string_view file_name,
                                                 std::string_view path_env) {
  std::vector<std::string> out;
  std::string entry;
  // Toggled by each double quote, so C:\a;"C:\b;c" gives the two entries C:\a and C:\b;c. A quote
  // that is never closed makes the rest of the text one entry.
  bool quoted = false;
  auto flush = [&] {
    out.push_back(win_join(entry, file_name));
    entry.clear();
  };
  for (char c : path_env) {
    if (c == '"') quoted = !quoted;
    else if (c == ';' && !quoted) flush();
    else entry += c;
  }
  // The last entry has no semicolon behind it, so the loop has not stored it yet.
  flush();
  return out;
}

std::vector<std::string> windows_install_candidates(std::string_view file_name,
                                                    const WindowsToolPlaces& places) {
  const bool tailscale = file_name == kTailscaleExe;
  const bool cloudflared = file_name == kCloudflaredExe;
  std::vector<std::string> out;
  // Needs no environment value, so it also works when %ProgramFiles% is unset. With the usual
  // value the row below repeats this path, which costs one more probe.
  if (tailscale) out.push_back("C:\\Program Files\\Tailscale\\tailscale.exe");
  if (places.local_app_data)
    out.push_back(win_join(win_join(*places.local_app_data, "Microsoft/WinGet/Links"), file_name));
  if (places.program_files) {
    const std::string& pf = *places.program_files;
    if (tailscale) out.push_back(win_join(win_join(pf, "Tailscale"), "tailscale.exe"));
    out.push_back(win_join(win_join(pf, "cloudflared"), file_name));
    out.push_back(win_join(win_join(pf, "WinGet/Links"), file_name));
    if (cloudflared) {
      // Without the known folder the per-user packages folder is skipped,
      // like the per-user links above: a relative folder is no install place.
      std::vector<std::string> package_dirs = {win_join(pf, "WinGet/Packages")};
      if (places.local_app_data)
        package_dirs.push_back(win_join(*places.local_app_data, "Microsoft/WinGet/Packages"));
      for (const auto& dir : package_dirs) {
        // Calling an empty std::function throws, so places without a lister simply yield no
        // package rows.
        if (!places.list_dir) continue;
        // Several matching package folders are added in listing order, so the first listed one
        // that holds the program wins.
        for (const auto& name : places.list_dir(dir))
          if (name.starts_with(kPackagePrefix))
            out.push_back(win_join(win_join(dir, name), "cloudflared.exe"));
      }
    }
  }
  if (tailscale && places.program_files_x86)
    out.push_back(win_join(win_join(*places.program_files_x86, "Tailscale"), "tailscale.exe"));
  return out;
}

std::optional<fs::path> locate_tool_executable(std::string_view file_name) {
#ifdef _WIN32
  // PATH is probed to its end before the install places are even collected. Without a PATH
  // variable the search goes straight to them.
  if (auto path = platform::get_env("PATH")) {
    for (const auto& c : windows_path_candidates(file_name, *path))
      if (platform::is_executable_file(to_path(c))) return to_path(c);
  }
  WindowsToolPlaces places;
  places.program_files = platform::get_env("ProgramFiles");
  places.program_files_x86 = platform::get_env("ProgramFiles(x86)");
  if (auto local = platform::known_folder(platform::KnownFolder::app_data_local)) {
    std::u8string text = local->u8string();
    places.local_app_data = std::string(text.begin(), text.end());
  }
  places.list_dir = [](const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    // The error_code forms keep a missing or unreadable folder from throwing: a failed open gives
    // an empty list, and a failure midway ends the list with the names read so far.
    fs::directory_iterator it(to_path(dir), ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      std::u8string n = it->path().filename().u8string();
      names.emplace_back(n.begin(), n.end());
    }
    return names;
  };
  for (const auto& c : windows_install_candidates(file_name, places))
    if (platform::is_executable_file(to_path(c))) return to_path(c);
  return std::nullopt;
#else
  for (const auto& c :
       posix_tool_candidates(file_name, platform::get_env("PATH"), platform::profile_dir()))
    if (platform::is_executable_file(c)) return fs::path(c);
  return std::nullopt;
#endif
}

std::optional<fs::path> locate_tool_executable(TunnelTool tool) {
  return locate_tool_executable(tool_file_name(tool));
}

}  // namespace qv::service::tunnel
