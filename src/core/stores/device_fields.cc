#include "core/stores/device_fields.h"

#include "core/base/language.h"
#include "core/base/secrets.h"
#include "core/base/text.h"

namespace qv::stores {

namespace {

constexpr Message kTooLong{{"设备备注长度不能超过 32 个字符", "The device note cannot exceed 32 characters",
                            "デバイスのメモは 32 文字以内にしてください", "기기 메모는 32자를 초과할 수 없습니다"}};
constexpr Message kControl{{"设备备注包含不允许的控制字符", "The device note contains disallowed control characters",
                            "デバイスのメモに許可されていない制御文字が含まれています",
                            "기기 메모에 허용되지 않는 제어 문자가 포함되어 있습니다"}};
constexpr Message kBadIcon{{"不支持的设备图标类型", "Unsupported device icon type",
                            "未対応のデバイスアイコン種別です", "지원되지 않는 기기 아이콘 유형입니다"}};

}  // namespace

Result<std::string> validate_device_label(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  if (utf8_length(trimmed) > 32) return fail(localized_text(kTooLong));
  if (contains_refused_character(trimmed)) return fail(localized_text(kControl));
  return std::string(trimmed);
}

Result<std::optional<std::string>> normalize_device_icon(std::string_view text) {
  const std::string lowered = ascii_lower(trim_white_space(text));
  if (lowered.empty()) return std::optional<std::string>{};
  if (lowered == "computer" || lowered == "phone") return std::optional<std::string>(lowered);
  return fail(localized_text(kBadIcon));
}

}  // namespace qv::stores
