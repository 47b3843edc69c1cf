#include "core/exec/workspace.h"

#include "core/base/text.h"

namespace qv::exec {

std::string path_display_text(const std::filesystem::path& path) {
  std::string text = utf8_lossy(path.string());
  if (text.size() > 3 && text.starts_with("\\\\?\\")) text.erase(0, 4);
  return text;
}

std::pair<std::string, bool> exec_workspace_key(const std::filesystem::path& path) {
  return {ascii_lower(path_display_text(path)), true};
}

}  // namespace qv::exec
