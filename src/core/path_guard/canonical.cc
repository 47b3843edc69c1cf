/*
 * Canonicalises a path by asking the platform first, then climbing parent by parent until one
 * resolves, and separately trims Windows verbatim prefixes by testing the text alone.
 */
#include "core/path_guard/canonical.h"

#include <vector>

#include "platform/fs.h"

namespace qv {

Result<std::filesystem::path> canonical_path(const std::filesystem::path& p) {
  if (auto c = platform::canonical(p)) return *c;
  std::vector<std::filesystem::path> rest;
  std::filesystem::path cur = p;
  while (true) {
    if (!cur.has_relative_path() && cur.has_root_path()) break;
    if (cur.empty()) break;
    rest.push_back(cur.filename());
    std::filesystem::path parent = cur.parent_path();
    if (parent == cur) break;
    cur = parent;
    // A relative path with no existing part ends up here: for a/b, rest holds b and a, and the
    // current directory becomes the base.
    if (cur.empty()) cur = ".";
    if (auto c = platform::canonical(cur)) {
      std::filesystem::path out = *c;
      // The names were gathered from the end, so they go back in reverse; a trailing slash left an
      // empty one, which is skipped.
      for (auto it = rest.rbegin(); it != rest.rend(); ++it)
        if (!it->empty()) out /= *it;
      return out;
    }
    if (cur == ".") break;
  }
  return fail("path cannot be resolved: " + p.string());
}

std::filesystem::path strip_verbatim_prefix(const std::filesystem::path& p) {
  const std::string s = p.string();
  // \\?\C:\... with no more than MAX_PATH characters after the prefix.
  if (s.size() >= 7 && s.compare(0, 4, R"(\\?\)") == 0 &&
      ((s[4] >= 'A' && s[4] <= 'Z') || (s[4] >= 'a' && s[4] <= 'z')) && s[5] == ':' &&
      s[6] == '\\' && s.size() - 4 < 260)
    return std::filesystem::path(s.substr(4));
  return p;
}

}  // namespace qv
