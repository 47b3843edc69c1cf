// Entry of the desktop program. The desktop shell is not built yet: this
// resolves the run profile and the data folder and reports them.
#include <cstdio>
#include <string>
#include <vector>

#include "core/config/data_dir.h"
#include "core/i18n/language.h"
#include "platform/fs.h"

int main(int argc, char** argv) {
  qv::set_ui_language(qv::detect_ui_language());
  std::vector<std::string> args(argv + 1, argv + argc);
  auto profile = qv::resolve_run_profile(args);
  if (!profile) {
    std::fprintf(stderr, "%s\n", profile.error().c_str());
    return 1;
  }
  if (auto r = qv::platform::create_directories(profile->data_dir); !r) {
    std::fprintf(stderr, "%s\n", r.error().message().c_str());
    return 1;
  }
  std::printf("Quorvane 0.6.4: data folder %s (language %s)\n", profile->data_dir.string().c_str(),
              std::string(qv::language_json(qv::ui_language())).c_str());
  return 0;
}
