#include "core/access/protected_paths.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/scoped_env.h"

using namespace qv::access;

using namespace qv::files;

namespace qv {
namespace {

namespace fs = std::filesystem;

ProtectedPathInputs windows_inputs(std::string exe) {
  ProtectedPathInputs in;
  in.data_dir = "C:\\Users\\u\\.velk-bridge";
  in.profile = "C:\\Users\\u";
  in.roaming_app_data = "C:\\Users\\u\\AppData\\Roaming";
  in.local_app_data = "C:\\Users\\u\\AppData\\Local";
  in.documents = "C:\\Users\\u\\Documents";
  in.desktop = "C:\\Users\\u\\Desktop";
  in.downloads = "C:\\Users\\u\\Downloads";
  in.program_files = "C:\\Program Files";
  in.program_files_x86 = "";  // set but empty: left out
  in.program_data = "C:\\ProgramData";
  in.system_root = "C:\\Windows";
  in.executable = std::move(exe);
  return in;
}

TEST(ProtectedPaths, WindowsListsInOrder) {
  const ProtectedCandidates c = windows_protected_candidates(windows_inputs("C:\\Tools\\App\\quorvane.exe"));
  const std::vector<std::string> read = {
      "C:\\Users\\u\\.velk-bridge",
      "C:\\Users\\u\\.ssh",
      "C:\\Users\\u\\.aws",
      "C:\\Users\\u\\.gnupg",
      "C:\\Users\\u\\.docker",
      "C:\\Users\\u\\.kube",
      "C:\\Users\\u\\.azure",
      "C:\\Users\\u\\.config\\gcloud",
      "C:\\Users\\u\\.npmrc",
      "C:\\Users\\u\\.pypirc",
      "C:\\Users\\u\\.netrc",
      "C:\\Users\\u\\_netrc",
      "C:\\Users\\u\\.git-credentials",
      "C:\\Users\\u\\.bash_history",
      "C:\\Users\\u\\.zsh_history",
      "C:\\Users\\u\\.m2\\settings.xml",
      "C:\\Users\\u\\.gradle\\gradle.properties",
      "C:\\Users\\u\\.config\\hub",
      "C:\\Users\\u\\AppData\\Roaming\\gcloud",
      "C:\\Users\\u\\AppData\\Roaming\\Mozilla\\Firefox\\Profiles",
      "C:\\Users\\u\\AppData\\Roaming\\Thunderbird",
      "C:\\Users\\u\\AppData\\Roaming\\GitHub CLI",
      "C:\\Users\\u\\AppData\\Roaming\\terraform.d",
      "C:\\Users\\u\\AppData\\Roaming\\s3cmd.ini",
      "C:\\Users\\u\\AppData\\Roaming\\Code\\User\\globalStorage",
      "C:\\Users\\u\\AppData\\Roaming\\Code - Insiders\\User\\globalStorage",
      "C:\\Users\\u\\AppData\\Roaming\\VSCodium\\User\\globalStorage",
      "C:\\Users\\u\\AppData\\Roaming\\Cursor\\User\\globalStorage",
      "C:\\Users\\u\\AppData\\Local\\Google\\Chrome\\User Data",
      "C:\\Users\\u\\AppData\\Local\\Microsoft\\Edge\\User Data",
  };
  EXPECT_EQ(c.read, read);
  const std::vector<std::string> write = {
      "C:\\Users\\u\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Startup",
      "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\StartUp",
      "C:\\Windows",
      "C:\\Program Files",
      "C:\\Users\\u\\AppData\\Local\\Programs",
      "C:\\Users\\u\\Documents\\PowerShell",
      "C:\\Users\\u\\Documents\\WindowsPowerShell",
      "C:\\Users\\u\\.gitconfig",
      "C:\\Users\\u\\.bashrc",
      "C:\\Users\\u\\.bash_profile",
      "C:\\Users\\u\\.zshrc",
      "C:\\Users\\u\\.zprofile",
      "C:\\Users\\u\\.zshenv",
      "C:\\Users\\u\\.profile",
      "C:\\Tools\\App",
  };
  EXPECT_EQ(c.write_extra, write);
}

TEST(ProtectedPaths, InstallLocationRule) {
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"C:\\Tools\\App\\q.exe", {"C:\\Tools\\App"}},
      {"C:\\Users\\u\\Downloads\\q.exe", {"C:\\Users\\u\\Downloads\\q.exe", "C:\\Users\\u\\Downloads\\everything"}},
      {"c:\\users\\U\\desktop\\x\\q.exe", {"c:\\users\\U\\desktop\\x\\q.exe", "c:\\users\\U\\desktop\\x\\everything"}},
      {"C:\\q.exe", {"C:\\q.exe", "C:\\everything"}},
      {"D:\\Apps\\Q.app\\Contents\\MacOS\\q", {"D:\\Apps\\Q.app"}},
  };
  for (const auto& [exe, expected] : cases)
    EXPECT_EQ(install_location_candidates(windows_inputs(exe), PathStyle::windows), expected) << exe;
  ProtectedPathInputs none = windows_inputs("");
  none.executable.reset();
  EXPECT_TRUE(install_location_candidates(none, PathStyle::windows).empty());
}

