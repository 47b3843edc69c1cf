/*
 * Holds the development mode refusal in four languages and returns it as a new string, looked up
 * on each call; it decides nothing itself, so callers must check the run profile.
 */
#include "service/tunnel/production_only.h"

#include "core/base/language.h"

namespace qv::service::tunnel {

namespace {
constexpr Message kDevelopmentMode{{
    "开发模式使用模拟适配器；禁止修改生产环境的计划任务、隧道和自启动项",
    "Development mode uses simulated adapters; changing production tasks, tunnels, and autostart "
    "entries is forbidden",
    "開発モードではシミュレートされたアダプターを使用します。本番のタスク、トンネル、自動起動項目は"
    "変更できません",
    "개발 모드는 시뮬레이션 어댑터를 사용합니다. 운영 환경의 작업, 터널, 자동 시작 항목은 변경할 수 "
    "없습니다",
}};
}  // namespace

std::string development_mode_refusal() { return localized_text(kDevelopmentMode); }

}  // namespace qv::service::tunnel
