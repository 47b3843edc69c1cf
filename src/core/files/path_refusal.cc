/*
 * Maps each refusal kind to its fixed text through one table indexed by the enumerator's value.
 */
#include "core/files/path_refusal.h"

#include <array>
#include <ostream>

namespace qv::files {
namespace {

// In the order of the enumeration.
constexpr std::array<std::string_view, 8> kTexts = {
    "invalid path",
    "path must be relative",
    "path escapes root",
    "unknown root",
    "protected path",
    "operation is not authorized",
    "reparse points are not authorized",
    "network folder is currently offline or unreachable",
};
// The last kind has value 7, and 7 + 1 matches the 8 texts. This compares the count only; the
// order must be kept by hand.
static_assert(static_cast<std::size_t>(PathRefusal::network_folder_offline) + 1 == kTexts.size());

}  // namespace

// The view points at a string literal, so it stays valid.
std::string_view path_refusal_text(PathRefusal r) { return kTexts[static_cast<std::size_t>(r)]; }

std::string path_refusal_string(PathRefusal r) { return std::string(path_refusal_text(r)); }

std::ostream& operator<<(std::ostream& out, PathRefusal r) { return out << path_refusal_text(r); }

}  // namespace qv::files
