// The approval console over HTTP against the API server: guards, pairing,
// sessions and CSRF, logout and rename, the long poll, the revocations and
// the emergency token disable, and the store file they write.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <regex>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "core/access/access_runtime.h"
#include "core/api/api_state.h"
#include "core/console/actions.h"
#include "core/console/desktop_ops.h"
#include "core/console/files.h"
#include "core/console/presence.h"
#include "core/exec/exec_runtime.h"
#include "core/console/approval_runtime.h"
#include "platform/env.h"
#include "support/api_fixture.h"
#include "support/http_client.h"
#include "support/signal_wait.h"

using namespace qv::exec;

using namespace qv::access;

using namespace qv::stores;

namespace qv::test {
namespace {

using nlohmann::json;

// Console answers carry these whatever their status, so refusals are checked for them as well as
// pages.
const char* const kSecurityHeaders[][2] = {{"cache-control", "no-store"},
                                           {"referrer-policy", "no-referrer"},
                                           {"x-content-type-options", "nosniff"},
                                           {"x-frame-options", "DENY"}};

// A missing header reads as an empty text and so fails the comparison. The default type is that of
// the JSON answers; tests of the embedded files pass their own.
void expect_console_headers(const HttpAnswer& a, const std::string& type = "application/json; charset=utf-8") {
  EXPECT_EQ(a.header("content-type").value_or(""), type);
  for (const auto& [name, value] : kSecurityHeaders) EXPECT_EQ(a.header(name).value_or(""), value) << name;
}

// Binary mode leaves line ends as they are, which the byte for byte comparison of the store file
// needs. A file that cannot be opened reads as empty text.
std::string file_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// What a client holds after pairing. The cookie and the CSRF token go with each post, the device
// id finds the device in the runtime's maps, and state is the JSON body that answered the pairing.
struct Paired {
  std::string cookie;  // "qv_approval_sid=..."
  std::string csrf;
  std::string device_id;
  json state;
};

// Fixture with an API server that has the console on. The helpers build on each other: call sends
// a request, post adds the proofs of a paired device, new_code and pair_with are the two halves of
// pairing, and pair joins them and keeps what the client needs later.
class ConsoleHttp : public ::testing::Test {
 protected:
  // The test framework builds a new fixture object for each test, so each one starts with a server
  // of its own.
  ApiFixture api{ApiFixture::Options{.console = true}};

  // Adds the loopback address with the port as Host, because the server answers 421 to a name that
  // is not its own. A test that needs another Host calls http_request directly instead.
  HttpAnswer call(const std::string& method, const std::string& target, Headers headers = {},
                  std::optional<std::string> body = std::nullopt) {
    headers.emplace_back("Host", "127.0.0.1:" + std::to_string(api.port));
    return http_request(api.port, method, target, headers, body);
  }
  // Sends the session cookie and the CSRF token together, since a request with the right cookie
  // but a wrong token is refused. The extra headers let a test add one that a guard should object
  // to.
  HttpAnswer post(const std::string& target, const Paired& p, std::optional<std::string> body = std::string("{}"),
                  Headers extra = {}) {
    extra.emplace_back("Cookie", p.cookie);
    extra.emplace_back("x-quorvane-csrf", p.csrf);
    extra.emplace_back("Content-Type", "application/json");
    return call("POST", target, extra, body);
  }

  // Makes the code as the desktop does, by calling the runtime and not a route. The label given
  // here ends up as the device's note in the store. A refusal is recorded as a failure and gives
  // an empty code, so the missing value is not dereferenced.
  std::string new_code(const std::string& label = "") {
    auto code = console::create_remote_pairing_code(*api.approval, nullptr, label);
    EXPECT_TRUE(code.has_value());
    return code ? code->code : std::string{};
  }

  // Sends no cookie or CSRF token, which a new device does not have yet. The code is written last,
  // so it replaces a code member in extra; label and platform are passed the same way.
  HttpAnswer pair_with(const std::string& code, const json& extra = json::object(), Headers headers = {}) {
    json body = extra;
    body["code"] = code;
    headers.emplace_back("Content-Type", "application/json");
    return call("POST", "/approval/api/pair", headers, body.dump());
  }

  // Submits a command of the agent token that waits for approval; answers
  // its job and approval ids.
  std::pair<std::string, std::string> submit_waiting(json request = {{"program", "true"}}) {
    request["root"] = "files";
    auto a = http_request(api.port, "POST", "/agent/v1/exec", bearer(api.agent_token), request.dump());
    EXPECT_EQ(a.status, 202) << a.body;
    const std::string job = json::parse(a.body, nullptr, false).value("job_id", "");
    // The approval id is found by searching the pending map for the job. The lock is held through
    // st until the function returns, so the map cannot change during the search.
    auto st = api.exec->lock();
    for (const auto& [id, pending] : st->pending)
      if (pending.job_id == job) return {job, id};
    ADD_FAILURE() << "no pending approval for " << a.body;
    return {job, ""};
  }
  // The job's status once it stopped running (the wait is the job's own
  // completion signal).
  std::string finished_status(const std::string& job) {
    // The server may hold this answer for up to ten seconds while the job runs, so no loop is
    // needed here. A job that takes longer gives its status at that moment, and the caller's
    // comparison then fails.
    auto a = http_request(api.port, "GET", "/agent/v1/exec/" + job + "?wait_ms=10000", bearer(api.agent_token));
    return json::parse(a.body, nullptr, false).value("status", "");
  }
  // The console's own audit entries as "route status action".
  std::vector<std::string> console_audit() {
    std::vector<std::string> out;
    // Filtering by client leaves out the entries of the agent routes, so an expected list holds
    // console actions alone, in the order they were logged.
    for (const auto& line : api.audit_lines())
      if (line.value("client", "") == "remote_approval")
        out.push_back(line.value("endpoint", "") + " " + std::to_string(line.value("code", 0)) + " " +
                      line.value("path", ""));
    return out;
  }

