#include "core/exec/exec_request.h"

#include <array>

#include "core/base/strict_json.h"

namespace qv::exec {

namespace {

constexpr std::array<std::string_view, 10> kFields = {"root",    "cwd",    "mode",        "program",     "args",
                                                      "command", "reason", "unsandboxed", "timeout_sec", "wait_ms"};
constexpr std::array<std::string_view, 6> kModes = {"direct", "powershell", "cmd", "sh", "bash", "zsh"};

// A text member that may be null.
bool read_optional_text(const json::Value* v, std::optional<std::string>& out) {
  if (json::is_absent(v)) return true;
  auto s = json::read_string(*v);
  if (!s) return false;
  out = std::move(*s);
  return true;
}

bool read_optional_count(const json::Value* v, std::optional<std::uint64_t>& out) {
  if (json::is_absent(v)) return true;
  auto n = json::read_uint<std::uint64_t>(*v);
  if (!n) return false;
  out = *n;
  return true;
}

}  // namespace

std::optional<ExecRequest> read_exec_request(std::string_view body) {
  auto doc = json::parse_document(body.empty() ? std::string_view("{}") : body);
  if (!doc) return std::nullopt;
  static constexpr json::RecordShape kShape{.name = "ExecRequest", .fields = kFields};
  auto f = json::read_record(*doc, doc->root(), kShape);
  if (!f) return std::nullopt;
  ExecRequest r;
  if (const json::Value* v = (*f)[0]) {
    auto s = json::read_string(*v);  // null is refused
    if (!s) return std::nullopt;
    r.root = std::move(*s);
  }
  if (!read_optional_text((*f)[1], r.cwd)) return std::nullopt;
  if (const json::Value* v = (*f)[2]) {
    auto m = json::read_enum(*v, "ExecMode", kModes);
    if (!m) return std::nullopt;
    r.mode = static_cast<ExecMode>(*m);
  }
  if (!read_optional_text((*f)[3], r.program)) return std::nullopt;
  if (const json::Value* v = (*f)[4]) {
    auto list = json::read_string_list(*v);
    if (!list) return std::nullopt;
    r.args = std::move(*list);
  }
  if (!read_optional_text((*f)[5], r.command) || !read_optional_text((*f)[6], r.reason)) return std::nullopt;
  if (const json::Value* v = (*f)[7]) {
    auto b = json::read_bool(*v);
    if (!b) return std::nullopt;
    r.unsandboxed = *b;
  }
  if (!read_optional_count((*f)[8], r.timeout_sec) || !read_optional_count((*f)[9], r.wait_ms)) return std::nullopt;
  return r;
}

}  // namespace qv::exec
