/*
 * Removes and renames paired devices and builds the session cookie that goes with them. Logout
 * reuses the removal path and then expires the browser's cookie; rename edits the device named by
 * the checked session, not one chosen in the request. Both changes save a copy of the device list
 * under the store's writer lock before swapping it into memory, so file and memory stay in step.
 * Presence, the listener and the audit line come after that lock is released.
 */
#include "core/console/devices.h"

#include <mutex>

#include "core/console/presence.h"
#include "core/console/session.h"
#include "core/console/state.h"
#include "core/base/language.h"
#include "core/stores/device_fields.h"
#include "core/base/text.h"

namespace qv::console {

namespace {

constexpr Message kRemoveFailed{{"无法移除该审批设备，原配置仍有效",
                                 "Could not remove this approval device; the original configuration is still valid",
                                 "この承認デバイスを削除できませんでした。元の設定は引き続き有効です",
                                 "이 승인 기기를 제거하지 못했습니다. 기존 구성은 계속 유효합니다"}};
constexpr Message kNameEmpty{{"设备名称不能为空", "The device name cannot be empty",
                              "デバイス名を空にすることはできません", "기기 이름은 비워 둘 수 없습니다"}};
constexpr Message kRenameFailed{{"无法更新审批设备名称", "Could not update the approval device name",
                                 "承認デバイス名を更新できませんでした", "승인 기기 이름을 업데이트하지 못했습니다"}};

// An empty string is not a number here, so "localhost:" with nothing after the colon does not pass
// as a loopback host with a port.
bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

// An unknown id returns false before any write, leaving presence and listener untouched. A failed
// save returns the error with the device still bound in memory.
Result<bool> remove_approval_device(RemoteApprovalRuntime& runtime, std::string_view device_id) {
  {
    WriterLock lock(runtime.store_mutex);
    auto copy = runtime.store.devices;
    auto gone = std::erase_if(copy, [&](const auto& d) { return d.id == device_id; });
    if (gone == 0) return false;
    if (!stores::serialize_remote_approval_file(runtime.file, runtime.store.pin, copy)) {
      return std::unexpected(localized_text(kRemoveFailed));
    }
    runtime.store.devices = std::move(copy);
  }
  // Runs only after the device has left the store, and outside the store lock.
  forget_console_presence(runtime, std::string(device_id));
  runtime.notify_changed();
  return true;
}

bool request_is_https(const http::RequestHead& head) {
  // A proxy chain may list several protocols, and only the first counts: "HTTPS, http" gives true.
  // Any other value does not mean false; the decision then falls to the Host header.
  if (auto proto = head.header("x-forwarded-proto"); proto && is_visible_ascii(*proto)) {
    std::string_view first = trim_ascii(proto->substr(0, proto->find(',')));
    if (ascii_lower(first) == "https") return true;
  }
  auto raw = head.header("host");
  if (!raw || !is_visible_ascii(*raw)) return false;
  std::string_view host = trim_ascii(*raw);
  // Bracketed IPv6 hosts contain colons, so they are split at "]" instead. "[::1]" and
  // "[::1]:8080" are loopback and give false; "[::1]:x" or a missing bracket gives true.
  if (host.starts_with('[')) {
    auto close = host.find(']');
    if (close == std::string_view::npos) return true;
    std::string_view inside = host.substr(1, close - 1);
    std::string_view rest = host.substr(close + 1);
    bool loopback = inside == "::1" && (rest.empty() || (rest.starts_with(':') && all_digits(rest.substr(1))));
    return !loopback;
  }
  auto colon = host.find(':');
  std::string_view name = host.substr(0, colon);
  std::string lower = ascii_lower(name);
  // The exemption needs an exact name and, if there is a colon, a numeric port. "LOCALHOST:8080"
  // gives false, while "localhost:80a" and "localhost.example" give true.
  if (lower == "127.0.0.1" || lower == "localhost") {
    if (colon == std::string_view::npos || all_digits(host.substr(colon + 1))) return false;
  }
  return true;
}

// Login and logout both build the cookie here because a browser replaces a cookie only when name
// and path match. An empty value with Max-Age 0 makes it drop the cookie.
std::string session_cookie(std::string_view value, bool https, std::string_view max_age) {
  std::string c(kSessionCookieName);
  c += "=";
  c += value;
  c += "; Path=/approval; HttpOnly; SameSite=Strict; ";
  if (https) c += "Secure; ";
  c += "Max-Age=";
  c += max_age;
  return c;
}

// A device that is already gone still counts as a successful logout; only a failed save answers
// 500, and then the cookie is left in place. The actor is worked out before the removal.
http::Response handle_console_logout(const Context& ctx, const http::RequestHead& head) {
  auto checked = check_approval_csrf(ctx, head);
  if (!checked) return std::move(checked.error());
  const auto& session = *checked;
  auto runtime = ctx.approval();
  const std::string actor = console_actor(session);
  auto removed = remove_approval_device(*runtime, session.device_id);
  if (!removed) {
    audit_approval_request(ctx, "/approval/api/logout", true, "logout_failed " + session.device_label, 500, actor);
    return approval_error(500, "save_failed");
  }
  forget_console_presence(*runtime, session.device_id);
  runtime->notify_changed();
  audit_approval_request(ctx, "/approval/api/logout", true, "logout " + session.device_label, 200, actor);
  http::Response r = approval_json_response(200, json::Value{{"ok", true}});
  r.set(beast_http::field::set_cookie, session_cookie("", request_is_https(head), "0"));
  return r;
}

http::Response handle_rename_device(const Context& ctx, const http::RequestHead& head, const BodyRead& body) {
  static constexpr std::string_view kMembers[] = {"label"};
  auto posted = check_posted_object(ctx, head, body, kMembers);
  if (!posted) return std::move(posted.error());
  auto& [session, o] = *posted;
  // The label is required and must be a string. An empty one is refused separately below, because
  // validation alone lets it through.
  if (!o.contains("label") || !o["label"].is_string()) return approval_error(400, "invalid_json");
  auto label = stores::validate_device_label(o["label"].get<std::string>());
  if (!label) return approval_json_response(400, json::Value{{"error", label.error()}});
  if (label->empty()) return approval_json_response(400, json::Value{{"error", localized_text(kNameEmpty)}});

  auto runtime = ctx.approval();
  bool changed = false;
  {
    WriterLock lock(runtime->store_mutex);
    auto copy = runtime->store.devices;
    auto it = std::find_if(copy.begin(), copy.end(), [&](const auto& d) { return d.id == session.device_id; });
    // The device can be removed between the session check and this lock, so it is looked up again
    // here.
    if (it == copy.end()) return approval_error(400, "device_not_found");
    if (it->label != *label) {
      it->label = *label;
      if (!stores::serialize_remote_approval_file(runtime->file, runtime->store.pin, copy))
        return approval_json_response(400, json::Value{{"error", localized_text(kRenameFailed)}});
      runtime->store.devices = std::move(copy);
      changed = true;
    }
  }
  if (changed) runtime->notify_changed();
  // The session still carries the old label from the check; it is updated so that the state in the
  // answer is built with the new name.
  session.device_label = *label;
  return approval_json_response(200, json::Value{{"ok", true}, {"state", build_console_state(ctx, session)}});
}

}  // namespace qv::console
