/*
 * Checks the helpers that turn raw command-line tool output into text for people, and those that
 * work out where a tool may be installed. The text cases feed literal strings in and compare the
 * exact result, covering whitespace, length limits, hidden tokens and login links. The location
 * cases pass the search path, home folder and directory listing as arguments, so Windows and POSIX
 * rules both run on one machine. No case starts a tool or shares mutable state.
 */
#include "service/tunnel/tool_text.h"

#include <gtest/gtest.h>

#include "core/base/secrets.h"
#include "service/tunnel/tool_locate.h"

using namespace qv::service::tunnel;

namespace qv {
namespace {

const std::string kLink = std::string(kTailscaleLoginPrefix) + "a1b2c3d4";

TEST(ToolText, WordsPutAnyOutputOnOneLine) {
  EXPECT_EQ(trim_output_text("  a\r\n\tb  "), (std::vector<std::string>{"a", "b"}));
  // U+3000 is three bytes in UTF-8, so a byte-wise ASCII space test would keep it as a word.
  EXPECT_TRUE(trim_output_text(" \u3000\n").empty());
  EXPECT_EQ(one_line("x\xc2\xa0y\u2028z"), "x y z");
}

TEST(ToolText, ParseToolJsonOrItsFailureForm) {
  auto ok = parse_tool_json("  {\"a\":1}\n", "msg", std::nullopt);
  ASSERT_TRUE(ok);
  EXPECT_EQ((*ok)["a"], 1);
  EXPECT_EQ(parse_tool_json("not json", "Failed to parse the node status", std::nullopt).error(),
            "Failed to parse the node status (output: not json)");
  EXPECT_EQ(parse_tool_json("", "m", std::filesystem::path("/usr/bin/tailscale")).error(),
            "m (tool: /usr/bin/tailscale, output: empty output)");
  // A complete JSON value followed by more text still counts as a failure, so the whole output is
  // quoted back.
  EXPECT_EQ(parse_tool_json("{} trailing", "m", std::nullopt).error(), "m (output: {} trailing)");
  // Raw output ends up in an error message, so a token (prefix plus 43 characters) is replaced as
  // a whole before it is shown.
  EXPECT_EQ(parse_tool_json("error: " + std::string(kAgentTokenPrefix) + std::string(43, 'q'), "m",
                            std::nullopt)
                .error(),
            "m (output: error: [token hidden])");
  // The newline at index 10 becomes a space and the text is cut to 120 characters: 10 + 1 + 109.
  std::string longer(500, 'x');
  longer[10] = '\n';
  EXPECT_EQ(parse_tool_json(longer, "m", std::nullopt).error(),
            "m (output: " + std::string(10, 'x') + " " + std::string(109, 'x') + ")");
}

TEST(ToolText, SummaryTakesThreeLinesOfThePrimaryOrTheFallback) {
  // A first argument of pure whitespace counts as empty, so the second is used; its blank lines
  // are dropped and the fourth line is cut.
  EXPECT_EQ(summarize_tool_output(" \n", "\n\n  first  \r\nsecond\nthird\nfourth"),
            "first / second / third");
  EXPECT_EQ(summarize_tool_output("only error", "out"), "only error");
  EXPECT_EQ(summarize_tool_output("", ""), "Check the tool sign-in and permissions");
  EXPECT_EQ(summarize_tool_output(std::string(500, 'y'), "").size(), 400u);
}

TEST(ToolText, LoginLinksInRunningText) {
  // With require_end set, a link that touches the end of the text is withheld, because more of it
  // could follow. Closing brackets, quotes and full stops are not part of the link. A bare prefix
  // or a candidate with a backslash is passed over and the search goes on to the next one.
  struct Case {
    std::string text;
    bool require_end;
    std::optional<std::string> link;
  } cases[] = {
      {"To authorize, visit: (" + kLink + ").", false, kLink},
      {"\"" + kLink + "\"", false, kLink},
      {"<" + kLink + ">", false, kLink},
      {"visit " + kLink, false, kLink},
      {"visit " + kLink, true, std::nullopt},  // may still be arriving
      {"visit " + kLink + "\n", true, kLink},
      {"visit " + kLink + "\xe3\x80\x80more", true, kLink},  // ideographic space ends it
      {std::string(kTailscaleLoginPrefix) + " then " + kLink + " ", false, kLink},
      {std::string(kTailscaleLoginPrefix) + "bad\\path " + kLink + " ", false, kLink},
      {"https://login.tailscale.com/a/other", false, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(extract_login_url(c.text, c.require_end), c.link) << c.text;
}

TEST(ToolText, LoginLinkValidation) {
  EXPECT_TRUE(is_valid_login_url_tail(kLink));
  EXPECT_FALSE(is_valid_login_url_tail(kTailscaleLoginPrefix));
  EXPECT_FALSE(is_valid_login_url_tail(kLink + "/../x"));
  EXPECT_FALSE(is_valid_login_url_tail(kLink + "\\x"));
  EXPECT_FALSE(is_valid_login_url_tail(kLink + "\xc3\xa9"));
  EXPECT_FALSE(is_valid_login_url_tail("https://evil.example/f/" + kLink));
  // Pads the link to exactly 256 characters, the longest accepted; one more is refused.
  std::string max = kLink + std::string(256 - kLink.size(), 'a');
  EXPECT_TRUE(is_valid_login_url_tail(max));
  EXPECT_FALSE(is_valid_login_url_tail(max + "a"));
}

TEST(ToolText, FeatureMessageNamesServeOrFunnel) {
  EXPECT_EQ(tailnet_feature_disabled_message({"serve", "--bg"}, kLink),
            "Serve is not enabled on this tailnet; open this link in your browser to authorize it, "
            "then retry: " + kLink);
  EXPECT_TRUE(tailnet_feature_disabled_message({"funnel"}, kLink).starts_with("Funnel is not"));
  // An empty argument list falls back to the Funnel wording.
  EXPECT_TRUE(tailnet_feature_disabled_message({}, kLink).starts_with("Funnel is not"));
}

TEST(ToolLocate, PosixSearchOrder) {
  // The relative entry is dropped, and the trailing slash of /opt/b/ does not double up.
  auto c = posix_tool_candidates("tailscale", "/opt/a::relative:/opt/b/", "/home/u");
  std::vector<std::string> expected = {
      "/opt/a/tailscale", "/opt/b/tailscale",         "/usr/bin/tailscale",
      "/usr/sbin/tailscale", "/usr/local/bin/tailscale", "/snap/bin/tailscale",
      "/home/u/.local/bin/tailscale"};
  EXPECT_EQ(c, expected);
  EXPECT_EQ(posix_tool_candidates("x", std::nullopt, std::nullopt).size(), 4u);
}

TEST(ToolLocate, WindowsPathEntries) {
  // Quotes shield the semicolon inside C:\b;c and are then removed.
  EXPECT_EQ(windows_path_candidates("tailscale.exe", "C:\\a;\"C:\\b;c\";C:\\d\\"),
            (std::vector<std::string>{"C:\\a\\tailscale.exe", "C:\\b;c\\tailscale.exe",
                                      "C:\\d\\tailscale.exe"}));
}

TEST(ToolLocate, WindowsInstallPlaces) {
  WindowsToolPlaces places;
  places.program_files = "D:\\PF";
  places.program_files_x86 = "D:\\PF86";
  places.local_app_data = "C:\\Users\\u\\AppData\\Local";
  // Stands in for the directory listing. The entry with a lower-case c is filtered out below, and
  // the other two keep their listing order, _2 before _1.
  places.list_dir = [](const std::string& dir) -> std::vector<std::string> {
    if (dir == "D:\\PF\\WinGet/Packages")
      return {"Cloudflare.cloudflared_2", "cloudflare.cloudflared_x", "Cloudflare.cloudflared_1"};
    return {};
  };
  EXPECT_EQ(windows_install_candidates("tailscale.exe", places),
            (std::vector<std::string>{
                "C:\\Program Files\\Tailscale\\tailscale.exe",
                "C:\\Users\\u\\AppData\\Local\\Microsoft/WinGet/Links\\tailscale.exe",
                "D:\\PF\\Tailscale\\tailscale.exe",
                "D:\\PF\\cloudflared\\tailscale.exe",
                "D:\\PF\\WinGet/Links\\tailscale.exe",
                "D:\\PF86\\Tailscale\\tailscale.exe",
            }));
  EXPECT_EQ(windows_install_candidates("cloudflared.exe", places),
            (std::vector<std::string>{
                "C:\\Users\\u\\AppData\\Local\\Microsoft/WinGet/Links\\cloudflared.exe",
                "D:\\PF\\cloudflared\\cloudflared.exe",
                "D:\\PF\\WinGet/Links\\cloudflared.exe",
                "D:\\PF\\WinGet/Packages\\Cloudflare.cloudflared_2\\cloudflared.exe",
                "D:\\PF\\WinGet/Packages\\Cloudflare.cloudflared_1\\cloudflared.exe",
            }));
  // Without ProgramFiles only the fixed path, the per-user links and the
  // x86 folder remain.
  places.program_files.reset();
  EXPECT_EQ(windows_install_candidates("tailscale.exe", places).size(), 3u);
  // Tool-specific rows match the exact lower-case name only.
  EXPECT_EQ(windows_install_candidates("Tailscale.exe", places).size(), 1u);
}

}  // namespace
}  // namespace qv
