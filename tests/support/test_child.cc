#include "support/test_child.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include "platform/env.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#include <fcntl.h>
#include <io.h>
#endif

namespace qv::test {

namespace {

std::vector<std::string> own_arguments() {
  std::vector<std::string> args;
#ifdef _WIN32
  int n = 0;
  wchar_t** w = ::CommandLineToArgvW(::GetCommandLineW(), &n);
  for (int i = 0; w && i < n; ++i) {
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

void write_out(std::FILE* f, const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), f);
  std::fflush(f);
}

int run_child(const std::vector<std::string>& args) {
#ifdef _WIN32
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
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
      static platform::ChildProcess keep = std::move(*c);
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
    std::fflush(nullptr);
    std::_Exit(code);
  }
  return false;
}();

}  // namespace

platform::SpawnOptions test_child(std::vector<std::string> steps) {
  platform::SpawnOptions o;
  o.program = platform::executable_path().value();
  o.args = {"--qv-test-child"};
  o.args.insert(o.args.end(), steps.begin(), steps.end());
  return o;
}

}  // namespace qv::test
