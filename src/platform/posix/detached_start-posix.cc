#include "platform/detached_start.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/env.h"

namespace qv::platform {

std::expected<void, SysError> start_detached(const std::filesystem::path& program,
                                             const std::vector<std::string>& args) {
  std::vector<std::string> argv_text{program.string()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The user's environment, without the choices this process made for its
  // own libraries (the window's rendering), which the installer must not
  // inherit.
  std::vector<std::string> env_text = environment_for_children();
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  for (int fd : {0, 1, 2}) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  // A session of its own: no signal sent to our group or session reaches
  // it. Every other descriptor of ours is close-on-exec.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  pid_t pid = 0;
  // A program written moments ago (the downloaded installer) is refused
  // with ETXTBSY while any process still holds it open for writing: a
  // child another thread forked during the download keeps a copy of the
  // descriptor until its own exec closes it. That lasts a moment; waiting
  // a little and trying again starts the program.
  int rc = posix_spawn(&pid, argv_text[0].c_str(), &actions, &attr, argv.data(), envp.data());
  for (auto pause = std::chrono::milliseconds(2); rc == ETXTBSY && pause <= std::chrono::milliseconds(1024); pause *= 2) {
    std::this_thread::sleep_for(pause);
    rc = posix_spawn(&pid, argv_text[0].c_str(), &actions, &attr, argv.data(), envp.data());
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::unexpected(error_from_code(rc, "posix_spawn " + program.string()));
  return {};
}

}  // namespace qv::platform
