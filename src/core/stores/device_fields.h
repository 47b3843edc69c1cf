// The rules for the texts of a paired approval device: its label,
// platform and note, and its icon kind.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace qv::stores {

// Trimmed of white space; at most 32 characters and none of the refused
// characters. Empty is accepted (each caller decides what it means).
// Localized errors: "The device note cannot exceed 32 characters", "The
// device note contains disallowed control characters".
Result<std::string> validate_device_label(std::string_view text);

// Trimmed and ASCII-lower-cased: empty gives none; "computer" and "phone"
// are kept; anything else is the localized "Unsupported device icon type".
Result<std::optional<std::string>> normalize_device_icon(std::string_view text);

}  // namespace qv::stores
