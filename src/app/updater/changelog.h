// The change log in the four languages: built into the program, and the
// current one fetched from the project's repository and kept for the run
// in the updater's runtime (never written to disk), which then serves it
// in place of the built-in text.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/base/language.h"
#include "core/base/result.h"
#include "app/updater/updater_runtime.h"

namespace qv::app::updater {

inline constexpr std::size_t kChangelogLimit = 524'288;

// The `language` argument: the word as a JSON text, or an object whose one
// key is the word with a null value. An unknown word is refused as an
// unknown variant naming the four; any other shape as an invalid argument.
Result<Language> parse_language_arg(const nlohmann::json& value);

// "CHANGELOG.md", "CHANGELOG.en.md", "CHANGELOG.ja.md", "CHANGELOG.ko.md".
std::string_view changelog_file_name(Language l);
// The built-in text, lines ended by CR LF.
const std::string& bundled_changelog(Language l);

// The answer of both commands: markdown, source, synced_at, remote_url.
std::string get_bundled_changelog(const UpdaterRuntime& rt, Language l);
// Blocking: the language's file fetched, checked and cached; its answer
// or one of the seven localized failures (the cache then unchanged).
Result<std::string> fetch_remote_changelog(UpdaterRuntime& rt, Language l);

// RFC 3339 in UTC, "+00:00", the fraction in 3, 6 or 9 digits, the
// shortest that is exact, none when zero.
std::string synced_at_text(std::chrono::system_clock::time_point t);

}  // namespace qv::app::updater
