// What the service shows of the agent: the notice that the Velk application
// connected and told its name (a runtime log line in the user's language,
// and a refresh of the window and the tray), and the last verified agent.
#pragma once

#include <optional>
#include <string_view>

#include "service/state/service_controller.h"
#include "core/base/language.h"

namespace qv::service {

inline constexpr Message kVelkNameSynced{{"Velk 名称已同步更新：{} → {}",
                                          "The Velk name was updated in sync: {} → {}",
                                          "Velk の名前が同期更新されました：{} → {}",
                                          "Velk 이름이 동기화되어 변경되었습니다: {} → {}"}};
inline constexpr Message kVelkConnected{{"Velk 已连接并同步名称：{}", "Velk connected and synced its name: {}",
                                         "Velk が接続し、名前を同期しました：{}",
                                         "Velk가 연결되어 이름을 동기화했습니다: {}"}};

// "The Velk name was updated in sync: {previous} → {name}", or without a
// previous name "Velk connected and synced its name: {name}", at level
// info; then the status channel is marked changed. Call it with no lock
// held.
void notify_velk_connected(ServiceController& controller, const std::optional<std::string>& previous,
                           std::string_view name);

// Tells the status that a real agent got through: at once for a token's
// first use or while a public connection has no verified agent yet,
// otherwise at most once a minute. The time is stored only while the API
// and the tunnel are both up; the window and tray refresh either way.
void publish_verified_agent(ServiceController& controller, bool first_use);

}  // namespace qv::service
