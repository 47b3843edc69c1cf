// The contained command's token under Wine. Wine keeps neither restricting
// SIDs nor disabled privileges (it ignores both), so what is checked is the
// part it does keep: the default DACL that lets the command use the
// objects it creates under the restricted token.
#include "platform/windows/restricted_token-win32.h"

#include <gtest/gtest.h>
#include <sddl.h>

#include <map>
#include <string>
#include <vector>

#include "platform/windows/workspace_entries-win32.h"

namespace qv::platform::sandbox_win {
namespace {

std::vector<unsigned char> token_info(HANDLE token, TOKEN_INFORMATION_CLASS cls) {
  DWORD n = 0;
  ::GetTokenInformation(token, cls, nullptr, 0, &n);
  std::vector<unsigned char> buf(n);
  if (n == 0 || !::GetTokenInformation(token, cls, buf.data(), n, &n)) buf.clear();
  return buf;
}

std::string sid_text(PSID sid) {
  LPSTR s = nullptr;
  if (!::ConvertSidToStringSidA(sid, &s)) return "";
  std::string out = s;
  ::LocalFree(s);
  return out;
}

TEST(RestrictedToken, DefaultDaclGrantsTheSandboxSidAndRestricted) {
  auto sid = string_sid_to_sid(L"S-1-5-21-3892149017-1-2-3");
  ASSERT_TRUE(sid);
  auto token = create_restricted_token(sid->p);
  ASSERT_TRUE(token) << token.error().text;

  auto dacl_buf = token_info(token->h, TokenDefaultDacl);
  ASSERT_FALSE(dacl_buf.empty());
  PACL dacl = reinterpret_cast<TOKEN_DEFAULT_DACL*>(dacl_buf.data())->DefaultDacl;
  ASSERT_TRUE(dacl);
  ACL_SIZE_INFORMATION info{};
  ASSERT_TRUE(::GetAclInformation(dacl, &info, sizeof info, AclSizeInformation));
  std::map<std::string, ACCESS_MASK> allowed;
  for (DWORD i = 0; i < info.AceCount; ++i) {
    void* ace = nullptr;
    ASSERT_TRUE(::GetAce(dacl, i, &ace));
    if (static_cast<ACE_HEADER*>(ace)->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    auto* entry = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    allowed[sid_text(reinterpret_cast<PSID>(&entry->SidStart))] |= entry->Mask;
  }
  EXPECT_EQ(allowed["S-1-5-21-3892149017-1-2-3"], static_cast<ACCESS_MASK>(GENERIC_ALL));
  EXPECT_EQ(allowed["S-1-5-12"], static_cast<ACCESS_MASK>(GENERIC_ALL));
  // The entries already there stay (the user's own access).
  EXPECT_GT(allowed.size(), 2u);
}

}  // namespace
}  // namespace qv::platform::sandbox_win
