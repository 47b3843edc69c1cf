// A development data home with one shared folder, one agent token allowed
// to search and read there, and the controller loaded over it, for the
// tests of the window's operations. The service binds a free port when a
// test starts it.
#pragma once

#include <chrono>
#include <exception>
#include <filesystem>
#include <future>
#include <memory>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <gtest/gtest.h>

#include "core/stores/access_settings.h"
#include "core/access/access_runtime.h"
#include "core/stores/agent_token_store.h"
#include "core/stores/token_id.h"
#include "service/state/service_controller.h"
#include "core/base/language.h"
#include "core/base/secrets.h"
#include "core/base/time.h"
#include "service/toggles/connection_toggle.h"
#include "service/startup_load.h"
#include "support/async_runtime.h"
#include "support/token_store.h"
#include "support/http_client.h"
#include "support/scoped_env.h"

namespace qv::test {

// Subclasses that override SetUp must call this one first: it creates the controller they work on.
// The service is not started here, so tests that need HTTP call start_service themselves.
class OperationsHome : public ::testing::Test {
 protected:
  // The order matters: shared files, token and policy are all written before the controller is
  // loaded from that home.
  void SetUp() override {
    // Tests compare error messages word for word, so the process-wide language has to be English.
    set_ui_language(Language::en);
    std::filesystem::create_directories(home_ / "files" / "shared");
    write_all(home_ / "files" / "hello.txt", "Hello from the shared folder\n");
    write_all(home_ / "files" / "shared" / "inside.txt", "inside\n");

    StoredToken first = write_single_agent_token(home_, "first");
    secret_ = first.secret;
    token_id_ = first.id;

    stores::AccessSettings access;
    access.policy.roots = {{"development", home_ / "files"}};
    access.policy.read = stores::AccessMode::folders;
    access.policy.search = stores::AccessMode::folders;
    write_all(home_ / "file-access.json", stores::serialize_access_settings(access));

    // Nothing else uses the new controller yet, so the try_lock on the next line is dereferenced
    // without a check.
    controller_ = service::load_service_controller(stores::RunProfile{stores::ProfileKind::development, home_});
    (*controller_->service.try_lock())->development_port = 0;
  }
  // The flag goes up before the service is switched off. The result is dropped, since many tests
  // never started it.
  void TearDown() override {
    controller_->shutting_down.store(true);
    (void)run_on(rt_, service::service_toggle_connection(controller_, false));
  }

  // A failed ASSERT leaves only this helper, not the calling test.
  void start_service() {
    auto up = run_on(rt_, service::service_toggle_connection(controller_, true));
    ASSERT_TRUE(up) << up.error();
  }
  std::uint16_t port() const { return controller_->status_channel.get().api_port; }
  // Root and path go into the URL unencoded, so pass plain names only.
  int read_status(const std::string& secret, const std::string& root = "development",
                  const std::string& path = "hello.txt") {
    return http_request(port(), "GET", "/agent/v1/read?root=" + root + "&path=" + path, bearer(secret)).status;
  }

  // Must stay ahead of home_, whose initializer uses it. Being declared first, it is also
  // destroyed last, after the controller.
  TempDir dir_;
  std::filesystem::path home_ = dir_ / "dev";
  std::string secret_;
  std::string token_id_;
  AsyncRuntime rt_{4};
  std::shared_ptr<service::ServiceController> controller_;
};

}  // namespace qv::test
