// Release signatures: the key setting, both signing forms, and every way a
// signature can fail to match.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/updater/signature.h"
#include "app/updater/minisign_signer.h"
#include "core/base/encoding.h"

namespace qv::app::updater {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

std::string decoded(const std::string& b64) {
  auto b = base64_decode(b64);
  return std::string(b->begin(), b->end());
}

TEST(ReleaseSignature, AcceptsOnlyTheKeysOwnSignatureOfTheseBytes) {
  test::TestSigner signer, stranger;
  auto key = parse_public_key(signer.public_key_setting());
  ASSERT_TRUE(key) << key.error();
  const auto data = bytes_of("#!/bin/sh\necho installer\n");

  EXPECT_TRUE(verify_signature(*key, signer.sign(data, true), data));
  EXPECT_TRUE(verify_signature(*key, signer.sign(data, false), data));
  EXPECT_TRUE(verify_signature(*key, decoded(signer.sign(data)), data)) << "the file's text itself";

  auto changed = data;
  changed.back() ^= 1;
  // The trusted comment is covered by the global signature.
  std::string forged = decoded(signer.sign(data));
  forged.replace(forged.find("timestamp:"), 10, "timestamp:9");
  struct Case {
    const char* what;
    std::string signature;
    std::vector<std::uint8_t> data;
    const char* reason;
  };
  const Case cases[] = {
      {"other bytes", signer.sign(data), changed, "does not match the file"},
      {"other key", stranger.sign(data), data, "another key"},
      {"forged comment", forged, data, "trusted comment"},
      {"not a signature", base64_encode(as_bytes("hello")), data, "not a minisign"},
      {"empty", "", data, "not a minisign"},
  };
  for (const auto& c : cases) {
    auto r = verify_signature(*key, c.signature, c.data);
    ASSERT_FALSE(r) << c.what;
    EXPECT_NE(r.error().find(c.reason), std::string::npos) << c.what << ": " << r.error();
  }
}

TEST(ReleaseSignature, KeySettingRefusals) {
  EXPECT_FALSE(parse_public_key(""));
  EXPECT_FALSE(parse_public_key("not base64 at all"));
  EXPECT_FALSE(parse_public_key(base64_encode(as_bytes("untrusted comment: x\nAAAA\n"))));
}

}  // namespace
}  // namespace qv::app::updater
