// Helpers of the read endpoint's raw answers: the entity tag of a file
// version and the content type chosen by the file name's extension.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qv::api {

// The file size, "-", and the last-write time as nanoseconds since 1970
// (0 for earlier times), both in decimal. The time is given as the
// 100-nanosecond count since 1601 that the file layer reports.
std::string format_etag(std::uint64_t last_write_1601_100ns, std::uint64_t size);
// The same from nanoseconds since 1970 (negative: before 1970).
std::string format_etag_unix_ns(std::int64_t last_write_unix_ns, std::uint64_t size);

// The content type for the extension of the path's final component;
// "application/octet-stream" when it has none or it is not in the table.
std::string_view content_type_for_extension(std::string_view path);

}  // namespace qv::api
