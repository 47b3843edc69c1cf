/*
 * Tells whether a path, after following links, names a regular file its real user may execute.
 */
#include <sys/stat.h>
#include <unistd.h>

#include "platform/executable.h"

namespace qv::platform {

bool is_executable_file(const std::filesystem::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return ::access(p.c_str(), X_OK) == 0;
}

}  // namespace qv::platform