TEST(ProtectedPaths, LinuxListsCoverCredentialsAndStartUp) {
  ProtectedPathInputs in;
  in.data_dir = "/home/u/.velk-bridge";
  in.profile = "/home/u";
  in.roaming_app_data = "/home/u/.config";
  in.local_app_data = "/home/u/.local/share";
  in.downloads = "/home/u/Downloads";
  in.executable = "/opt/quorvane/bin/quorvane";
  const ProtectedCandidates c = linux_protected_candidates(in);
  auto has = [](const std::vector<std::string>& list, const std::string& p) {
    return std::find(list.begin(), list.end(), p) != list.end();
  };
  EXPECT_EQ(c.read.front(), "/home/u/.velk-bridge");
  for (const char* p : {"/home/u/.ssh", "/home/u/.gnupg", "/home/u/.aws", "/home/u/.azure", "/home/u/.kube",
                        "/home/u/.docker", "/home/u/.config/gcloud", "/home/u/.netrc", "/home/u/.git-credentials",
                        "/home/u/.npmrc", "/home/u/.pypirc", "/home/u/.mozilla", "/home/u/.config/google-chrome",
                        "/home/u/.config/chromium", "/home/u/.local/share/keyrings"})
    EXPECT_TRUE(has(c.read, p)) << p;
  for (const char* p : {"/home/u/.config/autostart", "/home/u/.config/systemd", "/home/u/.bashrc",
                        "/home/u/.profile", "/home/u/.zshrc", "/home/u/.local/bin", "/etc", "/usr", "/boot", "/opt",
                        "/opt/quorvane/bin"})
    EXPECT_TRUE(has(c.write_extra, p)) << p;
  for (const std::string& p : c.write_extra) EXPECT_FALSE(has(c.read, p)) << p;
}

TEST(ProtectedPaths, CoveredEntriesAreDropped) {
  test::TempDir tmp;
  fs::create_directories(tmp / "a" / "b");
  ProtectedList list;
  push_root_unless_covered(list, tmp / "a");
  push_root_unless_covered(list, tmp / "a" / "b");
  push_root_unless_covered(list, tmp / "a" / "missing" / "x");
  push_root_unless_covered(list, tmp / "c");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_TRUE(paths_equal_ignore_case(list[0], tmp / "a"));
  EXPECT_TRUE(paths_equal_ignore_case(list[1], tmp / "c"));
}

TEST(ProtectedPaths, ProductionListsOfThisHostStartTheWriteListWithTheReadList) {
  test::TempDir tmp;
  ProtectedLists lists = production_protected_lists(gather_protected_path_inputs(tmp / "data"));
  ASSERT_FALSE(lists.read.empty());
  EXPECT_TRUE(paths_equal_ignore_case(lists.read.front(), tmp / "data"));
  ASSERT_GE(lists.write.size(), lists.read.size());
  EXPECT_TRUE(std::equal(lists.read.begin(), lists.read.end(), lists.write.begin()));
}

}  // namespace
}  // namespace qv
