/*
 * Pins the JSON that the snapshot code writes for exec jobs, settings, the search index and timed
 * grants, and the rule for device names. Most checks compare the key list of an object as one
 * string, so a key that is added, dropped or moved fails the test. Optional values are then filled
 * in to see whether their key appears or its null turns into a value.
 */
#include "app/snapshot/json_forms.h"

#include <gtest/gtest.h>

#include "app/snapshot/desktop_snapshot.h"
#include "core/base/language.h"
#include "core/exec/exec_views.h"

using namespace qv::exec;

using namespace qv::access;

using namespace qv::stores;

namespace qv::app {
namespace {

// Joins the keys with commas in the order they were inserted, which ordered_json keeps; a plain
// json object would give them sorted and hide a changed order.
std::string keys(const nlohmann::ordered_json& o) {
  std::string out;
  for (const auto& [k, v] : o.items()) out += (out.empty() ? "" : ",") + k;
  return out;
}

// Absent optional values: written as null, or left out where the form says so.
TEST(JsonForms, AbsentValuesAreNullOrLeftOutAsEachFormSays) {
  RecentExec job;
  job.job_id = "job_1";
  EXPECT_EQ(keys(recent_exec_to_json_value({job})[0]),
            "job_id,token_id,token_label,command,workspace_path,sandboxed,tier,status,exit_code,approval_source,actor,"
            "updated_at");
  EXPECT_TRUE(recent_exec_to_json_value({job})[0]["actor"].is_null());
  // The two times have no key while absent, unlike "actor", which stays as null. Once set they
  // stand before "updated_at".
  job.created_at = "2026-01-01T00:00:00Z";
  job.expired_at = "2026-01-01T00:03:00Z";
  EXPECT_EQ(keys(recent_exec_to_json_value({job})[0]),
            "job_id,token_id,token_label,command,workspace_path,sandboxed,tier,status,exit_code,approval_source,actor,"
            "created_at,expired_at,updated_at");

  BridgeConfig config;
  EXPECT_EQ(keys(bridge_config_json(config)), "port,exec_concurrency_limit,read_only,roots");
  // The memory limit takes its place in the middle of the object, between the concurrency limit
  // and "read_only", not at the end.
  config.exec_memory_limit_mb = 512;
  EXPECT_EQ(keys(bridge_config_json(config)), "port,exec_concurrency_limit,exec_memory_limit_mb,read_only,roots");

  DesktopState desktop = default_desktop_state(Language::ja);
  auto d = desktop_state_json(desktop);
  EXPECT_FALSE(d.contains("saved_cloudflare"));
  EXPECT_TRUE(d["device_name_update"].is_null());
  EXPECT_EQ(d["language"], "ja");
  EXPECT_EQ(keys(d["provider"]), "kind,tunnel_id,hostname,https_port");
  // Now both optional settings have values: "saved_cloudflare" gains a key, while
  // "device_name_update" was there as null and becomes an object.
  desktop.saved_cloudflare = SavedCloudflareSettings{"t", "h"};
  desktop.device_name_update = DeviceNameUpdate{"u", true};
  d = desktop_state_json(desktop);
  EXPECT_EQ(keys(d),
            "schema_version,desired_enabled,provider,saved_cloudflare,start_minimized,close_to_tray,"
            "update_notifications_enabled,language,device_name,device_name_update,exec_enabled,"
            "remote_approval_enabled,remote_approval_mode,legacy_api_enabled,permission_mode,capabilities,"
            "agent_token_ref");
  EXPECT_EQ(keys(d["device_name_update"]), "id,pending");

  EXPECT_TRUE(search_index_status_json(IndexClearState::ready, std::nullopt)["bytes"].is_null());
  EXPECT_EQ(keys(search_index_status_json(IndexClearState::cleared, 7)), "state,bytes");
}

TEST(JsonForms, TimedGrantsCountWhatRunsUnderTheirToken) {
  ExecRuntimeState state;
  ExecJob running;
  running.job_id = "job_a";
  running.token_id = "tok";
  running.command = "make";
  running.status = ExecJobStatus::running;
  ExecJob other = running;
  other.job_id = "job_b";
  other.token_id = "tok2";
  ExecJob done = running;
  done.job_id = "job_c";
  done.status = ExecJobStatus::completed;
  // Of the three jobs one counts for the grant: job_b runs under another token and job_c has
  // completed.
  state.jobs = {{"job_a", running}, {"job_b", other}, {"job_c", done}};
  SessionApproval session;
  session.token_id = "tok";
  state.sessions.push_back(session);
  TimedGrant grant;
  grant.token_id = "tok";
  grant.tier = TimedGrantTier::full;
  auto g = timed_grant_json(grant, state);
  EXPECT_EQ(keys(g),
            "grant_id,token_id,token_label,tier,duration_sec,created_at,expires_at_ms,granted_by,running_jobs,"
            "running_preview,running_job_items,active_sessions");
  EXPECT_EQ(g["tier"], "full");
  EXPECT_EQ(g["running_jobs"], 1);
  EXPECT_EQ(g["running_preview"], "make");
  EXPECT_EQ(g["running_job_items"][0]["job_id"], "job_a");
  EXPECT_EQ(g["active_sessions"], 1);
  // A token with no jobs: the preview is null, while the list of items stays an empty array.
  grant.token_id = "nobody";
  grant.tier = TimedGrantTier::sandbox;
  g = timed_grant_json(grant, state);
  EXPECT_EQ(g["tier"], "sandbox");
  EXPECT_TRUE(g["running_preview"].is_null());
  EXPECT_TRUE(g["running_job_items"].empty());
}

}  // namespace
}  // namespace qv::app

namespace qv::app {
namespace {

// The limit counts characters, not bytes, and a space may stand inside the name but not at either
// end. The 26 letters with "012345" make 32 and pass; one more digit makes 33 and fails.
TEST(SuggestedDeviceName, LettersDigitsSpacesHyphensUnderscoresUpTo32) {
  const std::pair<const char*, bool> cases[] = {
      {"DESKTOP-1A2B", true}, {"my_pc 2", true}, {"作業用パソコン", true}, {"", false}, {" pc", false},
      {"pc ", false},         {"pc.local", false}, {"pc\tx", false},   {"abcdefghijklmnopqrstuvwxyz012345", true},
      {"abcdefghijklmnopqrstuvwxyz0123456", false},
  };
  for (const auto& [name, valid] : cases) EXPECT_EQ(is_valid_device_name(name), valid) << name;
}

}  // namespace
}  // namespace qv::app
