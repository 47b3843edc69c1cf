// The public connection test against a loopback TLS server whose
// certificate comes from a certificate authority made by the test: the
// verdicts, the body cap, redirects, certificate verification and the
// refusals before any request.
#include <gtest/gtest.h>

#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "core/base/language.h"
#include "core/access/access_runtime.h"
#include "core/stores/access_settings.h"
#include "core/stores/agent_token_store.h"
#include "core/stores/token_id.h"
#include "core/base/secrets.h"
#include "core/base/time.h"
#include "platform/process.h"
#include "service/startup_load.h"
#include "service/tunnel/connection_test.h"
#include "support/async_runtime.h"
#include "support/token_store.h"
#include "support/scoped_env.h"

using namespace qv::stores;

using namespace qv::service::tunnel;

namespace qv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// Starts args[0] directly, without a shell, so args must not be empty. A failed start, a failed
// wait and a nonzero exit code all give false. Neither stream is piped, so there is no output to
// drain before the wait.
bool run(const std::vector<std::string>& args, const fs::path& cwd) {
  platform::SpawnOptions o;
  o.program = args[0];
  o.args.assign(args.begin() + 1, args.end());
  o.working_dir = cwd;
  o.pipe_stdout = false;
  o.pipe_stderr = false;
  auto child = platform::ChildProcess::spawn(o);
  if (!child) return false;
  auto st = child->wait();
  return st && st->code == 0;
}

// A CA and a certificate for localhost / 127.0.0.1 signed by it.
bool make_certificates(const fs::path& dir) {
  test::write_all(dir / "san.ext", "subjectAltName=DNS:localhost,IP:127.0.0.1\n");
  // The file names are relative and resolve in dir, the working folder of the three runs. The
  // order matters: the first makes the CA key and certificate, the second the server key and
  // signing request, and the third needs the files of both. The && chain stops at the first
  // failure.
  return run({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out",
              "ca.pem", "-days", "2", "-subj", "/CN=Quorvane test CA"},
             dir) &&
         run({"/usr/bin/openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out",
              "server.csr", "-subj", "/CN=localhost"},
             dir) &&
         run({"/usr/bin/openssl", "x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
              "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "san.ext"},
             dir);
}

// Serves every GET with the status and body of answer.json, read afresh
// for each request; prints its port.
constexpr const char* kServer = R"(
import http.server, json, ssl, sys
d = sys.argv[1]
class H(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        a = json.load(open(d + '/answer.json'))
        body = a.get('bodies', {}).get(self.path.split('?')[0], a.get('body', '')).encode()
        self.send_response(a.get('status', 200))
        if 'location' in a: self.send_header('Location', a['location'])
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)
        open(d + '/seen', 'a').write(self.path + ' ' + self.headers.get('Authorization', '') + '\n')
    def log_message(self, *a): pass
s = http.server.HTTPServer(('127.0.0.1', 0), H)
c = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
c.load_cert_chain(d + '/server.pem', d + '/server.key')
s.socket = c.wrap_socket(s.socket, server_side=True)
print(s.server_address[1], flush=True)
s.serve_forever()
)";

