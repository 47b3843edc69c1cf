// Where a folder lives on Linux: the mount table decides network folders,
// and the local drives are the file-system root and the local file
// systems mounted below it.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "core/files/folders.h"
#include "platform/volume.h"

using namespace qv::files;

namespace qv {
namespace {

constexpr std::string_view kMountInfo =
    "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
    "30 22 0:40 / /mnt/nfs rw,relatime shared:5 - nfs4 srv:/export rw,vers=4.2\n"
    "31 30 8:2 / /mnt/nfs/local rw - ext4 /dev/sda2 rw\n"
    "32 22 0:41 / /mnt/my\\040share rw - cifs //srv/share rw\n"
    "33 22 0:42 / /home/me/remote rw - fuse.sshfs me@host: rw\n"
    "34 22 0:43 / /mnt/over rw - nfs srv:/a rw\n"
    "35 22 0:44 / /mnt/over rw - tmpfs tmpfs rw\n"
    "garbage line\n";

TEST(MountTable, LongestMountPointDecides) {
  struct Case {
    const char* path;
    const char* type;
  } cases[] = {
      {"/", "ext4"},
      {"/mnt/nfs", "nfs4"},
      {"/mnt/nfs/a/b", "nfs4"},
      {"/mnt/nfsx", "ext4"},
      {"/mnt/nfs/local/x", "ext4"},
      {"/mnt/my share/doc", "cifs"},
      {"/home/me/remote/x", "fuse.sshfs"},
      {"/mnt/over/x", "tmpfs"},  // the later mount covers the earlier one
  };
  for (const Case& c : cases) EXPECT_EQ(platform::mount_type_for(kMountInfo, c.path), c.type) << c.path;
  EXPECT_EQ(platform::mount_type_for("", "/x"), std::nullopt);
}

TEST(MountTable, NetworkFileSystemTypes) {
  for (const char* t : {"nfs", "nfs4", "cifs", "smb3", "fuse.sshfs"}) EXPECT_TRUE(platform::is_network_fs_type(t)) << t;
  for (const char* t : {"ext4", "tmpfs", "overlay", "fuse", "proc"}) EXPECT_FALSE(platform::is_network_fs_type(t)) << t;
}

TEST(LocalDrives, TheFileSystemRootAndTheLocalFileSystemsMountedBelowIt) {
  RootMap roots = list_roots(std::nullopt);
  EXPECT_EQ(roots.at("root"), std::filesystem::path("/"));
  for (const auto& [id, folder] : roots) {
    if (id == "root") continue;
    EXPECT_EQ(id, mount_disk_id(folder.string())) << folder;
  }
  EXPECT_FALSE(platform::is_network_mount("relative/path"));
}

// A request's answers go with it to the thread that runs its body, which
// answers from them instead of its own table, and only while the request's
// poll is in use there.
TEST(MountTable, RequestAnswersFollowTheRequestToAnotherThread) {
  platform::MountPoll request;
  {
    platform::MountPollScope in_use(request);
    EXPECT_FALSE(platform::is_network_mount("/"));  // recorded from this thread's table
  }
  EXPECT_EQ(request.answer("/"), std::optional<bool>(false));
  request.record("/srv/share", true);  // as if the table said so when the request looked
  bool in_body = false, after_body = true, other_request = true;
  std::thread body([&] {
    {
      platform::MountPollScope in_use(request);
      in_body = platform::is_network_mount("/srv/share");
      platform::MountPoll next;
      platform::MountPollScope nested(next);
      other_request = platform::is_network_mount("/srv/share");
    }
    after_body = platform::is_network_mount("/srv/share");
  });
  body.join();
  EXPECT_TRUE(in_body);
  EXPECT_FALSE(other_request);
  EXPECT_FALSE(after_body);
  EXPECT_EQ(platform::MountPollScope::current(), nullptr);
}

// The watcher counts each change of the mount table: a mount, a bind over
// a folder, an unmount. Run in a forked child in a mount namespace of its
// own (a user namespace too where the test is not root), so the host's
// table is untouched; the child also shows that a forked process starts a
// watcher of its own.
TEST(MountTable, WatcherCountsEveryChangeOfTheTable) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::unshare(CLONE_NEWNS) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) ::_exit(77);
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(77);
    char a[] = "/tmp/qv-mounts-a-XXXXXX";
    char b[] = "/tmp/qv-mounts-b-XXXXXX";
    if (!::mkdtemp(a) || !::mkdtemp(b)) ::_exit(2);
    const std::string inside = std::string(a) + "/x";
    int step = 10;
    auto changed = [&](std::uint64_t& seen) {
      if (!platform::wait_mount_table_change(seen, std::chrono::seconds(20))) return false;
      seen = platform::mount_table_generation();
      return platform::is_network_mount(inside) == false;  // the table is read again and still answers
    };
    if (platform::is_network_mount(inside)) ::_exit(3);
    std::uint64_t seen = platform::mount_table_generation();
    if (seen == 0) ::_exit(4);  // no watcher in the forked child
    if (::mount("none", a, "tmpfs", 0, nullptr) != 0) ::_exit(77);
    if (!changed(seen)) ::_exit(step);
    ++step;
    if (::mount(b, a, nullptr, MS_BIND, nullptr) != 0 || !changed(seen)) ::_exit(step);
    ++step;
    if (::umount2(a, MNT_DETACH) != 0 || !changed(seen)) ::_exit(step);
    ++step;
    if (::umount2(a, MNT_DETACH) != 0 || !changed(seen)) ::_exit(step);
    ::rmdir(a);
    ::rmdir(b);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace to change here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: mount, 11: bind, 12 and 13: unmounts";
}

TEST(LocalDrives, MountsAUserWouldPickAndTheirDiskIds) {
  constexpr std::string_view kTable =
      "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
      "23 22 8:2 / /home rw - ext4 /dev/sda2 rw\n"
      "24 22 8:3 / /boot/efi rw - vfat /dev/sda3 rw\n"
      "25 22 8:17 / /run/media/ada/USB\\040Stick rw - exfat /dev/sdb1 rw\n"
      "26 22 7:0 / /snap/core/1 ro - squashfs /dev/loop0 ro\n"
      "27 22 8:1 /srv/hosts /etc/hosts rw - ext4 /dev/sda1 rw\n"
      "28 22 0:40 / /mnt/nfs rw - nfs4 srv:/export rw\n"
      "29 22 0:41 / /tmp rw - tmpfs tmpfs rw\n"
      "30 22 8:4 / /data rw - xfs /dev/sda4 rw\n"
      "31 22 8:4 / /data rw - xfs /dev/sda4 rw\n";
  EXPECT_EQ(platform::local_mount_points(kTable),
            (std::vector<std::string>{"/home", "/run/media/ada/USB Stick", "/data"}));
  struct Case {
    const char* point;
    const char* id;
  } cases[] = {
      {"/home", "mount-home"},
      {"/run/media/ada/USB Stick", "mount-run-media-ada-usb-stick"},
      {"/media/日本", "mount-media"},
      {"/---", "mount-disk"},
  };
  for (const Case& c : cases) EXPECT_EQ(mount_disk_id(c.point), c.id) << c.point;
}

}  // namespace
}  // namespace qv
