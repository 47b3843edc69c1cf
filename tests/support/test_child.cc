/*
 * Turns the running test binary into a scripted child process. A static initializer reads the
 * process's own arguments and, when the child flag is first among them, runs the steps in order
 * and ends the process before main(). The parent side only builds the spawn options that carry
 * that flag and the steps. Steps share one process, so what an earlier one changes, such as a
 * system call filter, holds for the later ones.
 */
#include "support/test_child.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include "platform/env.h"
#include "platform/sandbox.h"

#ifndef _WIN32
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstddef>
#endif

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#include <fcntl.h>
#include <io.h>
#endif

namespace qv::test {

namespace {

// Asks the system for the arguments, since main() has not yet been handed any when this runs.
std::vector<std::string> own_arguments() {
  std::vector<std::string> args;
#ifdef _WIN32
  int n = 0;
  wchar_t** w = ::CommandLineToArgvW(::GetCommandLineW(), &n);
  for (int i = 0; w && i < n; ++i) {
    // With -1 as input length the count includes the closing null: "abc" gives 4, and the string
    // is made 3 long.
    int len = ::WideCharToMultiByte(CP_UTF8, 0, w[i], -1, nullptr, 0, nullptr, nullptr);
    std::string s(len > 0 ? len - 1 : 0, '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, w[i], -1, s.data(), len, nullptr, nullptr);
    args.push_back(s);
  }
  if (w) ::LocalFree(w);
#else
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string a;
  while (std::getline(in, a, '\0')) args.push_back(a);
#endif
  return args;
}

#ifndef _WIN32
// Landlock's three calls (444 to 446 on x86-64) answer EOPNOTSUPP, as on a
// kernel built with Landlock that does not enable it (Debian 12's).
bool hide_landlock() {
  // Jump offsets count the instructions to skip. Call 443 fails the first range test and skips 2
  // to the final allow; 445 passes it, is not above 446 and gets the error; 447 skips 1 to the
  // allow. Another architecture is allowed at once, because its call numbers mean other calls.
  const sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, 444, 0, 2),
      BPF_JUMP(BPF_JMP | BPF_JGT | BPF_K, 446, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  const sock_fprog prog{static_cast<unsigned short>(sizeof code / sizeof code[0]), const_cast<sock_filter*>(code)};
  // Without no_new_privs the kernel refuses a filter from an unprivileged process. The filter
  // cannot be taken off again and child processes inherit it, so this step must come before the
  // sandbox steps it is meant to affect.
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &prog) == 0;
}

// Failures come back as text with a "launch: " or "run: " prefix, so the parent reads them from
// the same output as a result.
std::string run_contained_sh(const std::filesystem::path& dir, const std::string& text) {
  auto launch = platform::resolve_launch(platform::LaunchShell::sh, "", {}, text);
  if (!launch) return "launch: " + launch.error().text;
  platform::ContainedCommand c;
  c.launch = std::move(*launch);
  c.working_dir = dir;
  c.scratch_dir = dir;
  if (auto path = platform::get_env("PATH")) c.environment.emplace_back("PATH", *path);
  auto r = platform::run_contained(c);
  return r ? r->out.bytes : "run: " + r.error().text;
}
#endif

// Flushes at once, so a parent reading a pipe sees the text even while a later step sleeps.
void write_out(std::FILE* f, const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), f);
  std::fflush(f);
}

int run_child(const std::vector<std::string>& args) {
#ifdef _WIN32
  // Text mode would turn each "\n" into "\r\n" and change the bytes the parent compares.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  // Steps start at 2, after the program name and the child flag.
  for (std::size_t i = 2; i < args.size(); ++i) {
    const std::string& step = args[i];
    auto value = [&](std::size_t prefix) { return step.substr(prefix); };
    if (step.rfind("out:", 0) == 0) write_out(stdout, value(4));
    else if (step.rfind("err:", 0) == 0) write_out(stderr, value(4));
    else if (step == "echo-args") {
      for (std::size_t j = i + 1; j < args.size(); ++j) write_out(stdout, args[j] + "\n");
      break;
    } else if (step.rfind("flood:", 0) == 0) {
      std::size_t n = std::stoull(value(6));
      std::string chunk(65536, 'x');
      // Writes in chunks of at most 65536 bytes: 70000 goes out as 65536 and then 4464.
      while (n > 0) {
        std::size_t k = std::min(n, chunk.size());
        std::fwrite(chunk.data(), 1, k, stdout);
        n -= k;
      }
      std::fflush(stdout);
    } else if (step.rfind("sleep:", 0) == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::stoll(value(6))));
    } else if (step == "stdin") {
      std::string all((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
      write_out(stdout, all);
    } else if (step == "cwd") {
      write_out(stdout, std::filesystem::current_path().string());
    } else if (step.rfind("env:", 0) == 0) {
      write_out(stdout, platform::get_env(value(4)).value_or("<unset>"));
    } else if (step == "spawn-sleeper") {
      // A long-lived grandchild that must die with this process.
      auto o = test_child({"sleep:30000"});
      o.end_with_parent = true;
      auto c = platform::ChildProcess::spawn(o);
      if (!c) return 99;
      write_out(stdout, std::to_string(c->pid()) + "\n");
      // Static, so the handle outlives this step. It is initialized only once, so a second
      // spawn-sleeper step would not have its child kept here.
      static platform::ChildProcess keep = std::move(*c);
#ifdef _WIN32
    } else if (step.rfind("commit:", 0) == 0) {
      const std::string n = value(7);
      void* block = ::VirtualAlloc(nullptr, std::stoull(n), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
      write_out(stdout, (block ? "made-" : "refused-") + n + "\n");
      if (block) ::VirtualFree(block, 0, MEM_RELEASE);
#else
    } else if (step == "without-landlock") {
      if (!hide_landlock()) return 98;
    } else if (step.rfind("sandbox-check:", 0) == 0) {
      write_out(stdout, platform::probe_sandbox(value(14)).detail + "\n");
    } else if (step.rfind("contained:", 0) == 0) {
      const std::string rest = value(10);
      // The first colon splits folder from text, so the folder may not contain one but the text
      // may: "/tmp/a:echo x:y" runs "echo x:y" in /tmp/a.
      const auto colon = rest.find(':');
      write_out(stdout, run_contained_sh(rest.substr(0, colon), rest.substr(colon + 1)));
#endif
    } else if (step.rfind("exit:", 0) == 0) {
      return std::stoi(value(5));
    }
  }
  return 0;
}

// Runs before main(): a child never reaches the test runner.
const bool child_mode = [] {
  auto args = own_arguments();
  if (args.size() >= 2 && args[1] == "--qv-test-child") {
    int code = run_child(args);
    // _Exit flushes no stdio buffers and runs no static destructors, so buffered output must be
    // written out first.
    std::fflush(nullptr);
    std::_Exit(code);
  }
  return false;
}();

}  // namespace

// Only describes the child; the caller can still change the options before spawning, as
// spawn-sleeper does.
platform::SpawnOptions test_child(std::vector<std::string> steps) {
  platform::SpawnOptions o;
  o.program = platform::executable_path().value();
  o.args = {"--qv-test-child"};
  o.args.insert(o.args.end(), steps.begin(), steps.end());
  return o;
}

}  // namespace qv::test