// Gives each test a fresh folder, its own CA, a Python TLS server and a loaded controller. The
// test and the server talk through files in that folder: answer.json tells the server what to
// send, and the server appends the path and Authorization header of each request to "seen".
class PublicConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_ui_language(Language::en);
    ASSERT_TRUE(make_certificates(dir_.path())) << "openssl could not make the test certificates";
    // Written before the server starts, so a test that doesn't call answer() itself still gets a
    // valid health response.
    answer(200, R"({"ok":true,"version":"0.3"})");
    platform::SpawnOptions o;
    o.program = "/usr/bin/python3";
    o.args = {"-c", kServer, dir_.path().string()};
    // The error stream is left unpiped because the fixture reads nothing but the port from
    // standard output.
    o.pipe_stderr = false;
    auto child = platform::ChildProcess::spawn(o);
    ASSERT_TRUE(child);
    server_.emplace(std::move(*child));
    auto out = server_->take_stdout();
    std::string line;
    char buf[64];
    // The server binds port 0, so the system picks a free port, and the server prints it once it
    // listens. A read may return part of the line, so the pieces are joined until the newline
    // arrives. End of output, or 20 seconds without data, fails the setup.
    while (line.find('\n') == std::string::npos) {
      auto r = out.read(buf, 20s);
      ASSERT_TRUE(r && r->bytes > 0 && !r->timed_out) << "the TLS server did not start";
      line.append(buf, r->bytes);
    }
    // stoi stops at the newline, so "54321\n" gives 54321.
    port_ = static_cast<std::uint16_t>(std::stoi(line));

    fs::create_directories(files_);
    (void)test::write_single_agent_token(home_, "test");
    AccessSettings access;
    access.policy.roots = {{"files", files_}};
    access.policy.read = AccessMode::folders;
    test::write_all(home_ / "file-access.json", serialize_access_settings(access));
    // LegacyProbeVerdicts looks for the start of this token in the Authorization header that the
    // server recorded.
    test::write_all(home_ / "token", "legacy-file-token-0123456789abcdefghijklmnop");
    test::write_all(home_ / "config.json", json{{"port", 0}, {"roots", {{"files", (files_).string()}}}}.dump());
    c_ = service::load_service_controller(RunProfile{ProfileKind::production, home_});
    c_->api_state->legacy_api_enabled.store(true);
    // This has to come last: it needs both the port the server printed and the loaded controller.
    publish("https://localhost:" + std::to_string(port_) + "/");
  }

  // The status and body given here replace the same keys in extra. Two further keys steer the
  // server: "bodies" maps a path without its query to a body that wins over the general one, and
  // "location" adds a Location header. The file is read for each request, so a change applies to
  // the next probe without a restart.
  void answer(int status, const std::string& body, json extra = json::object()) {
    extra["status"] = status;
    extra["body"] = body;
    test::write_all(dir_.path() / "answer.json", extra.dump());
  }
  // Sets the status that the connection test reads its target from. The one flag drives both the
  // API and the funnel state, and nullopt stands for a connection that has no address yet.
  void publish(std::optional<std::string> url, bool up = true) {
    c_->status_channel.modify([&](service::ServiceStatus& s) {
      s.api_up = up;
      s.funnel_up = up;
      s.url = std::move(url);
      s.api_port = 4321;
    });
  }
  // Runs the coroutine on the fixture's runtime and blocks the test thread until it ends; an
  // exception thrown inside it comes out of f.get(). With trust_test_ca false the CA file stays
  // unset, so the server's certificate has no trusted issuer.
  Result<nlohmann::ordered_json> test_entry(bool agent, bool trust_test_ca = true) {
    ConnectionTestOptions o;
    if (trust_test_ca) o.ca_file = dir_.path() / "ca.pem";
    auto f = boost::asio::co_spawn(rt_.executor(), run_connection_test(c_, agent, o), boost::asio::use_future);
    EXPECT_EQ(f.wait_for(60s), std::future_status::ready);
    return f.get();
  }

  // Must stay the first member: home_ and files_ are built from it in declaration order. Members
  // are destroyed in reverse order, so the controller, the runtime and the server are gone before
  // the folder object is.
  test::TempDir dir_;
  fs::path home_ = dir_.path() / "home";
  fs::path files_ = dir_.path() / "files";  // outside the data folder, which is protected
  std::optional<platform::ChildProcess> server_;
  std::uint16_t port_ = 0;
  test::AsyncRuntime rt_{2};
  std::shared_ptr<service::ServiceController> c_;
};