  Paired pair(const std::string& label = "Phone") {
    auto a = pair_with(new_code(), {{"label", label}, {"platform", "Android · Chrome"}});
    EXPECT_EQ(a.status, 200) << a.body;
    Paired p;
    auto cookie = a.header("set-cookie").value_or("");
    // A client sends back only the name and value, so the attributes from the first semicolon on
    // are cut off.
    p.cookie = cookie.substr(0, cookie.find(';'));
    p.state = json::parse(a.body);
    p.csrf = p.state.value("csrf_token", "");
    p.device_id = p.state["device"].value("id", "");
    return p;
  }
};

// The guards are told apart by their answers. The bearer check comes first, then the on and off
// switch, then the site and origin checks. The code check is last, so a 401 with invalid_code
// shows that a request passed the others.
TEST_F(ConsoleHttp, GuardsRefuseBeforeAnythingElse) {
  // An authorization header is refused even while remote approval is off.
  api.approval->enabled = false;
  for (const char* target : {"/approval/api/state", "/approval/icon.png", "/approval/"}) {
    auto a = call("GET", target, {{"Authorization", "Bearer x"}});
    EXPECT_EQ(a.status, 403) << target;
    EXPECT_EQ(a.body,
              R"({"error":"agent_token_not_allowed","message":"Authorization bearer tokens are forbidden on /approval"})");
    expect_console_headers(a);
  }
  // Off: every route answers exactly like an unknown path.
  for (const char* target : {"/approval/api/state", "/approval/", "/approval/app.js", "/approval/nothing"}) {
    auto a = call("GET", target);
    EXPECT_EQ(a.status, 404) << target;
    EXPECT_EQ(a.body, R"({"error":"not found"})");
    expect_console_headers(a);
  }
  api.approval->enabled = true;

  struct Case {
    Headers headers;
    int status;
    std::string body;
  };
  const std::string host = "127.0.0.1:" + std::to_string(api.port);
  const Case cases[] = {
      {{{"Sec-Fetch-Site", "CROSS-site"}}, 403, R"({"error":"cross_site_rejected"})"},
      {{{"Origin", "null"}}, 403, R"({"error":"origin_mismatch"})"},
      {{{"Origin", "https://evil.example"}}, 403, R"({"error":"origin_mismatch"})"},
      // A matching origin (letter case ignored) reaches the code check.
      {{{"Origin", "http://" + host + "/approval/"}, {"Sec-Fetch-Site", "same-origin"}}, 401,
       R"({"error":"invalid_code"})"},
      {{}, 401, R"({"error":"invalid_code"})"},
  };
  // The code is wrong on purpose, so 401 is the furthest a case can get. Only two of the five
  // cases get there, which stays below the five wrong codes that lock pairing.
  for (const auto& c : cases) {
    auto a = pair_with("ZZZZ-ZZZZ-ZZZZ", json::object(), c.headers);
    EXPECT_EQ(a.status, c.status) << c.body;
    EXPECT_EQ(a.body, c.body);
  }
}

TEST_F(ConsoleHttp, OriginWithPortComparesWithHostIgnoringCase) {
  // Without this entry the Host would not be one of the server's names and the request would end
  // in 421. The origin differs from the Host in letter case and has a path after it, yet it
  // matches, and the request goes on to fail on its code with 401.
  api.state->served_names.set_published_entry("https://h.example:8443");
  auto a = http_request(api.port, "POST", "/approval/api/pair",
                        {{"Host", "H.example:8443"}, {"Origin", "https://h.EXAMPLE:8443/x"}}, R"({"code":"x"})");
  EXPECT_EQ(a.status, 401) << a.body;
}

TEST_F(ConsoleHttp, PairingCreatesDeviceSessionAndStoreFile) {
  const std::string code = new_code("Desk label");
  // Lower case with spaces instead of hyphens is the same code.
  std::string typed = code;
  for (auto& ch : typed) ch = ch == '-' ? ' ' : static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  // Forty characters are too long for a label. That does not stop the pairing: the label is
  // dropped and the platform text is used in its place.
  auto a = pair_with(typed, {{"label", std::string(40, 'x')}, {"platform", "Windows · Edge"}});
  ASSERT_EQ(a.status, 200) << a.body;
  expect_console_headers(a);
  const std::string cookie = a.header("set-cookie").value_or("");
  // The session lasts 2592000 seconds, which is 30 days of 86400. The path keeps the cookie to the
  // console, and HttpOnly keeps scripts from reading it.
  EXPECT_TRUE(std::regex_match(cookie, std::regex("qv_approval_sid=vls_[A-Za-z0-9_-]{43}; Path=/approval; HttpOnly; "
                                                  "SameSite=Strict; Max-Age=2592000")))
      << cookie;
  json state = json::parse(a.body);
  EXPECT_EQ(state["authenticated"], true);
  // A refused label falls back to the platform text.
  EXPECT_EQ(state["device"]["label"], "Windows · Edge");
  EXPECT_TRUE(std::regex_match(state["csrf_token"].get<std::string>(), std::regex("[0-9a-f]{32}")));
  for (const char* list : {"pending_approvals", "timed_grants", "sessions", "tokens", "recent_execs"})
    EXPECT_TRUE(state[list].is_array()) << list;
  EXPECT_TRUE(state["seq"].is_number());
  EXPECT_EQ(state["mode"], "remote_preferred");

  // The code is used up.
  EXPECT_EQ(pair_with(code).status, 401);

  // The file, byte for byte in the store's form.
  const auto& d = api.approval->store.devices.at(0);
  // The id, salt, hash and times differ from run to run and are taken from the store in memory;
  // the rest is fixed text, so the member order and the indent are checked too. The label shows
  // the platform, the desktop's text is the note, and no pin member is written while none is set.
  const std::string expected = "{\n  \"version\": 1,\n  \"devices\": [\n    {\n      \"id\": \"" + d.id +
                               "\",\n      \"label\": \"Windows · Edge\",\n      \"platform\": \"Windows · Edge\",\n"
                               "      \"note\": \"Desk label\",\n      \"session_salt\": \"" + d.session_salt +
                               "\",\n      \"session_hash\": \"" + d.session_hash + "\",\n      \"created_at\": \"" +
                               d.created_at + "\",\n      \"last_seen_at\": \"" + *d.last_seen_at +
                               "\"\n    }\n  ]\n}";
  EXPECT_EQ(file_text(api.home() / "remote-approval.json"), expected);
  EXPECT_TRUE(std::regex_match(d.id, std::regex("rad_[A-Za-z0-9_-]{12}")));

  // The cookie reads the state; the same CSRF token every time.
  auto s = call("GET", "/approval/api/state", {{"Cookie", "a=b; " + cookie.substr(0, cookie.find(';'))}});
  ASSERT_EQ(s.status, 200);
  EXPECT_EQ(json::parse(s.body)["csrf_token"], state["csrf_token"]);

  // The audit entry of the pairing.
  bool seen = false;
  for (const auto& line : api.audit_lines()) {
    // The status 200 picks out the successful pairing, whatever else was logged for this route.
    if (line.value("endpoint", "") != "/approval/api/pair" || line.value("code", 0) != 200) continue;
    seen = true;
    EXPECT_EQ(line["client"], "remote_approval");
    EXPECT_EQ(line["authed"], true);
    EXPECT_EQ(line["path"], "paired Windows · Edge");
    EXPECT_EQ(line["actor"], "remote_web:" + d.id + ":Windows · Edge");
    EXPECT_FALSE(line.contains("error"));
  }
  EXPECT_TRUE(seen);
}

TEST_F(ConsoleHttp, CookieIsSecureOverHttps) {
  // Only the names the server answers to reach the console (the others
  // are in OnlyOurOwnHostNamesReachARoute).
  api.state->served_names.set_published_entry("https://box.tailnet.example");
  const std::string port = std::to_string(api.port);
  // The Secure attribute follows how the client came in. Plain loopback gets a cookie without it,
  // the published https name gets one with it, and so does a loopback request whose forwarded
  // protocol list begins with https.
  const struct {
    Headers headers;
    bool secure;
  } cases[] = {
      {{{"Host", "LOCALHOST:" + port}}, false},
      {{{"Host", "box.tailnet.example"}}, true},
      {{{"Host", "127.0.0.1:" + port}, {"X-Forwarded-Proto", "https, http"}}, true},
  };
  for (const auto& c : cases) {
    // A code pairs only once, so each case needs a fresh one.
    auto code = new_code();
    Headers h = c.headers;
    h.emplace_back("Content-Type", "application/json");
    auto a = http_request(api.port, "POST", "/approval/api/pair", h, json{{"code", code}}.dump());
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.header("set-cookie").value_or("").find("; Secure; Max-Age=2592000") != std::string::npos, c.secure)
        << c.headers[0].second;
  }
}

// Only our own names reach a route: a page whose name was pointed at
// 127.0.0.1 (DNS rebinding) sends that name as its Host and Origin, and is
// answered 421 before authentication and before any attempt is counted.
TEST_F(ConsoleHttp, OnlyOurOwnHostNamesReachARoute) {
  const std::string port = std::to_string(api.port);
  api.state->served_names.set_published_entry("https://box.tailnet.example");
  // A name is ours only together with its port. The published https name has no port, so it also
  // matches with 443, the default of https, but not with 8443. The wrong port is one above the
  // server's own, or 1 where that would pass 65535.
  const struct {
    const char* what;
    std::string host;
    bool ours;
  } hosts[] = {
      {"the loopback address", "127.0.0.1:" + port, true},
      {"localhost in capitals", "LOCALHOST:" + port, true},
      {"the published name", "box.tailnet.example", true},
      {"the published name with its port", "Box.Tailnet.Example:443", true},
      {"a rebound name", "evil.example:" + port, false},
      {"another port", "127.0.0.1:" + std::to_string(api.port == 65535 ? 1 : api.port + 1), false},
      {"no port", "127.0.0.1", false},
      {"the IPv6 loopback, not served", "[::1]:" + port, false},
      {"the IPv6 loopback without a port", "[::1]", false},
      {"localhost with a port that is no number", "localhost:abc", false},
      {"the published name on another port", "box.tailnet.example:8443", false},
      {"a name below the published one", "x.box.tailnet.example", false},
  };
  // The routes ask for different proofs: an agent token, the legacy token, a code or nothing, and
  // one request brings a wrong token. The host check has to come before them, or the wrong token
  // and the wrong code would be counted as failed attempts.
  const struct {
    const char* method;
    const char* target;
    Headers headers;
  } routes[] = {
      {"GET", "/agent/v1/health", bearer(api.agent_token)},
      {"GET", "/agent/v1/read?root=files&path=x", bearer("vlk_wrong")},
      {"GET", "/api/health?compact=1", bearer(api.legacy_token)},
      {"GET", "/", {}},
      {"GET", "/approval/api/state", {}},
      {"POST", "/approval/api/pair", {{"Content-Type", "application/json"}}},
  };
  // Made before the foreign requests, because a lock caused by their wrong codes would discard it,
  // and the pairing after that pass would fail.
  const std::string code = new_code();
  // The foreign names first: none of them may count an attempt.
  for (bool ours : {false, true}) {
    for (const auto& h : hosts) {
      if (h.ours != ours) continue;
      for (const auto& r : routes) {
        SCOPED_TRACE(std::string(h.what) + ": " + r.method + " " + r.target);
        Headers headers = r.headers;
        headers.emplace_back("Host", h.host);
        // The origin agrees with the Host, as it does for a rebound page, so comparing the two
        // would not stop the request; only the list of our own names does.
        headers.emplace_back("Origin", "http://" + h.host);
        std::optional<std::string> body;
        if (std::string_view(r.method) == "POST") body = json{{"code", "WRONG"}}.dump();
        auto a = http_request(api.port, r.method, r.target, headers, body);
        if (ours) {
          // It is enough that the host check lets the request through. What the route then
          // answers, such as a refusal of the wrong token or code, does not matter here.
          EXPECT_NE(a.status, 421) << a.body;
        } else {
          EXPECT_EQ(a.status, 421);
          EXPECT_EQ(a.body, R"({"error":"misdirected request","message":"the Host header names another server"})");
        }
      }
    }
    // The counters are looked at after the foreign pass only. The pass over our own names sends
    // its wrong token and wrong codes through to the routes, so it would spoil the check.
    if (ours) continue;
    EXPECT_EQ(api.state->auth_failures.size(), 0u) << "a misdirected request was counted";
    EXPECT_TRUE(api.audit_lines().empty());
    // The five wrong codes of a rebound page did not lock pairing: the
    // owner's right code still pairs.
    EXPECT_EQ(pair_with(code).status, 200);
  }

  // Without a Host an HTTP/1.1 request names nobody; HTTP/1.0 needs none.
  // Two Host fields are not one name.
  const std::string auth = "Authorization: Bearer " + api.legacy_token + "\r\n";
  const std::pair<std::string, const char*> raw[] = {
      {"GET /api/health?compact=1 HTTP/1.1\r\n" + auth + "Connection: close\r\n\r\n", "HTTP/1.1 421 "},
      {"GET /api/health?compact=1 HTTP/1.0\r\n" + auth + "\r\n", "HTTP/1.0 200 "},
      {"GET /api/health?compact=1 HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\nHost: evil.example\r\n" + auth +
           "Connection: close\r\n\r\n",
       "HTTP/1.1 421 "},
  };
  for (const auto& [request, status] : raw) {
    // Raw bytes allow a request with no Host or with two. The read ends when the server closes,
    // which the HTTP/1.1 requests ask for with a header and HTTP/1.0 does by default.
    HttpConnection c(api.port);
    c.send_raw(request);
    EXPECT_TRUE(c.read_until_close().starts_with(status)) << request;
  }

  // The name follows the publication: a new entry replaces it, none leaves
  // only the loopback address.
  auto health_at = [&](const std::string& host) {
    Headers h = bearer(api.agent_token);
    h.emplace_back("Host", host);
    return http_request(api.port, "GET", "/agent/v1/health", h).status;
  };
  api.state->served_names.set_published_entry("https://other.example:8443");
  EXPECT_EQ(health_at("box.tailnet.example"), 421);
  EXPECT_EQ(health_at("other.example:8443"), 200);
  api.state->served_names.set_published_entry(std::nullopt);
  EXPECT_EQ(health_at("other.example:8443"), 421);
  EXPECT_EQ(health_at("127.0.0.1:" + port), 200);
}

TEST_F(ConsoleHttp, PairingFailuresLockAndDiscardTheCode) {
  const std::string code = new_code();
  // The fifth wrong code in a row sets the lock: four answer 401 and the fifth is already told 429
  // with the seconds to wait.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(pair_with("WRONG").status, 401);
  auto locked = pair_with("WRONG");
  EXPECT_EQ(locked.status, 429);
  EXPECT_EQ(locked.body, R"({"error":"pairing_locked","retry_after_sec":60})");
  // Even the right code fails now: it was discarded with the lock.
  auto again = pair_with(code);
  EXPECT_EQ(again.status, 429);
  EXPECT_EQ(json::parse(again.body)["error"], "pairing_locked");
  // A new code from the desktop lifts the lock.
  EXPECT_EQ(pair_with(new_code()).status, 200);

  // An expired code no longer pairs.
  const std::string stale = new_code();
  api.approval->pairing->expires = console::ApprovalClock::now() - std::chrono::seconds(1);
  EXPECT_EQ(pair_with(stale).status, 401);

  // Body and format refusals.
  EXPECT_EQ(call("POST", "/approval/api/pair", {}, R"({"label":"x"})").body, R"({"error":"invalid_json"})");
  // A body that names the code twice is refused as a whole; neither of the two values is picked.
  EXPECT_EQ(call("POST", "/approval/api/pair", {}, R"({"code":"a","code":"b"})").status, 400);
  // One byte more than 8 KiB. Blanks alone are no valid JSON either, so the answer shows that the
  // size is checked before the text is parsed.
  EXPECT_EQ(call("POST", "/approval/api/pair", {}, std::string(8193, ' ')).body, R"({"error":"payload_too_large"})");
}

TEST_F(ConsoleHttp, DeviceLimitAndRateLimiter) {
  // Sixteen devices fill the limit, after which the desktop cannot make another code.
  for (int i = 0; i < 16; ++i) {
    std::string label = "d";
    label += std::to_string(i);
    pair(label);
  }
  EXPECT_FALSE(console::create_remote_pairing_code(*api.approval, nullptr, "").has_value());
  // A code made before the limit was reached is used up by the refusal.
  api.approval->store.devices.pop_back();
  const std::string code = new_code();
  // Doubling the last device brings the count back to sixteen now that the code exists; only the
  // number matters here. A vector may be given its own element in push_back.
  api.approval->store.devices.push_back(api.approval->store.devices.back());
  EXPECT_EQ(pair_with(code).body, R"({"error":"device_limit"})");
  EXPECT_EQ(pair_with(code).status, 401);
}

TEST_F(ConsoleHttp, UnauthenticatedAttemptsShareOneWindow) {
  // Paired at the start, while the window still has room, because the pairing itself counts as an
  // attempt without a session.
  Paired p = pair();
  // The state route never counts.
  for (int i = 0; i < 40; ++i) ASSERT_EQ(call("GET", "/approval/api/state").status, 200);
  EXPECT_EQ(call("GET", "/approval/api/state").body, R"({"authenticated":false})");
  // The pairing above counted one attempt; 29 failed lookups reach 30.
  for (int i = 0; i < 29; ++i) ASSERT_EQ(call("GET", "/approval/api/poll").status, 401) << i;
  EXPECT_EQ(call("GET", "/approval/api/poll").body, R"({"error":"rate_limited"})");
  // A paired device with its session is never refused by the limiter.
  EXPECT_EQ(call("GET", "/approval/api/poll?wait_ms=500", {{"Cookie", p.cookie}}).status, 200);
  EXPECT_EQ(post("/approval/api/sessions/revoke", p).status, 200);
  // The window runs out after 60 s.
  api.approval->lockouts.unauthenticated.start -= std::chrono::seconds(60);
  // Moving the start of the window back by 60 seconds replaces the wait. The old count no longer
  // applies, so the lookup fails for its missing session again and not for the limit.
  EXPECT_EQ(call("GET", "/approval/api/poll").status, 401);
}

TEST_F(ConsoleHttp, CookieSelectionAndSessionLifetime) {
  Paired p = pair();
  // The bare session id, so that the cases can build cookie headers of their own.
  const std::string id = p.cookie.substr(p.cookie.find('=') + 1);
  // An empty value is passed over and the next cookie of that name is used, but the first value
  // that is not empty decides: vls_ in front of the right id fails. The cookie name is compared
  // with its letter case.
  struct Case {
    std::string cookie;
    bool authenticated;
  } cases[] = {
      {"qv_approval_sid=; qv_approval_sid=" + id, true},
      {"qv_approval_sid=vls_; qv_approval_sid=" + id, false},
      {"QV_APPROVAL_SID=" + id, false},
      {"qv_approval_sid=" + id.substr(0, id.size() - 1) + "x", false},
  };
  for (const auto& c : cases) {
    auto a = call("GET", "/approval/api/state", {{"Cookie", c.cookie}});
    EXPECT_EQ(json::parse(a.body)["authenticated"], c.authenticated) << c.cookie;
  }
  // A session older than the cookie's 30 days is refused by the server.
  api.approval->store.devices[0].created_at = "2020-01-01T00:00:00+00:00";
  EXPECT_EQ(json::parse(call("GET", "/approval/api/state", {{"Cookie", p.cookie}}).body)["authenticated"], false);
  // The state route reports a lost session as authenticated false, while a route that changes
  // something answers 401.
  EXPECT_EQ(post("/approval/api/logout", p).status, 401);
}

TEST_F(ConsoleHttp, CsrfLogoutAndRename) {
  Paired p = pair();
  Paired wrong = p;
  // Swaps the last character for a, or for b if it was a already, so the token keeps its length
  // and is sure to differ.
  wrong.csrf.back() = wrong.csrf.back() == 'a' ? 'b' : 'a';
  EXPECT_EQ(post("/approval/api/logout", wrong).body, R"({"error":"csrf_invalid"})");
  Paired none = p;
  none.csrf.clear();
  EXPECT_EQ(post("/approval/api/logout", none).body, R"({"error":"csrf_invalid"})");
  // The cookie and the token are both right here, so the refusal comes from the site check alone.
  EXPECT_EQ(post("/approval/api/logout", p, "{}", {{"Sec-Fetch-Site", "cross-site"}}).body,
            R"({"error":"cross_site_rejected"})");

  // The first two errors are the localized texts of the name check, which is why English is set
  // before the loop. A body without label does not get that far and is refused as invalid_json.
  const struct {
    std::string body;
    int status;
    std::string error;
  } renames[] = {
      {R"({"label":"   "})", 400, "The device name cannot be empty"},
      {json{{"label", std::string(33, 'n')}}.dump(), 400, "The device note cannot exceed 32 characters"},
      {R"({"name":"x"})", 400, "invalid_json"},
  };
  set_ui_language(Language::en);
  for (const auto& r : renames) {
    auto a = post("/approval/api/device-name", p, r.body);
    EXPECT_EQ(a.status, r.status);
    EXPECT_EQ(json::parse(a.body)["error"], r.error);
  }
  // The blanks around the name are trimmed before it is stored, and the answer carries the new
  // state with the trimmed name.
  auto renamed = post("/approval/api/device-name", p, R"({"label":" Tablet "})");
  ASSERT_EQ(renamed.status, 200);
  EXPECT_EQ(json::parse(renamed.body)["state"]["device"]["label"], "Tablet");
  EXPECT_EQ(api.approval->store.devices[0].label, "Tablet");

  auto out = post("/approval/api/logout", p);
  EXPECT_EQ(out.status, 200);
  EXPECT_EQ(out.body, R"({"ok":true})");
  // An age of 0 makes the browser drop the cookie. It does so only if the name and the path are
  // those of the cookie set at pairing, so the two texts must change together.
  EXPECT_EQ(out.header("set-cookie").value_or(""),
            "qv_approval_sid=; Path=/approval; HttpOnly; SameSite=Strict; Max-Age=0");
  // The last device gone, no PIN: the file is deleted.
  EXPECT_FALSE(std::filesystem::exists(api.home() / "remote-approval.json"));
  // The session went with its device, so the same cookie and token now get 401.
  EXPECT_EQ(post("/approval/api/logout", p).status, 401);
}

// Runs one poll on a thread of its own.
std::future<HttpAnswer> start_poll(unsigned short port, const Paired& p, const std::string& query) {
  // The port, cookie and query are copied into the thread's function, so the poll does not depend
  // on the caller's variables. The destructor of a future from std::async waits for its thread, so
  // a test cannot end while its poll is still running.
  return std::async(std::launch::async, [port, cookie = p.cookie, query] {
    return http_request(port, "GET", "/approval/api/poll" + query, {{"Cookie", cookie}});
  });
}

// Whether the device has a poll open.
bool polling(console::RemoteApprovalRuntime& runtime, const std::string& device) {
  // An entry holds a number while polls are open and a time point in the grace period after the
  // last one, so being in the map is not enough. The lookup and the read both happen under the
  // mutex.
  std::lock_guard lock(runtime.online_mutex);
  auto it = runtime.online.find(device);
  return it != runtime.online.end() && std::holds_alternative<std::uint64_t>(it->second);
}

// Waits (on the presence map's changes, not on time) until the device's
// poll is open.
void wait_polling(console::RemoteApprovalRuntime& runtime, const std::string& device) {
  // A failed ASSERT leaves only this helper. The test is marked as failed, but the caller runs on
  // to its next step.
  ASSERT_TRUE(test::wait_on_signal(runtime.presence_changes, [&] { return polling(runtime, device); }))
      << "the poll never opened";
}

TEST_F(ConsoleHttp, LongPollWakesOnChangeAndEndsOnRevocation) {
  Paired p = pair();
  const std::uint64_t seq = api.exec->changes().version();
  // Behind: answers at once.
  auto behind = call("GET", "/approval/api/poll?since=" + std::to_string(seq - 1) + "&wait_ms=25000",
                     {{"Cookie", p.cookie}});
  ASSERT_EQ(behind.status, 200);

  // Up to date (and online through another poll): waits until a change.
  auto first = start_poll(api.port, p, "?since=0&wait_ms=500");
  ASSERT_EQ(first.get().status, 200);
  auto waiting = start_poll(api.port, p, "?since=" + std::to_string(api.exec->changes().version()) + "&wait_ms=25000");
  // The change below must meet an open poll. Made earlier, it would be answered as old news and
  // the waiting itself would go untested.
  wait_polling(*api.approval, p.device_id);
  // No answer within 50 ms shows that the server holds the poll open.
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  {
    // Puts an approval straight into the runtime in place of a submitted command. The block ends
    // the lock before the event is fired.
    auto st = api.exec->lock();
    PendingApproval a;
    a.id = "apr_test";
    a.command = "<b>rm</b>";
    a.deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    st->pending.emplace(a.id, a);
  }
  // The entry in the map tells nobody by itself; the event is what the waiting poll answers to.
  fire_exec_event(*api.exec, ExecEventKind::approval_requested);
  // One second is far below the 25 seconds the poll may wait, so an answer by then comes from the
  // change and not from the time running out.
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(1)), std::future_status::ready);
  json state = json::parse(waiting.get().body);
  ASSERT_EQ(state["pending_approvals"].size(), 1u);
  // The command comes back with its markup characters as they were, so escaping is left to
  // whatever displays it.
  EXPECT_EQ(state["pending_approvals"][0]["command"], "<b>rm</b>");
  // The device counts once, although it has made three polls by now.
  EXPECT_EQ(state["active_clients"], 1);

  // Removing the device from the desktop ends its waiting poll at once.
  auto revoked = start_poll(api.port, p, "?since=" + std::to_string(api.exec->changes().version()));
  wait_polling(*api.approval, p.device_id);
  // The call gives an error, or whether a device was removed. Reading an error as false makes the
  // assertion fail in both unwanted cases.
  ASSERT_TRUE(console::revoke_remote_approval_device(*api.approval, nullptr, p.device_id).value_or(false));
  ASSERT_EQ(revoked.wait_for(std::chrono::seconds(1)), std::future_status::ready);
  EXPECT_EQ(revoked.get().body, R"({"error":"device_revoked"})");
}

