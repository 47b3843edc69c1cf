#include "app/snapshot/desktop_snapshot.h"

#include "service/state/service_controller.h"
#include "core/base/language.h"
#include "app/app_context.h"
#include "app/desktop_app.h"

namespace qv::app {

nlohmann::ordered_json service_status_snapshot(ServiceController& c) {
  const Language language = c.desktop_state.read()->language;
  nlohmann::ordered_json record;
  record["run_id"] = c.instance_id;
  record["profile"] = c.home.production() ? "production" : "development";
  record["fresh_setup"] = fresh_setup(c);
  record["desktop"] = {{"language", std::string(language_json(language))}};
  record["status"] = service_status_json(c.status_channel.get());
  record["version"] = std::string(kVersionText);
  return record;
}

Result<nlohmann::json> snapshot_value_tree(const nlohmann::ordered_json& record) {
  try {
    return nlohmann::json::parse(record.dump());
  } catch (const nlohmann::json::exception& e) {
    return fail(e.what());
  }
}

}  // namespace qv::app
