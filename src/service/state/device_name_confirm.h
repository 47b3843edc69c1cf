// The confirmation that the Velk application took a device rename over:
// the pending update recorded in the desktop state by the window's rename
// is marked done, for the current update id only.
#pragma once

#include <string_view>

#include "service/state/service_controller.h"
#include "core/base/language.h"
#include "core/base/result.h"

namespace qv::service {

// The window's refusal of an outdated confirmation.
inline constexpr Message kDeviceRenameSuperseded{
    {"此重命名已被取代，请检查当前设备名称。", "This rename was superseded; check the current device name.",
     "この名前変更はすでに置き換えられています。現在のデバイス名を確認してください。",
     "이 이름 변경은 이미 대체되었습니다. 현재 기기 이름을 확인하세요."}};

// Under the desktop state's write lock: true when `update_id` is the id of
// the current update (compared in constant time after the length), false
// when there is no update or another one. A match still pending is saved
// as done first (desktop-state.json, then the live record); a failed save
// is the error and leaves the update pending in memory and on disk. After
// a saved change the window and the tray are told (status channel).
Result<bool> confirm_device_name_update(ServiceController& controller, std::string_view update_id);

// The window's command `confirm_device_name`: done for the current update;
// "This rename was superseded; check the current device name." (in the UI
// language) for another one; the save's error text when saving failed.
Status confirm_device_name_command(ServiceController& controller, std::string_view update_id);

}  // namespace qv::service
