#include "app/tray/tray_texts.h"

#include <algorithm>

namespace qv::app {

namespace {

constexpr Message kUp{{"连接已配置", "Connection configured", "接続設定済み", "연결 구성됨"}};
constexpr Message kDegraded{{"需要注意", "Needs attention", "要確認", "확인 필요"}};
constexpr Message kDown{{"文件服务异常", "File service error", "ファイルサービスのエラー", "파일 서비스 오류"}};
constexpr Message kPaused{{"已暂停", "Paused", "一時停止中", "일시 중지됨"}};
constexpr Message kUnknown{{"未检查", "Unchecked", "未確認", "확인 안 됨"}};
constexpr Message kStarting{{"启动中", "Starting", "起動中", "시작 중"}};
constexpr Message kStopping{{"暂停中", "Pausing", "一時停止しています", "일시 중지 중"}};
constexpr Message kConflict{{"端口冲突", "Port conflict", "ポートの競合", "포트 충돌"}};

constexpr Message kStatus{{"状态：{}", "Status: {}", "状態：{}", "상태: {}"}};
constexpr Message kNewVersion{{"新版本 v{}", "New version v{}", "新しいバージョン v{}", "새 버전 v{}"}};
constexpr Message kPending{{"待审批：{}", "Pending approvals: {}", "承認待ち：{}", "승인 대기: {}"}};
constexpr Message kSwitch{{"待确认连接切换", "Pending connection switch confirmation", "接続切り替えの確認待ち",
                           "연결 전환 확인 대기"}};
constexpr Message kFullOne{{"⚠ 高风险完全自动批准已开启", "⚠ High-risk full auto-approve active",
                            "⚠ 高リスクの完全自動承認が有効", "⚠ 고위험 전체 자동 승인 활성"}};
constexpr Message kFullMany{{"⚠ 高风险完全自动批准已开启（{} 个令牌）", "⚠ High-risk full auto-approve active ({} tokens)",
                             "⚠ 高リスクの完全自動承認が有効（{} 個のトークン）", "⚠ 고위험 전체 자동 승인 활성 ({}개 토큰)"}};
constexpr Message kSandboxOne{{"沙箱限时自动批准已开启", "Sandbox timed auto-approve active",
                               "サンドボックスの時間制自動承認が有効", "샌드박스 시간제 자동 승인 활성"}};
constexpr Message kSandboxMany{{"沙箱限时自动批准已开启（{} 个令牌）", "Sandbox timed auto-approve active ({} tokens)",
                                "サンドボックスの時間制自動承認が有効（{} 個のトークン）",
                                "샌드박스 시간제 자동 승인 활성 ({}개 토큰)"}};
constexpr Message kPause{{"暂停连接", "Pause connection", "接続を一時停止", "연결 일시 중지"}};
constexpr Message kStart{{"启动连接", "Start connection", "接続を開始", "연결 시작"}};
constexpr Message kShow{{"打开主窗口", "Open main window", "メインウィンドウを開く", "기본 창 열기"}};
constexpr Message kQuit{{"退出", "Quit", "終了", "종료"}};

}  // namespace

std::string tray_health_label(Language l, const std::string& health) {
  const Message* m = &kUnknown;
  if (health == "Up") m = &kUp;
  else if (health == "Degraded") m = &kDegraded;
  else if (health == "Down") m = &kDown;
  else if (health == "Paused") m = &kPaused;
  else if (health == "Starting") m = &kStarting;
  else if (health == "Stopping") m = &kStopping;
  else if (health == "Conflict") m = &kConflict;
  return localize(l, *m);
}

TrayTexts tray_texts(const TrayInputs& in) {
  const Language l = in.language;
  const std::string label = tray_health_label(l, in.health);
  std::vector<std::string> lines = {"Quorvane · " + label};
  if (in.new_version) lines.push_back(localize(l, kNewVersion, *in.new_version));
  if (in.pending_approvals > 0) lines.push_back(localize(l, kPending, in.pending_approvals));
  if (in.switch_pending) lines.push_back(localize(l, kSwitch));
  const std::size_t grants = in.grant_tiers.size();
  const bool any_full = std::find(in.grant_tiers.begin(), in.grant_tiers.end(), "full") != in.grant_tiers.end();
  if (grants == 1) lines.push_back(localize(l, any_full ? kFullOne : kSandboxOne));
  else if (grants >= 2) lines.push_back(localize(l, any_full ? kFullMany : kSandboxMany, grants));
  if (l == Language::zh_cn) lines.push_back(in.note);

  TrayTexts t;
  for (std::size_t i = 0; i < lines.size(); ++i) t.tooltip += (i ? "\n" : "") + lines[i];
  t.status = localize(l, kStatus, label);
  if (in.new_version) t.update = localize(l, kNewVersion, *in.new_version);
  t.toggle = localize(l, in.enabled ? kPause : kStart);
  t.toggle_enabled = in.health != "Starting" && in.health != "Stopping";
  t.show = localize(l, kShow);
  t.quit = localize(l, kQuit);
  return t;
}

}  // namespace qv::app
