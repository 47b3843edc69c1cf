#include "service/operations/preferences.h"

#include "core/exec/exec_runtime.h"
#include "core/base/secrets.h"
#include "core/base/text.h"
#include "platform/unicode.h"

namespace qv::service::operations {

namespace {

constexpr Message kDeviceNameRule{{"请输入 1-32 个字符：字母、数字、空格、连字符和下划线；开头和结尾不能是空格。",
                                   "Enter 1-32 characters: letters, digits, spaces, hyphens, and underscores; no leading or trailing spaces.",
                                   "1〜32 文字で入力してください（文字、数字、スペース、ハイフン、アンダースコア。先頭と末尾にスペースは使えません）。",
                                   "1~32자로 입력하세요: 문자, 숫자, 공백, 하이픈, 밑줄만 사용할 수 있으며 앞뒤에 공백을 둘 수 없습니다."}};
constexpr Message kServiceEnding{{"服务正在退出", "The service is shutting down", "サービスを終了しています",
                                  "서비스를 종료하는 중입니다"}};

}  // namespace

bool validate_device_name(std::string_view name) {
  if (!is_valid_utf8(name)) return false;
  const std::u32string chars = utf8_decode(name);
  if (chars.empty() || chars.size() > 32) return false;
  if (chars.front() == U' ' || chars.back() == U' ') return false;
  for (char32_t c : chars) {
    const bool ok = (c >= U'0' && c <= U'9') || c == U' ' || c == U'-' || c == U'_' || platform::is_alphabetic(c);
    if (!ok) return false;
  }
  return true;
}

boost::asio::awaitable<Status> set_language(std::shared_ptr<ServiceController> controller, Language language) {
  auto held = co_await controller->service.lock();
  if (!held) co_return fail(localized_text(kServiceEnding));
  {
    auto desk = controller->desktop_state.write();
    stores::DesktopState copy = *desk;
    copy.language = language;
    if (auto saved = stores::save_desktop_state(controller->home.data_dir, copy); !saved) co_return saved;
    *desk = std::move(copy);
  }
  set_ui_language(language);
  co_return Status{};
}

Result<std::optional<stores::DeviceNameUpdate>> save_device_name(ServiceController& controller, std::string_view name,
                                                         bool update_velk) {
  if (!validate_device_name(name)) return fail(localized_text(kDeviceNameRule));
  std::optional<stores::DeviceNameUpdate> next;
  {
    auto desk = controller.desktop_state.write();
    if (desk->device_name == name) return desk->device_name_update;
    // A record that does not read cleanly is repaired first, not
    // overwritten by a rename.
    if (auto stored = stores::read_desktop_state(controller.home.data_dir); !stored) return fail(stored.error());
    const bool still_pending = desk->device_name_update && desk->device_name_update->pending;
    if (update_velk || still_pending) next = stores::DeviceNameUpdate{generate_random_token(), true};
    stores::DesktopState copy = *desk;
    copy.device_name = std::string(name);
    copy.device_name_update = next;
    if (auto saved = stores::save_desktop_state(controller.home.data_dir, copy); !saved) return fail(saved.error());
    *desk = std::move(copy);
  }
  if (controller.exec) exec::notify_exec_state_changed(controller.exec->changes());
  controller.status_channel.mark_changed();
  return next;
}

nlohmann::ordered_json device_name_update_json(const std::optional<stores::DeviceNameUpdate>& update) {
  if (!update) return nullptr;
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = update->id;
  out["pending"] = update->pending;
  return out;
}

boost::asio::awaitable<Status> save_preferences(std::shared_ptr<ServiceController> controller,
                                                PreferenceChanges changes) {
  auto held = co_await controller->service.lock();
  if (!held) co_return fail(localized_text(kServiceEnding));
  auto desk = controller->desktop_state.write();
  stores::DesktopState copy = *desk;
  if (changes.close_to_tray) copy.close_to_tray = *changes.close_to_tray;
  if (changes.start_minimized) copy.start_minimized = *changes.start_minimized;
  if (changes.update_notifications_enabled) copy.update_notifications_enabled = *changes.update_notifications_enabled;
  if (auto saved = stores::save_desktop_state(controller->home.data_dir, copy); !saved) co_return saved;
  *desk = std::move(copy);
  co_return Status{};
}

}  // namespace qv::service::operations
