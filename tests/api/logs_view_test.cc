/*
 * Checks how log requests are parsed and how two log stores are merged into one JSON answer for a
 * single caller. The view tests write audit entries and runtime records into temporary log files,
 * then read them back as the token tok-a. From there they follow the stages of a read: choosing
 * entries the caller may see, filtering errors, masking and shortening texts, and stopping at the
 * entry limit or the byte budget. Entries come back oldest first, and the truncated flag reports
 * both dropped entries and shortened texts.
 */
#include "core/api/logs_view.h"

#include <gtest/gtest.h>

#include "core/stores/log_records.h"
#include "core/stores/redact.h"
#include "support/scoped_env.h"

using namespace qv::http;

using namespace qv::stores;

namespace qv::api {
namespace {

using nlohmann::json;

// Refused cases compare only the error text, so their want member stays at its defaults.
TEST(LogsQuery, ParsesAndRefusesInOrder) {
  struct Case {
    QueryMap q;
    std::string error;  // empty: accepted
    LogsQuery want;
  };
  const std::string kind_err = "kind must be all, audit, or runtime";
  const std::string limit_err = "limit must be a positive integer";
  const std::string flag_err = "errors_only must be 1, true, 0, or false";
  // A limit above the maximum is lowered, so 500 becomes 50, but a number too large to parse is
  // refused. Case matters for kind, where Audit fails, but not for the flag, where True passes.
  const std::vector<Case> cases = {
      {{}, "", {LogsKind::all, 30, false}},
      {{{"kind", "runtime"}, {"limit", "+7"}, {"errors_only", "True"}}, "", {LogsKind::runtime, 7, true}},
      {{{"kind", "audit"}, {"limit", "500"}, {"errors_only", "0"}}, "", {LogsKind::audit, 50, false}},
      {{{"kind", "Audit"}}, kind_err, {}},
      {{{"limit", "0"}}, limit_err, {}},
      {{{"limit", "-1"}}, limit_err, {}},
      {{{"limit", "+"}}, limit_err, {}},
      {{{"limit", "99999999999999999999"}}, limit_err, {}},
      {{{"errors_only", "yes"}}, flag_err, {}},
      // kind is checked before limit, limit before errors_only.
      {{{"kind", "x"}, {"limit", "0"}, {"errors_only", "x"}}, kind_err, {}},
      {{{"limit", "0"}, {"errors_only", "x"}}, limit_err, {}},
  };
  for (const Case& c : cases) {
    auto r = parse_logs_query(c.q);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(r->kind, c.want.kind);
      EXPECT_EQ(r->limit, c.want.limit);
      EXPECT_EQ(r->errors_only, c.want.errors_only);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

// The part after the colon is dropped for kinds that carry one. The kind expired is accepted only
// as the whole string, so expired:x gives no name, just like an unknown word.
TEST(LogsQuery, ActorKinds) {
  EXPECT_EQ(actor_kind_name("desktop:user"), "desktop");
  EXPECT_EQ(actor_kind_name("remote_web:phone"), "remote_web");
  EXPECT_EQ(actor_kind_name("timed_grant:abc"), "timed_grant");
  EXPECT_EQ(actor_kind_name("expired"), "expired");
  EXPECT_EQ(actor_kind_name("expired:x"), std::nullopt);
  EXPECT_EQ(actor_kind_name("agent"), std::nullopt);
}

// Holds one audit and one runtime store per test, both backed by files in the same temporary
// directory.
class LogsViewTest : public ::testing::Test {
 protected:
  LogsViewTest()
      : audit_(open_log_store(tmp_ / "audit.log", "audit")),
        runtime_(open_log_store(tmp_ / "server.log", "runtime")) {}

  // Writes one entry that tok-a may see by default, provided the endpoint is a listed one. The
  // more callback runs last, so it can override any field set here.
  void audit(std::string ts, std::string endpoint, std::uint16_t code, std::string token = "tok-a",
             std::function<void(AuditEntry&)> more = {}) {
    AuditEntry e;
    e.ts = std::move(ts);
    e.client = "127.0.0.1";
    e.method = "GET";
    e.endpoint = std::move(endpoint);
    e.authed = true;
    e.code = code;
    e.token_id = std::move(token);
    if (more) more(e);
    write_request_audit_entry(*audit_, e);
  }
  // Takes raw JSON instead of a typed entry, so a test can leave out members such as level or
  // category.
  void runtime(const json& record) { append_log_line(*runtime_, record.dump()); }

  // Always reads as tok-a. Passing false for with_runtime hands over a null runtime store, which
  // the reader must accept.
  json read(LogsQuery q = {}, bool with_runtime = true) {
    return read_log_entries(*audit_, with_runtime ? runtime_.get() : nullptr, "tok-a", q);
  }

  // Members are initialised in declaration order and destroyed in reverse, so the directory must
  // stay above the stores: their paths come from it, and they are released before it goes.
  test::TempDir tmp_;
  std::shared_ptr<LogStore> audit_, runtime_;
};

// Three of the eleven lines written here survive: the caller's own agent call, the approval expiry
// and the tunnel record. The others fail on token, endpoint, category or shape.
TEST_F(LogsViewTest, OnlyOwnAgentEntriesAndListedCategories) {
  audit("2026-01-01T00:00:01+00:00", "/agent/v1/read", 200);
  audit("2026-01-01T00:00:02+00:00", "/agent/v1/read", 200, "tok-b");
  audit("2026-01-01T00:00:03+00:00", "/api/read", 200);
  audit("2026-01-01T00:00:04+00:00", "/approval/api/state", 200);
  audit("2026-01-01T00:00:05+00:00", "/internal/other", 200);
  audit("2026-01-01T00:00:06+00:00", "/internal/approval-expired", 202);
  runtime({{"category", "tunnel"}, {"level", "info"}, {"message", "up"}, {"ts", "2026-01-01T00:00:06+00:00"}});
  runtime({{"category", "ui"}, {"level", "info"}, {"message", "no"}, {"ts", "2026-01-01T00:00:07+00:00"}});
  runtime({{"level", "info"}, {"message", "no category"}, {"ts", "2026-01-01T00:00:07+00:00"}});
  // Lines that are not JSON, or are JSON but not an object, must be skipped without failing the
  // whole read.
  append_log_line(*runtime_, "not json");
  append_log_line(*runtime_, "[1,2]");

  const json all = read();
  ASSERT_EQ(all["entries"].size(), 3u) << all.dump();
  EXPECT_EQ(all["entries"][0]["endpoint"], "/agent/v1/read");
  // The same second: audit before runtime.
  EXPECT_EQ(all["entries"][1]["endpoint"], "/internal/approval-expired");
  EXPECT_EQ(all["entries"][2].dump(),
            R"({"category":"tunnel","kind":"runtime","level":"info","message":"up","ts":"2026-01-01T00:00:06+00:00"})");
  EXPECT_EQ(all["truncated"], false);

  EXPECT_EQ(read({LogsKind::audit, 30, false})["entries"].size(), 2u);
  EXPECT_EQ(read({LogsKind::runtime, 30, false})["entries"].size(), 1u);
  // Asking for runtime entries without a runtime store gives an empty answer, neither an error nor
  // a truncated one.
  const json none = read({LogsKind::runtime, 30, false}, false);
  EXPECT_TRUE(none["entries"].empty());
  EXPECT_EQ(none["truncated"], false);
}

// The audit codes 399 and 400 sit on either side of the error boundary. For runtime records, both
// spellings of warning count as errors, while info and a missing level do not.
TEST_F(LogsViewTest, ErrorsOnlyByCodeAndLevel) {
  audit("2026-01-01T00:00:01+00:00", "/agent/v1/read", 399);
  audit("2026-01-01T00:00:02+00:00", "/agent/v1/read", 400);
  for (const char* level : {"info", "warning", "warn", "error"})
    runtime({{"category", "service"}, {"level", level}, {"message", level}, {"ts", "2026-01-01T00:00:03+00:00"}});
  runtime({{"category", "service"}, {"message", "no level"}, {"ts", "2026-01-01T00:00:04+00:00"}});

  const json errors = read({LogsKind::all, 30, true});
  // Audit entries are named by their code and runtime records by their message, which equals the
  // level here, so one list shows what passed and in which order.
  std::vector<std::string> got;
  for (const json& e : errors["entries"])
    got.push_back(e["kind"] == "audit" ? std::to_string(e["code"].get<int>()) : e["message"].get<std::string>());
  EXPECT_EQ(got, (std::vector<std::string>{"400", "warning", "warn", "error"}));
  // Without the filter the level-less record reads as "info".
  EXPECT_EQ(read()["entries"].back()["level"], "info");
}

TEST_F(LogsViewTest, ProjectionMasksCutsAndHidesTheCaller) {
  // The secret is registered before any entry is written, so the entry holding it in its path is
  // already covered.
  register_log_secret(*audit_, "s3cr3t-value");
  audit("2026-01-01T00:00:01+00:00", "/agent/v1/exec", 500, "tok-a", [](AuditEntry& e) {
    e.root = "docs";
    // One character over the limit: 241 become 239 plus the ellipsis, 240 in all. The ellipsis
    // takes three bytes in UTF-8, so the limit counts characters, not bytes.
    e.path = std::string(241, 'p');
    e.bytes = 12;
    e.search_backend = "index";
    e.search_ms = 7;
    e.actor = "timed_grant:g1";
    e.token_name = "Velk";
    e.error = "failed at http://example.com/x";
  });
  audit("2026-01-01T00:00:02+00:00", "/agent/v1/read", 200, "tok-a",
        [](AuditEntry& e) { e.path = "notes/s3cr3t-value.txt"; e.root = ""; });

  const json out = read({LogsKind::audit, 30, false});
  ASSERT_EQ(out["entries"].size(), 2u);
  const json& e = out["entries"][0];
  EXPECT_EQ(e["path"].get<std::string>(), std::string(239, 'p') + "…");
  // The whole address is replaced, including its path, while the words before it stay.
  EXPECT_EQ(e["error"], "failed at [url]");
  EXPECT_EQ(e["actor_kind"], "timed_grant");
  EXPECT_EQ(e["bytes"], 12);
  EXPECT_EQ(e["search_ms"], 7);
  EXPECT_EQ(e["search_backend"], "index");
  EXPECT_EQ(e["root"], "docs");
  EXPECT_EQ(e["method"], "GET");
  // These identify the caller or its client and must not appear at all, not even as null. Only the
  // kind derived from actor is shown.
  for (const char* hidden : {"client", "authed", "token_id", "token_name", "actor"})
    EXPECT_FALSE(e.contains(hidden)) << hidden;
  const json& second = out["entries"][1];
  EXPECT_EQ(second["path"], "notes/[token hidden].txt");
  EXPECT_FALSE(second.contains("root"));  // empty root left out
  // A cut text marks the answer truncated even though every entry fit.
  EXPECT_EQ(out["truncated"], true);
}

TEST_F(LogsViewTest, NewestWithinTheLimitAndTheByteBudget) {
  // The index goes into both the timestamp and bytes, so bytes tells which entries were kept.
  for (int i = 0; i < 60; ++i) {
    char ts[32];
    std::snprintf(ts, sizeof ts, "2026-01-01T00:%02d:%02d+00:00", i / 60, i % 60);
    audit(ts, "/agent/v1/read", 200, "tok-a", [i](AuditEntry& e) { e.bytes = static_cast<std::uint64_t>(i); });
  }
  json out = read({LogsKind::audit, 50, false});
  ASSERT_EQ(out["entries"].size(), 50u);
  // Of entries 0 to 59, the newest 50 are 10 to 59. The walk keeps the newest but returns them
  // oldest first.
  EXPECT_EQ(out["entries"].front()["bytes"], 10);
  EXPECT_EQ(out["entries"].back()["bytes"], 59);
  EXPECT_EQ(out["truncated"], true);
  EXPECT_EQ(out["limit"], 50);
  EXPECT_EQ(out["max_bytes"], 32768);
  EXPECT_EQ(out["max_limit"], 50);
  EXPECT_EQ(out["version"], "1");

  // Long texts of three-byte characters: the byte budget stops the walk
  // before the limit does.
  std::string wide;
  // Each text is 240 characters but 720 bytes. With two per entry, 50 entries hold about 72000
  // bytes of text, well over the reported budget of 32768.
  for (int i = 0; i < 240; ++i) wide += "文";
  for (int i = 0; i < 50; ++i)
    audit("2026-01-02T00:00:00+00:00", "/agent/v1/write", 500, "tok-a", [&](AuditEntry& e) {
      e.path = wide;
      e.error = wide;
    });
  out = read({LogsKind::audit, 50, false});
  EXPECT_LT(out["entries"].size(), 50u);
  // The dump of the whole answer may exceed the budget by at most 64 bytes.
  EXPECT_LE(out.dump().size(), kLogsMaxBytes + 64);
  EXPECT_EQ(out["truncated"], true);
}

}  // namespace
}  // namespace qv::api
