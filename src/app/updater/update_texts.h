// The updater's texts: answers to the window, runtime log lines and the
// new-version notification, in zh-CN, en, ja, ko.
#pragma once

#include "core/base/language.h"

namespace qv::app::updater {

// Holds the updater's wording as compile-time constants, each with its four languages in the same
// fixed order. Texts with {} are templates that the caller fills through localize_current, so
// every language of a message must keep the same placeholders. Names with kLog carry details such
// as versions or error texts for the runtime log, while the window gets the plain sentences
// without them. The installation messages also state what happened to the connection, so they must
// match the step at which install_update_download returns them.
inline constexpr Message kLatestVersion{{"当前已是最新版本", "You are on the latest version", "最新バージョンです",
                                         "최신 버전을 사용 중입니다"}};
// The installation returns this when its own feed check gives no answer or fails for a reason
// other than the network, so the text does not blame the connection.
inline constexpr Message kCheckUnavailable{
    {"更新检查暂时不可用，请稍后重试", "The update check is temporarily unavailable; try again later",
     "更新の確認は一時的に利用できません。しばらくしてから再試行してください",
     "업데이트 확인을 일시적으로 사용할 수 없습니다. 잠시 후 다시 시도하세요"}};
// Kept for network errors, where checking the connection is useful advice.
inline constexpr Message kCheckFailed{
    {"更新检查失败，请检查网络连接后重试", "The update check failed; check the network connection and try again",
     "更新の確認に失敗しました。ネットワーク接続を確認して再試行してください",
     "업데이트 확인에 실패했습니다. 네트워크 연결을 확인하고 다시 시도하세요"}};
// The answer when ReleaseFeed::build gives no feed from the configured settings.
inline constexpr Message kConfigInvalid{
    {"更新配置无效，请稍后重试", "The update configuration is invalid; try again later",
     "更新の設定が無効です。しばらくしてから再試行してください", "업데이트 구성이 올바르지 않습니다. 잠시 후 다시 시도하세요"}};

inline constexpr Message kLogCheckFailed{
    {"更新检查失败：{}", "Update check failed: {}", "更新の確認に失敗しました: {}", "업데이트 확인 실패: {}"}};
// Words an absent manifest as being up to date, not as an error, and takes no argument.
inline constexpr Message kLogNoManifest{
    {"更新源尚无清单，按最新版本处理", "The update source has no manifest yet; treating this as the latest version",
     "更新元にまだマニフェストがありません。最新バージョンとして扱います",
     "업데이트 소스에 아직 매니페스트가 없어 최신 버전으로 간주합니다"}};
inline constexpr Message kLogUnexpectedStatus{
    {"更新检查返回了意外的状态码：{}", "The update check returned an unexpected status code: {}",
     "更新の確認で予期しないステータスコードが返されました: {}", "업데이트 확인이 예상치 못한 상태 코드를 반환했습니다: {}"}};
inline constexpr Message kLogReadInterrupted{
    {"读取更新清单时中断：{}", "Reading the update manifest was interrupted: {}",
     "更新マニフェストの読み取りが中断されました: {}", "업데이트 매니페스트 읽기가 중단되었습니다: {}"}};
inline constexpr Message kLogTooLarge{
    {"更新清单响应超过允许的大小", "The update manifest response exceeds the allowed size",
     "更新マニフェストの応答が許可されたサイズを超えています", "업데이트 매니페스트 응답이 허용 크기를 초과합니다"}};
inline constexpr Message kLogParseFailed{
    {"解析更新清单失败：{}", "Parsing the update manifest failed: {}", "更新マニフェストの解析に失敗しました: {}",
     "업데이트 매니페스트 구문 분석 실패: {}"}};
// The Korean text writes the particle in both forms because the right one depends on how the
// version number ends when read aloud.
inline constexpr Message kLogFound{
    {"发现新版本 v{}", "Found a new version v{}", "新しいバージョン v{} が見つかりました", "새 버전 v{}을(를) 찾았습니다"}};

inline constexpr Message kNotifyTitle{
    {"Quorvane v{} 可用", "Quorvane v{} available", "Quorvane v{} が利用可能です", "Quorvane v{} 사용 가능"}};
// Offers installation, so it suits only copies that install in place; the next text offers release
// notes and a download instead.
inline constexpr Message kNotifyInstall{
    {"从托盘打开 Quorvane 以安装更新或查看发行说明。",
     "Open Quorvane from the tray to install the update or view release notes.",
     "トレイから Quorvane を開いて、更新をインストールするかリリースノートを確認してください。",
     "트레이에서 Quorvane을 열어 업데이트를 설치하거나 릴리스 노트를 확인하세요."}};
inline constexpr Message kNotifyDownload{
    {"从托盘打开 Quorvane 以查看发行说明并下载。", "Open Quorvane from the tray to view release notes and download.",
     "トレイから Quorvane を開いて、リリースノートを確認しダウンロードしてください。",
     "트레이에서 Quorvane을 열어 릴리스 노트를 확인하고 다운로드하세요."}};

// Installation.
inline constexpr Message kDevelopmentRefused{
    {"开发模式使用模拟适配器，禁止修改生产任务、隧道和自启动项",
     "Development mode uses simulated adapters; changing production tasks, tunnels, and autostart entries is forbidden",
     "開発モードはシミュレートされたアダプターを使用します。本番のタスク、トンネル、自動起動項目の変更は禁止されています",
     "개발 모드는 시뮬레이션 어댑터를 사용하므로 프로덕션 작업, 터널 및 자동 시작 항목을 변경할 수 없습니다"}};
// Returned for kinds that installs_in_app refuses, which is why it points to a manual download.
inline constexpr Message kNoInAppInstall{
    {"此版本不支持应用内安装更新，请从 GitHub Releases 下载新版本",
     "This version does not support in-app update installation; download the new version from GitHub Releases",
     "このバージョンはアプリ内での更新インストールに対応していません。GitHub Releases から新しいバージョンをダウンロードしてください",
     "이 버전은 앱 내 업데이트 설치를 지원하지 않습니다. GitHub Releases에서 새 버전을 다운로드하세요"}};
inline constexpr Message kInstallRunning{
    {"已有更新安装正在进行", "An update installation is already running", "更新のインストールはすでに実行中です",
     "업데이트 설치가 이미 진행 중입니다"}};
inline constexpr Message kLogDownloadStart{
    {"开始下载更新 v{}", "Starting the update download v{}", "更新 v{} のダウンロードを開始します",
     "업데이트 v{} 다운로드를 시작합니다"}};
// Covers both download and verification, since one call does both and its error text fills the
// placeholder.
inline constexpr Message kLogDownloadFailed{
    {"更新下载或校验失败：{}", "The update download or verification failed: {}",
     "更新のダウンロードまたは検証に失敗しました: {}", "업데이트 다운로드 또는 검증 실패: {}"}};
// This and the next two texts promise an unchanged connection. That holds because they are
// returned before the pending switch is aborted and the service is stopped; a later step must not
// reuse them.
inline constexpr Message kDownloadNetwork{
    {"更新下载失败，请检查网络后重试。当前连接未改变",
     "The update download failed; check the network and try again. The current connection is unchanged",
     "更新のダウンロードに失敗しました。ネットワークを確認して再試行してください。現在の接続は変更されていません",
     "업데이트 다운로드에 실패했습니다. 네트워크를 확인하고 다시 시도하세요. 현재 연결은 변경되지 않았습니다"}};
inline constexpr Message kSignatureFailed{
    {"更新包签名校验失败，已停止安装，当前连接未改变",
     "Update package signature verification failed; installation was stopped and the current connection is unchanged",
     "更新パッケージの署名検証に失敗しました。インストールは中止され、現在の接続は変更されていません",
     "업데이트 패키지 서명 검증에 실패했습니다. 설치가 중단되었으며 현재 연결은 변경되지 않았습니다"}};
// The fallback for any error that is neither network nor signature, including a download job that
// ended without a result.
inline constexpr Message kDownloadOther{
    {"更新下载或校验失败，当前连接未改变",
     "The update download or verification failed; the current connection is unchanged",
     "更新のダウンロードまたは検証に失敗しました。現在の接続は変更されていません",
     "업데이트 다운로드 또는 검증에 실패했습니다. 현재 연결은 변경되지 않았습니다"}};
inline constexpr Message kLogStopFailed{
    {"更新前停止服务失败：{}", "Stopping the service before the update failed: {}",
     "更新前のサービス停止に失敗しました: {}", "업데이트 전 서비스 중지 실패: {}"}};
// Makes no promise about the connection, since a stop may already have been attempted. The cause
// goes only to the log, through the text above.
inline constexpr Message kStopFailed{
    {"更新前停止本地服务失败，请稍后重试", "Stopping the local service before the update failed; try again later",
     "更新前にローカルサービスを停止できませんでした。しばらくしてから再試行してください",
     "업데이트 전에 로컬 서비스를 중지하지 못했습니다. 잠시 후 다시 시도하세요"}};
// Also logged when the installer started but the program could not end, with that reason in the
// placeholder.
inline constexpr Message kLogInstallerFailed{
    {"启动更新安装程序失败：{}", "Starting the update installer failed: {}",
     "更新インストーラーの起動に失敗しました: {}", "업데이트 설치 프로그램 시작 실패: {}"}};
// Says only that restoring was attempted, because the restart's result is not examined and no
// restart happens when the user had the service disabled.
inline constexpr Message kInstallFailed{
    {"更新安装失败，已尝试恢复原连接。你也可以从 GitHub Releases 手动更新",
     "The update installation failed; restoring the original connection was attempted. You can also update manually "
     "from GitHub Releases",
     "更新のインストールに失敗しました。元の接続の復元を試みました。GitHub Releases から手動で更新することもできます",
     "업데이트 설치에 실패했습니다. 원래 연결 복원을 시도했습니다. GitHub Releases에서 수동으로 업데이트할 수도 있습니다"}};

}  // namespace qv::app::updater