// A device stays online for the grace period after its last poll ended;
// then the timer the poll set takes its entry away, with no status view
// needed to notice.
TEST_F(ConsoleHttp, PresenceEndsWhenTheGraceAfterTheLastPollRunsOut) {
  Paired p = pair();
  // Taken before the poll is sent. The grace period begins later, when the poll ends, so the time
  // measured from here cannot come out shorter than the grace.
  const auto sent = std::chrono::steady_clock::now();
  ASSERT_EQ(start_poll(api.port, p, "?since=0").get().status, 200);
  // A time point in the entry marks the grace period; an open poll would have left a number there.
  const auto in_grace = [&] {
    std::lock_guard lock(api.approval->online_mutex);
    auto it = api.approval->online.find(p.device_id);
    return it != api.approval->online.end() && std::holds_alternative<console::ApprovalClock::time_point>(it->second);
  };
  EXPECT_TRUE(in_grace());
  // A device in its grace period still counts as an active client.
  EXPECT_EQ(console::collect_active_console_clients(*api.approval, console::ApprovalClock::now()),
            std::set<std::string>{p.device_id});
  // The condition takes the mutex itself, so this thread must not hold it while it waits. The
  // limit of 20 seconds only keeps a lost timer from hanging the test.
  const bool gone = test::wait_on_signal(
      api.approval->presence_changes,
      [&] {
        std::lock_guard lock(api.approval->online_mutex);
        return api.approval->online.empty();
      },
      std::chrono::seconds(20), std::chrono::seconds(1));
  EXPECT_TRUE(gone) << "the grace period never ended";
  EXPECT_GE(std::chrono::steady_clock::now() - sent, console::kPresenceGrace);
}

