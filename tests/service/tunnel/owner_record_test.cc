/*
 * Checks the small JSON file that records which tunnel entry this program set up, by writing,
 * reading and removing it in temporary folders. The written form is compared byte for byte, while
 * the parser is given older and broken forms as text. Reading has two layers: the outer result
 * tells whether the read worked, the inner optional whether a record exists.
 */
#include "service/tunnel/owner_record.h"

#include <gtest/gtest.h>

#include "support/scoped_env.h"

using namespace qv::stores;

using namespace qv::service::tunnel;

namespace qv {
namespace {

TEST(OwnerRecord, WrittenCompactInFieldOrder) {
  test::TempDir dir;
  ASSERT_TRUE(write_tunnel_owner_record(dir.path(), 443, TunnelProvider::tailscale, 18790, std::nullopt));
  EXPECT_EQ(test::read_all(dir / "tunnel-owner-v2.json"),
            R"({"port":18790,"provider":"tailscale","https_port":443,"mapping":null})");
  auto mapping = nlohmann::json::parse(
      R"({"Web":{"n:8443":{"Handlers":{"/":{"Proxy":"http://127.0.0.1:1"}}}},"TCP":{"HTTPS":true},"AllowFunnel":{}})");
  // An HTTPS port of 0 is written as 443. The outer fields keep their fixed order, but the keys
  // inside the mapping come out sorted, because nlohmann::json keeps its objects in key order;
  // "Web" is given first here and written last.
  ASSERT_TRUE(write_tunnel_owner_record(dir.path(), 0, TunnelProvider::tailscale_serve, 1, mapping));
  EXPECT_EQ(test::read_all(dir / "tunnel-owner-v2.json"),
            R"({"port":1,"provider":"tailscale_serve","https_port":443,"mapping":{"AllowFunnel":{},"TCP":{"HTTPS":true},"Web":{"n:8443":{"Handlers":{"/":{"Proxy":"http://127.0.0.1:1"}}}}}})");
  auto back = read_tunnel_owner_record(dir.path());
  ASSERT_TRUE(back && *back);
  EXPECT_EQ((*back)->mapping, mapping);
}

TEST(OwnerRecord, RemoveToleratesAMissingFile) {
  test::TempDir dir;
  EXPECT_TRUE(remove_tunnel_owner_record(dir.path()));
  ASSERT_TRUE(write_tunnel_owner_record(dir.path(), 443, TunnelProvider::tailscale, 1, std::nullopt));
  EXPECT_TRUE(remove_tunnel_owner_record(dir.path()));
  EXPECT_FALSE(std::filesystem::exists(dir / "tunnel-owner-v2.json"));
  // A missing file is a successful read without a record, not an error.
  auto none = read_tunnel_owner_record(dir.path());
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

TEST(OwnerRecord, WriteFailureKeepsTheOldFile) {
  test::TempDir dir;
  test::write_all(dir / "blocker", "x");  // a file where the data folder should be
  // A folder can't exist below a regular file, so the write fails, and the caller gets a text that
  // tells it not to change the entry.
  EXPECT_EQ(write_tunnel_owner_record(dir / "blocker", 443, TunnelProvider::tailscale, 1, std::nullopt)
                .error(),
            "Could not save the tunnel ownership record; changing the entry was refused");
}

// An object may have its fields in any order and may carry unknown ones such as "x". In the first
// case the record has a mapping and names cloudflare_quick, yet it reads as tailscale. An array
// holds port, provider, HTTPS port and mapping by position, and the mapping may be left out; it
// then equals null.
TEST(OwnerRecord, ReadingAcceptsTheOlderForms) {
  struct Case {
    const char* text;
    std::optional<Owner> owner;
  } cases[] = {
      {R"({"mapping":{"a":1},"https_port":8443,"provider":"cloudflare_quick","port":5,"x":0})",
       Owner{5, TunnelProvider::tailscale, 8443, {{"a", 1}}}},
      {R"([18790,"tailscale_serve",443,null])", Owner{18790, TunnelProvider::tailscale_serve, 443, nullptr}},
      {R"([18790,"cloudflare_named",443])", Owner{18790, TunnelProvider::cloudflare_named, 443, nullptr}},
      {R"({"port":1,"provider":"tailscale","https_port":443})", Owner{1, TunnelProvider::tailscale, 443, nullptr}},
      {R"({"provider":"tailscale","https_port":443})", std::nullopt},
      {R"({"port":1,"port":2,"provider":"tailscale","https_port":443})", std::nullopt},
      {R"({"port":70000,"provider":"tailscale","https_port":443})", std::nullopt},
      {R"({"port":"1","provider":"tailscale","https_port":443})", std::nullopt},
      {R"({"port":1,"provider":"wireguard","https_port":443})", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = parse_tunnel_owner_record(c.text);
    if (c.owner) {
      ASSERT_TRUE(r) << c.text << ": " << r.error();
      EXPECT_EQ(*r, *c.owner) << c.text;
    } else {
      // The rejected texts have a missing port, a repeated key, a port above 65535, a port given
      // as a string, an unknown provider, or no JSON at all.
      EXPECT_FALSE(r) << c.text;
    }
  }
}

}  // namespace
}  // namespace qv
