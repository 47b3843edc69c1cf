/*
 * Checks how page requests are answered from the embedded assets, and the parsers and start-up
 * values the page side uses. PageServerTest makes a new app context for each test and calls
 * serve_page_request directly with a path, a shell script and a nonce, so no connection is opened.
 * What it returns is compared with what PageAssets holds. The remaining tests need no fixture and
 * call the helpers or generate_app_context themselves.
 */
#include "app/page/page_server.h"

#include <gtest/gtest.h>

#include "app/base/embedded_assets.h"

namespace qv::app {
namespace {

class PageServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto c = generate_app_context();
    // A fatal failure here makes GoogleTest skip the test body, so no test runs with an unfilled
    // ctx.
    ASSERT_TRUE(c) << c.error();
    ctx = std::move(*c);
  }
  AppContext ctx;
};

TEST_F(PageServerTest, UnknownPathsFallBackToTheDocument) {
  // A missing script also gets the document with status 200, not an error. The path in the result
  // names the asset that was served, not the one asked for.
  for (const char* path : {"", "/", "/settings", "/settings/", "/assets/missing.js", "index.html"}) {
    auto r = serve_page_request(ctx, path, "", "n0nce");
    EXPECT_EQ(r.status, 200) << path;
    EXPECT_EQ(r.path, "/index.html") << path;
    EXPECT_EQ(r.content_type, "text/html; charset=utf-8") << path;
    EXPECT_TRUE(r.csp) << path;
  }
}

TEST_F(PageServerTest, FilesAreServedAsTheyAreWithTheirType) {
  int scripts = 0;
  for (const auto& f : PageAssets::list()) {
    if (f.path == "/index.html") continue;
    // The script passed in is not empty, so the body comparison below also shows that it is put
    // into no file but the document.
    auto r = serve_page_request(ctx, f.path, "SCRIPT", "n");
    EXPECT_EQ(r.path, f.path);
    EXPECT_EQ(r.body, *PageAssets::get(f.path)) << f.path;
    EXPECT_FALSE(r.csp) << f.path;
    if (f.path.ends_with(".js")) {
      ++scripts;
      EXPECT_EQ(r.content_type, "text/javascript; charset=utf-8");
    }
    if (f.path.ends_with(".png")) {
      EXPECT_EQ(r.content_type, "image/png");
    }
    if (f.path.ends_with(".css")) {
      EXPECT_EQ(r.content_type, "text/css; charset=utf-8");
    }
  }
  // Without this the test would pass even if the asset list held no script and the type check
  // never ran.
  EXPECT_GT(scripts, 0);
}

TEST_F(PageServerTest, DocumentCarriesThePolicyWithHashesAndTheShellScriptUnderItsNonce) {
  auto r = serve_page_request(ctx, "/", "window.x=1;", "abc123");
  ASSERT_TRUE(r.csp);
  // The shell's script comes first in <head>, under the nonce the policy names.
  EXPECT_NE(r.body.find("<head><script nonce=\"abc123\">window.x=1;</script>"), std::string::npos);
  // The whole policy is compared as one string, so order counts: 'self', then the hashes in the
  // order PageAssets gives them, then the nonce.
  std::string script_src = "script-src 'self'";
  for (const auto& h : PageAssets::script_hashes("/index.html")) script_src += " " + h;
  script_src += " 'nonce-abc123'";
  EXPECT_EQ(*r.csp,
            "default-src 'self'; img-src 'self' asset: http://asset.localhost data:; style-src 'self' "
            "'unsafe-inline'; " +
                script_src +
                "; connect-src 'self' ipc: http://ipc.localhost; object-src 'none'; base-uri 'self'; "
                "frame-ancestors 'none'");
}

TEST(PageServerHelpers, EventNames) {
  for (const char* ok : {"bridge-snapshot", "desktop-visibility", "update-open-prompt", "a1"})
    EXPECT_TRUE(valid_event_name(ok)) << ok;
  // Hyphens may only stand inside a name. The last entry has a quote and a parenthesis, which
  // would end a string literal if the name were pasted into script text.
  for (const char* bad : {"", "Bridge", "bridge_log", "-x", "x-", "a b", "x\");alert(1);//"})
    EXPECT_FALSE(valid_event_name(bad)) << bad;
}

TEST(AppContextTest, IdentityWindowAndUpdater) {
  auto c = generate_app_context();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->product_name, "Quorvane");
  EXPECT_EQ(c->version, (SemVer{0, 6, 4}));
  EXPECT_EQ(c->main_binary_name, "velk-connector");
  ASSERT_EQ(c->windows.size(), 1u);
  const WindowConfig* w = c->window("main");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->url, "index.html");
  EXPECT_EQ(w->title, "Quorvane");
  EXPECT_EQ(std::make_pair(w->width, w->height), std::make_pair(720, 680));
  EXPECT_EQ(std::make_pair(w->min_width, w->min_height), std::make_pair(480, 400));
  EXPECT_TRUE(w->dark_theme && w->create_at_start && w->visible && w->resizable && w->focus);
  EXPECT_FALSE(w->center || w->fullscreen || w->maximized || w->always_on_top || w->skip_taskbar);
  EXPECT_TRUE(c->window_icon_png.has_value());
  ASSERT_EQ(c->updater.endpoints.size(), 1u);
  // Only the end of the address is compared; its host is not pinned here.
  EXPECT_TRUE(c->updater.endpoints[0].ends_with("/Osrek/Quorvane/releases/latest/download/latest.json"));
  EXPECT_EQ(c->updater.windows_install_mode, "passive");
  EXPECT_TRUE(c->page_may_call("window|is_visible"));
  EXPECT_TRUE(c->page_may_call("opener|open_url"));
  for (const char* refused : {"dialog|open", "updater|check", "autostart|enable", "shell|execute", ""})
    EXPECT_FALSE(c->page_may_call(refused)) << refused;
}

TEST(AppContextTest, SemverParsing) {
  EXPECT_EQ(parse_semver("0.6.4"), (SemVer{0, 6, 4}));
  EXPECT_EQ(parse_semver("10.20.30"), (SemVer{10, 20, 30}));
  // Exactly three plain numbers are accepted: a leading zero, a prefix, a suffix or an empty part
  // makes the parse fail.
  for (const char* bad : {"", "0.6", "0.6.4.1", "v0.6.4", "0.06.4", "0.6.4-beta", "a.b.c", "0..4"})
    EXPECT_FALSE(parse_semver(bad)) << bad;
  // Parts compare as numbers: 6 is below 10, although as text "0.10.0" would sort before "0.6.4".
  EXPECT_LT(*parse_semver("0.6.4"), *parse_semver("0.10.0"));
}

}  // namespace
}  // namespace qv::app
