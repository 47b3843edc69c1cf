#include "service/toggles/approval_switch.h"

#include "core/base/language.h"
#include "core/console/actions.h"
#include "core/stores/log_records.h"
#include "core/stores/log_store.h"
#include "service/state/desktop_save.h"

namespace qv::service {

namespace {

constexpr Message kUnavailable{{"连接暂时不可用", "The connection is temporarily unavailable", "接続は一時的に利用できません",
                                "연결을 일시적으로 사용할 수 없습니다"}};
constexpr Message kOn{{"跨设备远程审批控制台已开启（独立于 Velk 令牌）",
                       "The cross-device remote approval console is on (independent of Velk tokens)",
                       "デバイス間のリモート承認コンソールがオンになりました（Velk トークンとは独立）",
                       "기기 간 원격 승인 콘솔이 켜졌습니다(Velk 토큰과 별개)"}};
constexpr Message kOff{{"跨设备远程审批控制台已关闭；/approval 入口已停用",
                        "The cross-device remote approval console is off; the /approval entry was disabled",
                        "デバイス間のリモート承認コンソールがオフになりました。/approval の入口は無効です",
                        "기기 간 원격 승인 콘솔이 꺼졌습니다. /approval 입구가 비활성화되었습니다"}};

}  // namespace

boost::asio::awaitable<Status> set_remote_approval_config(std::shared_ptr<ServiceController> c, bool enabled,
                                                          stores::RemoteApprovalMode mode) {
  auto rt = co_await c->service.lock();
  if (!rt) co_return fail(localized_text(kUnavailable));
  if (Status s = update_desktop_state(*c,
                                      [&](stores::DesktopState& d) {
                                        d.remote_approval_enabled = enabled;
                                        d.remote_approval_mode = mode;
                                      });
      !s)
    co_return s;
  if (c->approval) console::set_remote_approval_config(*c->approval, enabled, mode);
  if (c->runtime_log) stores::write_app_log_line(*c->runtime_log, "info", localized_text(enabled ? kOn : kOff));
  c->status_channel.mark_changed();
  co_return Status{};
}

}  // namespace qv::service
