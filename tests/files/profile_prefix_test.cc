/*
 * Checks on plain text, without touching any folder, how a path is cut off at a base folder and
 * how a path below a reported profile folder is moved to the folder its link points to. The
 * comparison goes component by component and ignores case. Paths outside the profile folder, or
 * with ".." in the rest, keep their text.
 */
#include "core/files/profile_prefix.h"

#include <gtest/gtest.h>

using namespace qv::files;

namespace qv {
namespace {

constexpr auto W = PathStyle::windows;

TEST(StripBaseIgnoreCase, ComponentWiseRemainder) {
  struct Case {
    const char* path;
    const char* base;
    std::optional<std::string> rest;
  };
  // An empty rest means the path is the base itself, nullopt that it is not below it. A ".." after
  // the base also gives nullopt, because it could lead out again.
  const Case cases[] = {
      {R"(C:\Users\demo)", R"(C:\Users\demo)", ""},
      {R"(c:\USERS\Demo\Desktop\x)", R"(C:\Users\demo)", R"(Desktop\x)"},
      {R"(C:\Users\demo\Desktop)", R"(\\?\c:\Users\demo)", "Desktop"},
      {R"(\\?\UNC\Srv\Share\home\a)", R"(\\srv\share\HOME)", "a"},
      {R"(C:\Users)", R"(C:\Users\demo)", std::nullopt},
      {R"(C:\Users\demo\..\other)", R"(C:\Users)", std::nullopt},
      {R"(D:\Users\demo)", R"(C:\Users\demo)", std::nullopt},
      {R"(C:\Users\demonstration)", R"(C:\Users\demo)", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(strip_base_ignore_case(c.path, c.base, W), c.rest) << c.path << " / " << c.base;
  EXPECT_EQ(strip_base_ignore_case("/home/demo/Desktop", "/home/demo", PathStyle::posix), "Desktop");
}

TEST(RebaseProfilePrefix, MovesPathsOntoTheLinkTarget) {
  const char* reported = R"(C:\Users\demo)";
  const char* target = R"(D:\Profiles\demo)";
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {R"(C:\Users\demo\Desktop)", R"(D:\Profiles\demo\Desktop)"},
      {R"(c:\USERS\demo\Documents)", R"(D:\Profiles\demo\Documents)"},
      {R"(C:\Users\demo)", R"(D:\Profiles\demo)"},
      {R"(D:\Data)", R"(D:\Data)"},
      {R"(C:\Users\demo\..\x)", R"(C:\Users\demo\..\x)"},
  };
  // The rest keeps its own spelling behind the target: "c:\USERS\demo\Documents" becomes
  // "D:\Profiles\demo\Documents".
  for (const Case& c : cases) EXPECT_EQ(rebase_profile_prefix(c.in, reported, target, W), c.out) << c.in;
  // A profile folder that is no link (the same folder in another case or
  // prefix) changes nothing.
  EXPECT_EQ(rebase_profile_prefix(R"(C:\Users\demo\Desktop)", reported, R"(c:\users\DEMO)", W),
            R"(C:\Users\demo\Desktop)");
  EXPECT_EQ(rebase_profile_prefix(R"(C:\Users\demo\Desktop)", reported, R"(\\?\C:\Users\demo)", W),
            R"(C:\Users\demo\Desktop)");
}

}  // namespace
}  // namespace qv
