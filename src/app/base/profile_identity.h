// How the run profile shows in the desktop program: the identifier suffix
// (which also keys the single instance), the window title suffix, and
// whether the main window is made at start.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/stores/data_dir.h"
#include "core/base/language.h"

namespace qv::app {

// The base identifier, then ".development" or ".onboarding-qa"; an
// onboarding-qa run with its own data home (`dev_home_set`) adds
// ".isolated-" and the process id, so two such runs never meet.
std::string profile_identifier(std::string_view base, const stores::RunProfile& profile, bool dev_home_set, long pid);

// "Quorvane" followed by " · Development" or " · Setup QA" (localized in
// `language`); production has no suffix. Onboarding-qa is tested first.
std::string window_title(Language language, const stores::RunProfile& profile);

// Exactly "--autostart" anywhere; `args` excludes the program path.
bool has_autostart_flag(const std::vector<std::string>& args);

// The main window is made at start unless the start is an autostart with
// the first-run set-up finished, outside onboarding-qa.
bool create_window_at_start(bool autostart, bool fresh_setup, const stores::RunProfile& profile);

}  // namespace qv::app