TEST_F(ConsoleHttp, LongPollEndsWhenRemoteApprovalIsSwitchedOff) {
  Paired p = pair();
  auto waiting = start_poll(api.port, p, "?since=" + std::to_string(api.exec->changes().version()));
  wait_polling(*api.approval, p.device_id);
  console::set_remote_approval_config(*api.approval, false, RemoteApprovalMode::both);
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(1)), std::future_status::ready);
  // The woken poll answers with the body that an unknown path gets, like other console routes
  // while remote approval is off.
  EXPECT_EQ(waiting.get().body, R"({"error":"not found"})");
  // Off: the presence entry went at once, no grace period.
  std::lock_guard lock(api.approval->online_mutex);
  EXPECT_TRUE(api.approval->online.empty());
}

TEST_F(ConsoleHttp, LongPollNoticesAClientThatWentAway) {
  if (platform::running_under_wine()) GTEST_SKIP() << "Wine does not complete a readiness wait when the peer closes";
  Paired p = pair();
  {
    // Leaving the block ends the connection while the poll still waits. The poll must be seen open
    // first; otherwise the check below could find no poll and pass before the server had read the
    // request.
    HttpConnection conn(api.port);
    conn.send_raw("GET /approval/api/poll?since=" + std::to_string(api.exec->changes().version()) +
                  " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(api.port) + "\r\nCookie: " + p.cookie + "\r\n\r\n");
    wait_polling(*api.approval, p.device_id);
  }
  // The poll's presence ends although the wait has 20 s left.
  EXPECT_TRUE(test::wait_on_signal(api.approval->presence_changes, [&] { return !polling(*api.approval, p.device_id); }))
      << "the abandoned poll kept its presence";
}

TEST_F(ConsoleHttp, SessionRevocationAndEmergencyDisable) {
  Paired p = pair();
  {
    // One live session and one that already ran out. The state lists both, which gives the count
    // of two after the revocation that matches nothing.
    auto st = api.exec->lock();
    SessionApproval s;
    s.token_id = s.owner_token_id = "tok-agent";
    s.workspace_path = "/w";
    s.deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    st->sessions.push_back(s);
    st->expired_sessions.push_back(
        ExpiredSessionEntry{std::chrono::steady_clock::now(), "tok-agent", "a", "/old", 1, true});
  }
  // Naming a token and workspace that match nothing changes nothing.
  auto one = post("/approval/api/sessions/revoke", p, R"({"token_id":"tok-agent","workspace_path":"/x"})");
  EXPECT_EQ(json::parse(one.body)["state"]["sessions"].size(), 2u);
  // A body that does not parse revokes them all.
  auto all = post("/approval/api/sessions/revoke", p, "not json");
  EXPECT_EQ(all.status, 200);
  EXPECT_TRUE(json::parse(all.body)["state"]["sessions"].empty());

  set_ui_language(Language::en);
  auto unknown = post("/approval/api/tokens/tok-none/disable", p);
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body, R"({"error":"The specified Velk token was not found"})");
  // The first call turns the token off and reports a change. The repeated call below finds it off
  // already and reports no change instead of an error, so a second tap does no harm.
  auto first = post("/approval/api/tokens/tok-agent/disable", p);
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(json::parse(first.body)["changed"], true);
  EXPECT_FALSE(find_enabled_agent_token(*api.runtime, "tok-agent").has_value());
  EXPECT_EQ(json::parse(post("/approval/api/tokens/tok-agent/disable", p).body)["changed"], false);

  std::vector<std::string> actions;
  for (const auto& line : api.audit_lines())
    if (line.value("client", "") == "remote_approval") actions.push_back(line.value("path", ""));
  // The unknown token left no entry. A revocation that matched no session is logged all the same,
  // and so is the second disabling, with changed=false to tell it from the first.
  const std::vector<std::string> expected = {"paired Phone", "revoke_session:tok-agent", "revoke_all_sessions",
                                             "disable_token:tok-agent:changed=true",
                                             "disable_token:tok-agent:changed=false"};
  EXPECT_EQ(actions, expected);
}

