/*
 * Carries out the desktop side of remote approval by changing the shared RemoteApprovalRuntime in
 * place. Device and PIN changes follow one path under the store's writer lock: prepare the new
 * value, write the file, and touch memory only once that write succeeded. The pending pairing code
 * lives in memory, and pairing.cc consumes it later. Where locks nest, pin_mutex is taken before
 * store_mutex or lockout_mutex, and pairing_mutex before lockout_mutex; keep that order. The
 * change listener runs after the locks are released.
 */
#include "core/console/desktop_ops.h"

#include <mutex>

#include "core/stores/log_records.h"
#include "core/stores/log_store.h"
#include "core/console/devices.h"
#include "core/console/pairing.h"
#include "core/console/pin.h"
#include "core/base/language.h"
#include "core/console/approval_runtime.h"
#include "core/stores/device_fields.h"
#include "core/base/secrets.h"
#include "core/base/text.h"
#include "core/base/time.h"
#include "platform/crypto.h"
#include "platform/random.h"

namespace qv::console {

namespace {

constexpr Message kEnableFirst{{"请先启用跨设备远程审批", "Enable cross-device remote approval first",
                                "先にクロスデバイスのリモート承認を有効にしてください",
                                "먼저 교차 기기 원격 승인을 켜 주세요"}};
constexpr Message kDeviceLimit{{"最多只能绑定 {} 台审批设备，请先移除不用的设备",
                                "At most {} approval devices can be bound; remove unused devices first",
                                "承認デバイスは最大 {} 台までです。使わないデバイスを先に削除してください",
                                "승인 기기는 최대 {}대까지 연결할 수 있습니다. 사용하지 않는 기기를 먼저 제거하세요"}};
constexpr Message kRandomnessUnavailable{{"系统随机源不可用", "The system randomness source is unavailable",
                                          "システムの乱数ソースが利用できません",
                                          "시스템 난수 소스를 사용할 수 없습니다"}};
constexpr Message kCodeCreated{{"已生成 3 分钟有效的一次性远程审批配对码",
                                "Generated a 3-minute one-time remote approval pairing code",
                                "3 分間有効なワンタイムのリモート承認ペアリングコードを生成しました",
                                "3분간 유효한 일회용 원격 승인 페어링 코드를 생성했습니다"}};
constexpr Message kNoteFailed{{"无法保存审批设备备注，原配置仍有效",
                               "Could not save the approval device note; the original configuration is still valid",
                               "承認デバイスのメモを保存できませんでした。元の設定は引き続き有効です",
                               "승인 기기 메모를 저장하지 못했습니다. 기존 구성은 계속 유효합니다"}};
constexpr Message kNoteUpdated{{"已更新远程审批设备信息（{}）", "Updated the remote approval device info ({})",
                                "リモート承認デバイスの情報を更新しました（{}）", "원격 승인 기기 정보를 업데이트했습니다({})"}};
constexpr Message kUnbound{{"已解绑远程审批设备（{}）", "Unbound the remote approval device ({})",
                            "リモート承認デバイスの連携を解除しました（{}）", "원격 승인 기기 연결을 해제했습니다({})"}};
constexpr Message kRevokeAllFailed{{"无法撤销审批设备，原配置仍有效",
                                    "Could not revoke the approval device; the original configuration is still valid",
                                    "承認デバイスを取り消せませんでした。元の設定は引き続き有効です",
                                    "승인 기기를 취소하지 못했습니다. 기존 구성은 계속 유효합니다"}};
constexpr Message kRevokedAll{{"已撤销全部 {} 台远程审批设备", "Revoked all {} remote approval devices",
                               "リモート承認デバイス {} 台をすべて取り消しました",
                               "원격 승인 기기 {}대를 모두 취소했습니다"}};
constexpr Message kPinLength{{"独立审批 PIN 需为 4 到 32 个字符", "The separate approval PIN must be 4 to 32 characters",
                              "承認用 PIN は 4～32 文字にしてください", "별도 승인 PIN은 4~32자여야 합니다"}};
constexpr Message kPinControl{{"独立审批 PIN 包含不允许的控制字符",
                               "The separate approval PIN contains disallowed control characters",
                               "承認用 PIN に許可されていない制御文字が含まれています",
                               "별도 승인 PIN에 허용되지 않는 제어 문자가 포함되어 있습니다"}};
constexpr Message kPinSaveFailed{{"无法保存独立审批 PIN，原配置仍有效",
                                  "Could not save the separate approval PIN; the original configuration is still valid",
                                  "承認用 PIN を保存できませんでした。元の設定は引き続き有効です",
                                  "별도 승인 PIN을 저장하지 못했습니다. 기존 구성은 계속 유효합니다"}};
constexpr Message kPinUpdated{{"已更新跨设备远程审批 PIN", "Updated the cross-device remote approval PIN",
                               "クロスデバイスのリモート承認 PIN を更新しました", "교차 기기 원격 승인 PIN을 업데이트했습니다"}};
constexpr Message kPinClearFailed{{"无法清除独立审批 PIN，原配置仍有效",
                                   "Could not clear the separate approval PIN; the original configuration is still valid",
                                   "承認用 PIN を削除できませんでした。元の設定は引き続き有効です",
                                   "별도 승인 PIN을 지우지 못했습니다. 기존 구성은 계속 유효합니다"}};
constexpr Message kPinRemoved{{"已移除跨设备远程审批 PIN", "Removed the cross-device remote approval PIN",
                               "クロスデバイスのリモート承認 PIN を削除しました", "교차 기기 원격 승인 PIN을 제거했습니다"}};

// A null log is allowed and simply drops the line, so callers pass their pointer through
// unchecked.
void info(stores::LogStore* log, const LocalizedText& text) {
  if (log) stores::write_app_log_line(*log, "info", text);
}

// Takes lockout_mutex itself, so a caller must not already hold it. Both callers do hold
// pin_mutex, which makes the PIN change and the cleared failure count one step to other holders of
// that mutex.
void reset_pin_lockout(RemoteApprovalRuntime& runtime) {
  MutexLock lock(runtime.lockout_mutex);
  runtime.lockouts.pin = PinLockout{};
}

}  // namespace

// Only one code can be pending, so a new one replaces the previous one, which stops working at
// once. The plain code exists only in the returned value; the runtime keeps its digest.
Result<PairingCode> create_remote_pairing_code(RemoteApprovalRuntime& runtime, stores::LogStore* log, std::string_view label) {
  if (!runtime.enabled.load()) return std::unexpected(localized_text(kEnableFirst));
  auto checked = stores::validate_device_label(label);
  if (!checked) return std::unexpected(checked.error());
  {
    // An early answer only: the lock is released again before the code exists, and devices may be
    // added before it is used. The pairing route therefore repeats this check under the writer
    // lock when it adds the device.
    ReaderLock lock(runtime.store_mutex);
    if (runtime.store.devices.size() >= stores::kMaxApprovalDevices)
      return std::unexpected(localize_current(kDeviceLimit, stores::kMaxApprovalDevices));
  }
  std::array<std::uint8_t, 12> bytes{};
  // There is no fallback when randomness fails. The buffer starts zeroed, and twelve zero bytes
  // would turn into the guessable code 2222-2222-2222, so the process stops instead.
  if (!platform::fill_random(bytes)) {
    std::fprintf(stderr, "%s\n", localized_text(kRandomnessUnavailable).c_str());
    std::abort();
  }
  PairingCode out{pairing_code_from_bytes(bytes), *checked, 0};
  const auto now = ApprovalClock::now();
  PendingPairing pending;
  pending.label = *checked;
  pending.created_at = now_rfc3339_utc();
  // The deadline is kept twice: the pairing route tests "expires" on ApprovalClock, while the Unix
  // millisecond value is handed back to the caller in the result.
  pending.expires = now + kPairingCodeLifetime;
  pending.expires_at_ms = now_unix_ms() + std::chrono::milliseconds(kPairingCodeLifetime).count();
  // The digest covers the normalized code, without hyphens and in upper case. The pairing route
  // normalizes what was typed in the same way, so "abcd-efgh-jklm" and "ABCDEFGHJKLM" give the
  // same digest.
  pending.code_digest = platform::sha256(normalize_pairing_code(out.code));
  out.expires_at_ms = pending.expires_at_ms;
  {
    // Both locks are held together so that the new code and the cleared failure count appear as
    // one change. The pairing route takes them in the same order; reversing it here could deadlock
    // the two.
    MutexLock pairing_lock(runtime.pairing_mutex);
    MutexLock lockout_lock(runtime.lockout_mutex);
    runtime.pairing = std::move(pending);
    runtime.lockouts.pairing = PairingLockout{};
  }
  runtime.notify_changed();
  info(log, localize_all(kCodeCreated));
  return out;
}

// Safe to call with no code pending: nothing changes and the listener stays quiet. The flag
// carries the answer out of the lock so that the listener is called without it. The failure count
// and any running lock are left alone.
void cancel_remote_pairing_code(RemoteApprovalRuntime& runtime) {
  bool had = false;
  {
    MutexLock lock(runtime.pairing_mutex);
    had = runtime.pairing.has_value();
    runtime.pairing.reset();
  }
  if (had) runtime.notify_changed();
}

// Label and icon are checked before the store lock is taken, so bad input changes nothing. An
// unchanged note and icon skip both the file write and the listener, but still log the success
// line and return true.
Result<bool> update_remote_approval_device_note(RemoteApprovalRuntime& runtime, stores::LogStore* log,
                                                std::string_view device_id, std::string_view note,
                                                std::optional<std::string_view> icon) {
  auto checked = stores::validate_device_label(note);
  if (!checked) return std::unexpected(checked.error());
  // The outer optional tells whether the caller passed an icon at all; the inner one is the value
  // to store, which can itself be empty. Flattening the two would lose the difference between
  // "keep the icon" and "store no icon".
  std::optional<std::optional<std::string>> new_icon;
  if (icon) {
    auto normalized = stores::normalize_device_icon(*icon);
    if (!normalized) return std::unexpected(normalized.error());
    new_icon = *normalized;
  }
  bool changed = false;
  {
    WriterLock lock(runtime.store_mutex);
    // Edits go to a copy, because a failed write must leave the live list untouched. The copy is
    // moved in only after the file was written.
    auto copy = runtime.store.devices;
    auto it = std::find_if(copy.begin(), copy.end(), [&](const auto& d) { return d.id == device_id; });
    if (it == copy.end()) return false;
    const auto icon_to_set = new_icon ? *new_icon : it->icon;
    if (it->note != *checked || it->icon != icon_to_set) {
      it->note = *checked;
      it->icon = icon_to_set;
      if (!stores::serialize_remote_approval_file(runtime.file, runtime.store.pin, copy))
        return std::unexpected(localized_text(kNoteFailed));
      runtime.store.devices = std::move(copy);
      changed = true;
    }
  }
  if (changed) runtime.notify_changed();
  info(log, localize_all(kNoteUpdated, device_id));
  return true;
}

// Saving, dropping presence and calling the listener all happen in remove_approval_device. An
// unknown id comes back as false, without a log line.
Result<bool> revoke_remote_approval_device(RemoteApprovalRuntime& runtime, stores::LogStore* log, std::string_view device_id) {
  auto removed = remove_approval_device(runtime, device_id);
  if (removed && *removed) info(log, localize_all(kUnbound, device_id));
  return removed;
}

Result<std::size_t> revoke_all_remote_approval_devices(RemoteApprovalRuntime& runtime, stores::LogStore* log) {
  std::size_t count = 0;
  {
    WriterLock lock(runtime.store_mutex);
    count = runtime.store.devices.size();
    // With nothing bound there is no write, no listener call and no log line.
    if (count == 0) return std::size_t{0};
    // The empty list replaces the devices, while the current PIN is passed along so that it
    // survives in the file.
    if (!stores::serialize_remote_approval_file(runtime.file, runtime.store.pin, {}))
      return std::unexpected(localized_text(kRevokeAllFailed));
    runtime.store.devices.clear();
  }
  {
    // Presence has its own mutex and is cleared only after the store lock is released. Since no
    // device remains, the whole map goes, rather than one entry per device.
    MutexLock lock(runtime.online_mutex);
    runtime.online.clear();
  }
  runtime.presence_changes.bump();
  runtime.notify_changed();
  info(log, localize_all(kRevokedAll, count));
  return count;
}

Result<void> set_remote_approval_pin(RemoteApprovalRuntime& runtime, stores::LogStore* log, std::string_view pin) {
  // The length limits apply to the trimmed text, which is also what gets hashed: " 1234 " is
  // accepted as a four-character PIN, while " 123 " is refused with three.
  std::string_view trimmed = trim_white_space(pin);
  const std::size_t n = utf8_length(trimmed);
  if (n < 4 || n > 32) return std::unexpected(localized_text(kPinLength));
  if (contains_refused_character(trimmed)) return std::unexpected(localized_text(kPinControl));
  // Each PIN change draws a new salt, so setting the same PIN again still stores a different
  // digest. The record holds salt and digest both as hex and as raw bytes. Hashing is done before
  // any lock is taken.
  RandomSalt salt = generate_random_salt();
  PinDigest digest = hash_console_pin(salt.bytes, trimmed);
  stores::PinRecord record{salt.hex, digest.hex, now_rfc3339_utc(), salt.bytes, digest.digest};
  {
    // Held across the save and the lockout reset, so that failures counted against the old PIN do
    // not carry over to the new one. A failed save returns before the reset and leaves the count
    // as it was.
    MutexLock pin_lock(runtime.pin_mutex);
    {
      WriterLock lock(runtime.store_mutex);
      if (!stores::serialize_remote_approval_file(runtime.file, record, runtime.store.devices))
        return std::unexpected(localized_text(kPinSaveFailed));
      runtime.store.pin = std::move(record);
    }
    reset_pin_lockout(runtime);
  }
  runtime.notify_changed();
  info(log, localize_all(kPinUpdated));
  return {};
}

Result<void> clear_remote_approval_pin(RemoteApprovalRuntime& runtime, stores::LogStore* log) {
  {
    MutexLock pin_lock(runtime.pin_mutex);
    {
      WriterLock lock(runtime.store_mutex);
      // Clearing an absent PIN counts as success and logs the same line, but writes no file,
      // leaves the lockout count alone and does not call the listener. The store lock is released
      // before logging.
      if (!runtime.store.pin) {
        lock.unlock();
        info(log, localize_all(kPinRemoved));
        return {};
      }
      if (!stores::serialize_remote_approval_file(runtime.file, std::nullopt, runtime.store.devices))
        return std::unexpected(localized_text(kPinClearFailed));
      runtime.store.pin.reset();
    }
    reset_pin_lockout(runtime);
  }
  runtime.notify_changed();
  info(log, localize_all(kPinRemoved));
  return {};
}

}  // namespace qv::console
