// Release signatures: the key setting, both signing forms over a file on
// the disk, the trusted comment's fields, and every way a signature can
// fail to match.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/updater/signature.h"
#include "app/updater/minisign_signer.h"
#include "core/base/encoding.h"
#include "support/scoped_env.h"

namespace qv::app::updater {
namespace {

// The signer gives the signature as base64; this yields the text inside. The result is
// dereferenced unchecked, so `b64` must be valid base64.
std::string decoded(const std::string& b64) {
  auto b = base64_decode(b64);
  return std::string(b->begin(), b->end());
}

// Joins the two steps into one Status: read() judges the signature with the key alone, then
// verify_file() judges the file's bytes.
Status verify(const PublicKey& key, const std::string& signature, const std::filesystem::path& file) {
  auto read = ReleaseSignature::read(key, signature);
  if (!read) return std::unexpected(read.error());
  return read->verify_file(file);
}

TEST(ReleaseSignature, AcceptsOnlyTheKeysOwnSignatureOfTheFile) {
  test::TempDir dir;
  test::TestSigner signer, stranger;
  auto key = parse_public_key(signer.public_key_setting());
  ASSERT_TRUE(key) << key.error();
  // Past the 1 MiB read block, with a short last block.
  std::string data = "#!/bin/sh\necho installer\n";
  // Two full blocks and 4,321 bytes more.
  data.resize(2 * 1024 * 1024 + 4'321, 'x');
  const auto file = dir / "setup";
  test::write_all(file, data);
  test::write_all(dir / "empty", "");

  EXPECT_TRUE(verify(*key, signer.sign(as_bytes(data), true), file));
  EXPECT_TRUE(verify(*key, signer.sign(as_bytes(data), false), file));
  EXPECT_TRUE(verify(*key, decoded(signer.sign(as_bytes(data))), file)) << "the file's text itself";
  EXPECT_TRUE(verify(*key, signer.sign(as_bytes(std::string())), dir / "empty"));

  std::string changed = data;
  // Flips one bit of the last byte, which lies in the short block: a reader that dropped that
  // block would accept the signature.
  changed.back() ^= 1;
  // The trusted comment is covered by the global signature.
  std::string forged = decoded(signer.sign(as_bytes(data)));
  // Puts a 9 before the timestamp's digits and leaves the signature over the file as it was, so
  // just the check of the comment can refuse it.
  forged.replace(forged.find("timestamp:"), 10, "timestamp:9");
  struct Case {
    const char* what;
    std::string signature;
    const char* reason;
  };
  const Case cases[] = {
      {"other bytes", signer.sign(as_bytes(changed)), "does not match the file"},
      {"other bytes, legacy form", signer.sign(as_bytes(changed), false), "does not match the file"},
      {"other key", stranger.sign(as_bytes(data)), "another key"},
      {"forged comment", forged, "trusted comment"},
      {"not a signature", base64_encode(as_bytes("hello")), "not a minisign"},
      {"empty", "", "not a minisign"},
  };
  for (const auto& c : cases) {
    auto r = verify(*key, c.signature, file);
    // error() may be read only on a failure, so an accepted signature must end the test here.
    ASSERT_FALSE(r) << c.what;
    EXPECT_NE(r.error().find(c.reason), std::string::npos) << c.what << ": " << r.error();
  }
  EXPECT_NE(verify(*key, signer.sign(as_bytes(data)), dir / "missing").error().find("cannot be read"), std::string::npos);
}

TEST(ReleaseSignature, TrustedCommentFields) {
  test::TestSigner signer;
  auto key = parse_public_key(signer.public_key_setting());
  ASSERT_TRUE(key);
  // Fields are separated by tabs, and a colon parts name from value. "versionx" and "vers" show
  // that names match whole: a prefix match would confuse them with "version".
  auto read = ReleaseSignature::read(
      *key, signer.sign(as_bytes("x"), true, "timestamp:1\tfile:Quorvane_0.7.0.exe\thashed\tversion:0.7.0\tversionx:1"));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->comment_field("version"), "0.7.0");
  EXPECT_EQ(read->comment_field("file"), "Quorvane_0.7.0.exe");
  EXPECT_EQ(read->comment_field("timestamp"), "1");
  EXPECT_EQ(read->comment_field("hashed"), std::nullopt) << "a word without a value";
  EXPECT_EQ(read->comment_field("vers"), std::nullopt);
}

// The last text is well-formed base64 around a key file's two lines, but its key line decodes to
// three bytes, far short of a minisign key's 42.
TEST(ReleaseSignature, KeySettingRefusals) {
  EXPECT_FALSE(parse_public_key(""));
  EXPECT_FALSE(parse_public_key("not base64 at all"));
  EXPECT_FALSE(parse_public_key(base64_encode(as_bytes("untrusted comment: x\nAAAA\n"))));
}

}  // namespace
}  // namespace qv::app::updater