TEST_F(ConsoleHttp, EmbeddedFilesCarryTheirTypesAndThePagePolicy) {
  // Static, so that the table still exists if the server reads from it after this test has ended.
  static const console::ConsoleFile files[] = {{"index.html", "<!doctype html>"},
                                               {"app.js", "'use strict';"},
                                               {"app.css", "body{}"},
                                               {"icon.png", "\x89PNG"}};
  console::install_console_files(files);
  auto page = call("GET", "/approval/");
  EXPECT_EQ(page.body, "<!doctype html>");
  expect_console_headers(page, "text/html; charset=utf-8");
  EXPECT_EQ(page.header("content-security-policy").value_or(""), std::string(console::kConsolePagePolicy));
  // The header is compared with the constant itself, so an edit of the policy would pass that
  // check; the fixed length makes a change of size show here.
  EXPECT_EQ(console::kConsolePagePolicy.size(), 158u);
  auto script = call("GET", "/approval/app.js");
  EXPECT_EQ(script.body, "'use strict';");
  expect_console_headers(script, "application/javascript; charset=utf-8");
  // The policy goes with the page; the script is sent without it.
  EXPECT_FALSE(script.header("content-security-policy").has_value());
  expect_console_headers(call("GET", "/approval/icon.png"), "image/png");
}

}  // namespace
}  // namespace qv::test

