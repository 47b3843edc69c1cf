// Shared pieces of the mingw stand-ins (the text and environment helpers
// all of them use) and, for the takeover's tools, the twins of
// standin_common.py: the JSON state file named by QV_STANDIN_STATE, the
// argument vectors appended to "<state file>.calls", and the "commands"
// table that scripts one command line (its arguments joined by spaces):
//   {"stdout": text, "stderr": text, "exit": code, "hang": true}
#pragma once

#include <windows.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace standin {

inline std::string utf8(const std::wstring& w) {
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

inline std::wstring wide(const std::string& s) {
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

// Empty when unset.
inline std::wstring env(const wchar_t* name) {
  wchar_t buf[32768];
  const DWORD n = ::GetEnvironmentVariableW(name, buf, 32768);
  return n > 0 && n < 32768 ? std::wstring(buf, n) : std::wstring();
}

inline std::wstring state_path() { return env(L"QV_STANDIN_STATE"); }

inline std::vector<std::string> arguments(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(utf8(argv[i]));
  return args;
}

inline nlohmann::json load_state() {
  std::ifstream in(state_path().c_str(), std::ios::binary);
  if (!in) return nlohmann::json::object();
  std::stringstream text;
  text << in.rdbuf();
  return nlohmann::json::parse(text.str());
}

inline void save_state(const nlohmann::json& state) {
  const std::wstring tmp = state_path() + L".tmp";
  {
    std::ofstream out(tmp.c_str(), std::ios::binary | std::ios::trunc);
    out << state.dump(2);
  }
  ::MoveFileExW(tmp.c_str(), state_path().c_str(), MOVEFILE_REPLACE_EXISTING);
}

inline void log_call(const char* tool, const std::vector<std::string>& args) {
  std::ofstream out((state_path() + L".calls").c_str(), std::ios::binary | std::ios::app);
  out << nlohmann::json{{"tool", tool}, {"args", args}}.dump() << "\n";
}

inline void out(const std::string& text, FILE* stream = stdout) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

// The scripted answer of this command line, played; its exit code.
inline std::optional<int> play_scripted(const nlohmann::json& state, const std::vector<std::string>& args) {
  std::string line;
  for (const auto& a : args) line += (line.empty() ? "" : " ") + a;
  if (!state.contains("commands") || !state["commands"].contains(line)) return std::nullopt;
  const nlohmann::json& entry = state["commands"][line];
  out(entry.value("stdout", ""));
  out(entry.value("stderr", ""), stderr);
  if (entry.value("hang", false)) ::Sleep(INFINITE);
  return entry.value("exit", 0);
}

}  // namespace standin
