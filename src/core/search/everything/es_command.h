// The texts of one Everything query: the search text of the window-message
// interface, the argument vector of es.exe, and the reading of the JSON
// export that es.exe writes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace qv::search::everything {

// The trimmed term when it is not empty, begins with a letter or digit (any
// script) and holds only letters, digits, "-", "." and "_"; none otherwise.
std::optional<std::string> plain_search_term(std::string_view term);

// "(?i)" + the trimmed term with each of \ . ^ $ | ? * + ( ) [ ] { }
// preceded by a backslash.
std::string escape_everything_regex(std::string_view term);

// A folder as Everything expects it: "\\?\UNC\" becomes "\\" and a leading
// "\\?\" is dropped. None when the folder is not valid Unicode.
std::optional<std::string> es_path_argument(const std::filesystem::path& folder);

// The search text of the window-message interface: the quoted folder with a
// trailing backslash and a space when a folder is given, then the plain
// term, or "regex:(?i)" + the term with every ASCII character other than
// letters and digits written as "\x" and two lower-case hex digits.
std::string everything_ipc_search_text(const std::optional<std::string>& folder_text,
                                       std::string_view term);

// The arguments of es.exe, in order: ["-instance", name], "-timeout",
// "100", "-n", limit, "-no-result-error", ["-path", folder],
// "-export-json", export file, [plain term | "-regex", escaped term].
// Every argument is one element of the vector: a term can never become an
// option of its own, because a term that could (one beginning with "-")
// is never plain and goes behind "-regex".
std::vector<std::string> es_query_arguments(const std::optional<std::string>& instance,
                                            const std::optional<std::filesystem::path>& folder,
                                            std::string_view term, std::uint32_t limit,
                                            const std::filesystem::path& export_file);

// Most bytes of an export that are read.
inline constexpr std::uint64_t kMaxExportBytes = 8'388'608;

// The "filename" of every row of an es.exe JSON export (an array of
// objects; a leading byte-order mark is skipped, other fields ignored).
// "Everything export too large" over 8 MiB; any other shape is an error.
Result<std::vector<std::filesystem::path>> parse_everything_export(const std::filesystem::path& file);
Result<std::vector<std::filesystem::path>> parse_everything_export_text(std::string_view bytes);

}  // namespace qv::search::everything