namespace qv::test {
namespace {

// The cases of the decide route, run in order against two waiting
// commands: a sandboxed one of the "session" tier and an unsandboxed one,
// with a console PIN set.
TEST_F(ConsoleHttp, DecisionsAskForThePinWhereTheRiskNeedsIt) {
  Paired p = pair();
  // The cases depend on a PIN being set: without one the unsandboxed command is allowed as it is,
  // as the end of the test shows.
  ASSERT_TRUE(console::set_remote_approval_pin(*api.approval, nullptr, "2468").has_value());
  auto [plain_job, plain] = submit_waiting();
  auto [open_job, open] = submit_waiting({{"program", "true"}, {"unsandboxed", true}});
  ASSERT_FALSE(plain.empty());
  ASSERT_FALSE(open.empty());

  struct Case {
    std::string id, body;
    int status;
    std::string answer;  // the whole body, or empty for 200
  };
  // An unknown decision is answered with the names that are accepted. Letter case counts, so
  // Allow_Once is one of the unknown ones.
  const std::string allowed = R"(,"allowed":["deny","allow_once","allow_session"]})";
  // A PIN must be text or null, so the number 2468 is a format error. A blank PIN counts as
  // missing and gives pin_required, while a wrong one gives pin_invalid. The order of the rows
  // matters: once plain has been allowed, the same request finds no approval and gets 404.
  const Case cases[] = {
      {plain, R"({"decision":"Allow_Once"})", 400, R"({"error":"invalid_decision")" + allowed},
      {plain, R"({"pin":"2468"})", 400, R"({"error":"invalid_json"})"},
      {plain, R"({"decision":"allow_once","decision":"deny"})", 400, R"({"error":"invalid_json"})"},
      {plain, R"({"decision":"allow_once","pin":2468})", 400, R"({"error":"invalid_json"})"},
      {plain, R"({"decision":"allow_once"} x)", 400, R"({"error":"invalid_json"})"},
      {plain, std::string(8193, ' '), 413, R"({"error":"payload_too_large"})"},
      // An unknown id is looked up before any PIN is asked.
      {"apr_nothing", R"({"decision":"allow_session"})", 404, R"({"error":"approval_not_found"})"},
      {open, R"({"decision":"allow_once"})", 403, R"({"error":"pin_required"})"},
      {open, R"({"decision":"allow_once","pin":"   "})", 403, R"({"error":"pin_required"})"},
      {open, R"({"decision":"allow_session","pin":"1357"})", 403, R"({"error":"pin_invalid"})"},
      // Sandboxed and of the session tier: no PIN, an unknown member ignored.
      {plain, R"({"decision":"allow_once","pin":null,"extra":[1]})", 200, ""},
      {plain, R"({"decision":"allow_once"})", 404, R"({"error":"approval_not_found"})"},
      // A deny never asks for the PIN.
      {open, R"({"decision":"deny"})", 200, ""},
      {"apr_nothing", R"({"decision":"deny"})", 404, R"({"error":"approval_not_found"})"},
  };
  for (const auto& c : cases) {
    auto a = post("/approval/api/approvals/" + c.id + "/decide", p, c.body);
    EXPECT_EQ(a.status, c.status) << c.id << " " << c.body.substr(0, 60);
    expect_console_headers(a);
    if (c.status != 200) {
      EXPECT_EQ(a.body, c.answer) << c.body.substr(0, 60);
      continue;
    }
    json out = json::parse(a.body);
    EXPECT_EQ(out["ok"], true);
    // The answer carries the new state, in which the approval just decided must no longer be
    // waiting.
    for (const auto& pending : out["state"]["pending_approvals"]) EXPECT_NE(pending["id"], c.id);
  }
#ifdef _WIN32
  // Windows has no program "true": the allowed job starts and fails to launch.
  EXPECT_EQ(finished_status(plain_job), "failed");
#else
  EXPECT_EQ(finished_status(plain_job), "completed");
#endif
  EXPECT_EQ(finished_status(open_job), "denied");

  const std::string route = "/approval/api/approvals/decide ";
  // Fourteen cases leave eight entries after the pairing, because the six requests refused for
  // their format or size are not logged. A missing, a blank and a wrong PIN are all logged as
  // pin_failed. The id stands in the action text, not in the route.
  const std::vector<std::string> expected = {
      "/approval/api/pair 200 paired Phone",     route + "404 rejected:apr_nothing",
      route + "403 pin_failed:" + open,          route + "403 pin_failed:" + open,
      route + "403 pin_failed:" + open,          route + "200 " + plain + ":AllowOnce",
      route + "404 rejected:" + plain,           route + "200 " + open + ":Deny",
      route + "404 rejected:apr_nothing"};
  EXPECT_EQ(console_audit(), expected);
  // The wrong PIN counted toward the lock-out; the missing ones did not.
  EXPECT_EQ(api.approval->lockouts.pin.failures, 1u);

  // Without a PIN on the desktop the unsandboxed command is allowed as is.
  ASSERT_TRUE(console::clear_remote_approval_pin(*api.approval, nullptr).has_value());
  auto [later_job, later] = submit_waiting({{"program", "true"}, {"unsandboxed", true}});
  EXPECT_EQ(post("/approval/api/approvals/" + later + "/decide", p, R"({"decision":"allow_once"})").status, 200);
  // How the job ends depends on whether the system has the program, so the check is only that it
  // no longer waits.
  EXPECT_NE(finished_status(later_job), "awaiting_approval");
}

TEST_F(ConsoleHttp, TimedGrantsAreCheckedThenMadeAndRevoked) {
  Paired p = pair();
  // Set first, so that the grants with the higher risk have a PIN to ask for.
  ASSERT_TRUE(console::set_remote_approval_pin(*api.approval, nullptr, "2468").has_value());
  set_ui_language(Language::en);
  struct Case {
    std::string body;
    int status;
    // Empty where the refusal comes from the grant itself; then only the status and the presence
    // of some error text are checked.
    std::string answer;
  };
  // The rows show the order of the checks: body format, confirmation, token, duration, PIN and at
  // last the grant itself. The refused durations lie one second outside a limit: 59 is below a
  // minute, 86401 is over a day for the full tier, and 604801 is over seven days for the sandbox
  // tier. A sandbox grant of 86401 seconds is within its limit but needs the PIN.
  const Case refused[] = {
      // The confirmation comes before the token is looked at.
      {R"({"tier":"sandbox","duration_sec":3600,"token_id":"tok-none"})", 400, R"({"error":"confirmation_required"})"},
      {R"({"tier":"sandbox","duration_sec":3600,"token_id":"tok-agent","confirmed":false})", 400,
       R"({"error":"confirmation_required"})"},
      {R"({"tier":"Sandbox","duration_sec":3600,"confirmed":true})", 400, R"({"error":"invalid_json"})"},
      {R"({"tier":"sandbox","duration_sec":3600.5,"confirmed":true})", 400, R"({"error":"invalid_json"})"},
      {R"({"tier":"sandbox","duration_sec":-60,"confirmed":true})", 400, R"({"error":"invalid_json"})"},
      {R"({"tier":"sandbox","duration_sec":"3600","confirmed":true})", 400, R"({"error":"invalid_json"})"},
      {R"({"tier":"sandbox","duration_sec":3600,"token_ids":null,"confirmed":true})", 400, R"({"error":"invalid_json"})"},
      {R"({"tier":"sandbox","duration_sec":3600,"confirmed":"yes"})", 400, R"({"error":"invalid_json"})"},
      {R"({"tier":"sandbox","duration_sec":3600,"token_ids":[" ",""],"token_id":" ","confirmed":true})", 400,
       R"({"error":"token_required"})"},
      {R"({"tier":"full","duration_sec":86401,"token_id":"tok-agent","confirmed":true})", 400,
       R"({"error":"invalid_duration"})"},
      {R"({"tier":"sandbox","duration_sec":59,"token_id":"tok-agent","confirmed":true})", 400,
       R"({"error":"invalid_duration"})"},
      {R"({"tier":"sandbox","duration_sec":604801,"token_id":"tok-agent","confirmed":true})", 400,
       R"({"error":"invalid_duration"})"},
      // The PIN: the full tier, and a sandbox grant over a day.
      {R"({"tier":"full","duration_sec":60,"token_id":"tok-agent","confirmed":true})", 403,
       R"({"error":"pin_required"})"},
      {R"({"tier":"sandbox","duration_sec":86401,"token_id":"tok-agent","confirmed":true,"pin":"1111"})", 403,
       R"({"error":"pin_invalid"})"},
      // Past the route's checks, refused by the grant itself.
      {R"({"tier":"full","duration_sec":60,"token_ids":["tok-agent","tok-off"],"confirmed":true,"pin":"2468"})",
       400, ""},
      {R"({"tier":"sandbox","duration_sec":60,"token_ids":["tok-off"],"confirmed":true})", 400, ""},
  };
  for (const auto& c : refused) {
    auto a = post("/approval/api/timed-grants", p, c.body);
    EXPECT_EQ(a.status, c.status) << c.body;
    if (!c.answer.empty()) EXPECT_EQ(a.body, c.answer) << c.body;
    else EXPECT_FALSE(json::parse(a.body)["error"].get<std::string>().empty()) << a.body;
  }
  // No refusal may leave a grant behind, not even for tok-agent, which was listed beside a refused
  // token. The temporary returned by lock() holds the lock to the end of the statement.
  EXPECT_TRUE(api.exec->lock()->grants.empty());

  // Blank entries in token_ids leave token_id; a day of sandbox asks no PIN.
  auto made = post("/approval/api/timed-grants", p,
                   R"({"tier":"sandbox","duration_sec":86400,"token_ids":["  "],"token_id":" tok-agent ",)"
                   R"("confirmed":true})");
  ASSERT_EQ(made.status, 200) << made.body;
  json out = json::parse(made.body);
  ASSERT_EQ(out["grants"].size(), 1u);
  // The single grant member is the first entry of the list.
  EXPECT_EQ(out["grant"], out["grants"][0]);
  // The request had blanks around the id; they were trimmed before the token was looked up.
  EXPECT_EQ(out["grant"]["token_id"], "tok-agent");
  EXPECT_EQ(out["grant"]["tier"], "sandbox");
  EXPECT_EQ(out["grant"]["granted_by"], "remote_web:Phone (" + p.device_id + ")");
  ASSERT_EQ(out["state"]["timed_grants"].size(), 1u);
  const std::string grant_id = out["grant"]["grant_id"];

  // A command of the token now runs without waiting.
  auto ran = http_request(api.port, "POST", "/agent/v1/exec", bearer(api.agent_token),
                          json{{"root", "files"}, {"program", "true"}}.dump());
  const json ran_job = json::parse(ran.body, nullptr, false);
  // The grant lets the command start without asking. How it ends depends on the system, so only
  // waiting is ruled out.
  EXPECT_NE(ran_job.value("status", ""), "awaiting_approval") << ran.body;
  EXPECT_NE(finished_status(ran_job.value("job_id", "")), "running");

  // Revocations: nothing listed, an unknown id, then the grant itself.
  struct Revoke {
    std::string body;
    int status;
    json outcome;  // null: the refusal
  };
  // The member grant_ids must be present and be an array, but it may be empty, which revokes
  // nothing. An unknown id is counted as skipped and does not make the request fail. The last row
  // removes the grant made above, so it has to come after the others.
  const Revoke revokes[] = {
      {R"({"abort_running":false})", 400, nullptr},
      {R"({"grant_ids":"tmg_x"})", 400, nullptr},
      {R"({"grant_ids":[]})", 200, {{"revoked_grants", 0}, {"skipped_grants", 0}, {"aborted_jobs", 0}, {"cleared_sessions", 0}}},
      {R"({"grant_ids":["tmg_unknown"]})", 200,
       {{"revoked_grants", 0}, {"skipped_grants", 1}, {"aborted_jobs", 0}, {"cleared_sessions", 0}}},
      {R"({"grant_ids":[")" + grant_id + R"("],"abort_running":false,"clear_sessions":true})", 200,
       {{"revoked_grants", 1}, {"skipped_grants", 0}, {"aborted_jobs", 0}, {"cleared_sessions", 0}}},
  };
  for (const auto& r : revokes) {
    auto a = post("/approval/api/timed-grants/revoke", p, r.body);
    EXPECT_EQ(a.status, r.status) << r.body;
    if (r.outcome.is_null()) {
      EXPECT_EQ(a.body, R"({"error":"invalid_json"})");
      continue;
    }
    json answer = json::parse(a.body);
    EXPECT_EQ(answer["outcome"].dump(), r.outcome.dump()) << r.body;
  }
  EXPECT_TRUE(api.exec->lock()->grants.empty());

  // Forty ids: the audit text names the first 32 non-blank ones.
  json many = json::array({" "});
  std::string listed;
  // The log names at most 32 ids, so the expected text runs from tmg_0 to tmg_31, with a comma
  // before each but the first. The request still carries all forty.
  for (int i = 0; i < 40; ++i) {
    many.push_back("tmg_" + std::to_string(i));
    if (i < 32) listed += (i ? "," : "") + std::string("tmg_") + std::to_string(i);
  }
  auto forty = post("/approval/api/timed-grants/revoke", p, json{{"grant_ids", many}}.dump());
  // The forty unknown ids and the blank one make 41: the blank counts as skipped although the log
  // leaves it out.
  EXPECT_EQ(json::parse(forty.body)["outcome"]["skipped_grants"], 41);

  const std::string create = "/approval/api/timed-grants ", revoke = "/approval/api/timed-grants/revoke 200 ";
  // Where a body does not say otherwise, abort is true and clear_sessions is false. An empty list
  // is written as none. Refusals with status 400 leave no entry, so the failed PINs, the grant and
  // the four accepted revocations are what follows the pairing.
  const std::vector<std::string> expected = {
      "/approval/api/pair 200 paired Phone",
      create + "403 pin_failed:timed_full",
      create + "403 pin_failed:timed_sandbox_long",
      create + "200 timed_grant:tok-agent:sandbox:86400s",
      revoke + "revoke_timed:grants=none:skipped=0:abort=true:clear_sessions=false:revoked=0:aborted=0",
      revoke + "revoke_timed:grants=tmg_unknown:skipped=1:abort=true:clear_sessions=false:revoked=0:aborted=0",
      revoke + "revoke_timed:grants=" + grant_id + ":skipped=0:abort=false:clear_sessions=true:revoked=1:aborted=0",
      revoke + "revoke_timed:grants=" + listed + ":skipped=41:abort=true:clear_sessions=false:revoked=0:aborted=0"};
  EXPECT_EQ(console_audit(), expected);
}

// What ran out while nobody looked is not shown as live: the state runs the
// exec runtime's expiry pass first, which also ends the approval's job.
TEST_F(ConsoleHttp, StateLeavesOutWhatRanOut) {
  Paired p = pair();
  auto [job, approval] = submit_waiting();
  {
    auto st = api.exec->lock();
    // Setting the deadlines one second into the past replaces waiting for them. The approval and
    // the grant stay in their maps until something runs the expiry pass.
    const auto past = std::chrono::steady_clock::now() - std::chrono::seconds(1);
    st->pending.at(approval).deadline = past;
    TimedGrant g;
    g.grant_id = "tmg_old";
    g.token_id = "tok-agent";
    g.deadline = past;
    st->grants["tok-agent"] = g;
  }
  // Read before the state is asked for, because that request is what must raise the version.
  const std::uint64_t seq = api.exec->changes().version();
  auto a = call("GET", "/approval/api/state", {{"Cookie", p.cookie}});
  ASSERT_EQ(a.status, 200);
  json state = json::parse(a.body);
  EXPECT_TRUE(state["pending_approvals"].empty());
  EXPECT_TRUE(state["timed_grants"].empty());
  // The job ends together with its approval, so it is not left waiting for a decision that can no
  // longer come.
  EXPECT_EQ(finished_status(job), "expired");
  // The pass announced the change, so waiting polls wake.
  EXPECT_GT(api.exec->changes().version(), seq);
}

}  // namespace
}  // namespace qv::test