TEST_F(PublicConnectionTest, LegacyProbeVerdicts) {
  auto ok = test_entry(false);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ((*ok)["verified"], true);
  EXPECT_EQ(c_->status_channel.get().public_verified, true);
  // The server records the path with its query, so this checks the compact form of the request as
  // well as the token sent with it.
  EXPECT_NE(test::read_all(dir_.path() / "seen").find("/api/health?compact=1 Bearer legacy-file-token-"),
            std::string::npos);

  // The 301 must be judged by itself and not followed. In the protocol cases "ok" has to be the
  // boolean true, not the string "true", "version" has to be a string, not a number, and the top
  // level has to be an object. The last body is one byte over the cap of 65,536; blanks are not
  // JSON either, so its message shows that the size is judged before the content.
  struct Case {
    int status;
    std::string body;
    std::string error;
  } cases[] = {
      {301, "", "The public entry did not return a successful health response"},
      {200, "not json", "The public response is not file-service JSON"},
      {200, R"({"ok":"true","version":"0.3"})", "The public response does not match the file protocol"},
      {200, R"({"ok":true,"version":1})", "The public response does not match the file protocol"},
      {200, R"([true])", "The public response does not match the file protocol"},
      {200, std::string(65'537, ' '), "The public response exceeds the health endpoint limit"},
  };
  for (const Case& c : cases) {
    answer(c.status, c.body, c.status == 301 ? json{{"location", "https://localhost/"}} : json::object());
    auto r = test_entry(false);
    ASSERT_FALSE(r) << c.status << " " << c.body.substr(0, 40);
    EXPECT_EQ(r.error(), c.error) << c.status << " " << c.body.substr(0, 40);
    // The first probe left this flag true, so a failed probe has to write false and not just leave
    // the status alone.
    EXPECT_EQ(c_->status_channel.get().public_verified, false);
  }
  std::string padded = R"({"ok":true,"version":"0.3"})";
  // Blanks after a JSON value are allowed, so the padding changes the size but not the meaning: 27
  // bytes of JSON and 65,509 spaces make exactly 65,536.
  padded.resize(65'536, ' ');
  answer(200, padded);
  EXPECT_TRUE(test_entry(false)) << "a body of exactly the cap is read";

  // The server still sends the padded answer that has just passed, so the missing CA file is the
  // one difference.
  auto untrusted = test_entry(false, false);
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(untrusted.error(), "The public request failed; check the network, DNS, and certificate")
      << "a certificate the system does not trust must fail";
  const std::string log = test::read_all(home_ / "server.log");
  EXPECT_NE(log.find("stage=status http=301"), std::string::npos);
}

TEST_F(PublicConnectionTest, AgentProbeVerifiesOrIsInconclusive) {
  // Other paths get an empty body, so the probe can pass only by asking for the agent health path.
  answer(200, "", {{"bodies", {{"/agent/v1/health", R"({"ok":true,"version":"1"})"}}}});
  auto ok = test_entry(true);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ((*ok)["message"], "The Velk token passed public verification");
  EXPECT_EQ(c_->status_channel.get().agent_public_verified, true);

  // The published address still names the old port, so the next probe meets a refused connection.
  // For the agent entry that is a result marked inconclusive, not an error: a failed connection
  // says nothing about the token.
  server_.reset();  // nothing listens any more
  auto refused = test_entry(true);
  ASSERT_TRUE(refused) << refused.error();
  EXPECT_EQ((*refused)["verified"], false);
  EXPECT_EQ((*refused)["inconclusive"], true);
  EXPECT_TRUE(c_->status_channel.get().agent_probe_inconclusive);
}

TEST_F(PublicConnectionTest, TheEntryAsTheTunnelsPublishItIsTheRoot) {
  // Tailscale's and cloudflared's entries carry no path.
  publish("https://localhost:" + std::to_string(port_));
  // With an empty body elsewhere, success proves that the health path was joined correctly to an
  // address without a final slash.
  answer(200, "", {{"bodies", {{"/agent/v1/health", R"({"ok":true,"version":"1"})"}}}});
  auto ok = test_entry(true);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ((*ok)["verified"], true);
}

TEST_F(PublicConnectionTest, RefusesBeforeAnyRequest) {
  // The first address is well formed, so the connection being down is what refuses it. "no
  // address" does not parse as a URL. The last four do parse but differ from a plain https root in
  // one respect each: the scheme, a path, a query and user information.
  struct Case {
    std::optional<std::string> url;
    bool up;
    std::string error;
  } cases[] = {
      {"https://localhost/", false, "Turn on and configure the connection first"},
      {std::nullopt, true, "No public address yet"},
      {"no address", true, "The public address is invalid"},
      {"http://localhost/", true, "Connection tests may only use the configured TLS entry"},
      {"https://localhost/api", true, "Connection tests may only use the configured TLS entry"},
      {"https://localhost/?x=1", true, "Connection tests may only use the configured TLS entry"},
      {"https://user@localhost/", true, "Connection tests may only use the configured TLS entry"},
  };
  for (const Case& c : cases) {
    publish(c.url, c.up);
    auto r = test_entry(false);
    ASSERT_FALSE(r) << c.url.value_or("-");
    EXPECT_EQ(r.error(), c.error) << c.url.value_or("-");
  }
  EXPECT_FALSE(fs::exists(dir_.path() / "seen")) << "a refusal sent a request";
  // Host names are compared without regard to case.
  EXPECT_TRUE(is_tailnet_host("Node.Tail1234.TS.NET"));
  EXPECT_FALSE(is_tailnet_host("files.example.com"));
}

}  // namespace
}  // namespace qv
