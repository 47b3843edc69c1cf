#include "core/exec/exec_request.h"

#include <array>

#include "core/base/strict_json.h"

namespace qv::exec {

namespace {

constexpr std::array<std::string_view, 10> kFields = {"root",    "cwd",    "mode",        "program",     "args",
                                                      "command", "reason", "unsandboxed", "timeout_sec", "wait_ms"};
constexpr std::array<std::string_view, 6> kModes = {"direct", "powershell", "cmd", "sh", "bash", "zsh"};

// A member's refusal, naming it: "`cwd`: invalid type: ...".
std::string member_error(std::string_view field, const std::string& why) {
  std::string out = "`";
  out.append(field);
  out += "`: ";
  out += why;
  return out;
}

// A text member that may be null.
Status read_optional_text(const json::Value* v, std::string_view field, std::optional<std::string>& out) {
  if (json::is_absent(v)) return {};
  auto s = json::read_string(*v);
  if (!s) return fail(member_error(field, s.error()));
  out = std::move(*s);
  return {};
}

Status read_optional_count(const json::Value* v, std::string_view field, std::optional<std::uint64_t>& out) {
  if (json::is_absent(v)) return {};
  auto n = json::read_uint<std::uint64_t>(*v);
  if (!n) return fail(member_error(field, n.error()));
  out = *n;
  return {};
}

}  // namespace

Result<ExecRequest> read_exec_request(std::string_view body) {
  auto doc = json::parse_document(body.empty() ? std::string_view("{}") : body);
  if (!doc) return fail(doc.error().message);
  static constexpr json::RecordShape kShape{.name = "ExecRequest", .fields = kFields};
  auto f = json::read_record(*doc, doc->root(), kShape);
  if (!f) return fail(f.error());
  ExecRequest r;
  if (const json::Value* v = (*f)[0]) {
    auto s = json::read_string(*v);  // null is refused
    if (!s) return fail(member_error(kFields[0], s.error()));
    r.root = std::move(*s);
  }
  if (auto st = read_optional_text((*f)[1], kFields[1], r.cwd); !st) return fail(st.error());
  if (const json::Value* v = (*f)[2]) {
    auto m = json::read_enum(*v, "ExecMode", kModes);
    if (!m) return fail(member_error(kFields[2], m.error()));
    r.mode = static_cast<ExecMode>(*m);
  }
  if (auto st = read_optional_text((*f)[3], kFields[3], r.program); !st) return fail(st.error());
  if (const json::Value* v = (*f)[4]) {
    auto list = json::read_string_list(*v);
    if (!list) return fail(member_error(kFields[4], list.error()));
    r.args = std::move(*list);
  }
  if (auto st = read_optional_text((*f)[5], kFields[5], r.command); !st) return fail(st.error());
  if (auto st = read_optional_text((*f)[6], kFields[6], r.reason); !st) return fail(st.error());
  if (const json::Value* v = (*f)[7]) {
    auto b = json::read_bool(*v);
    if (!b) return fail(member_error(kFields[7], b.error()));
    r.unsandboxed = *b;
  }
  if (auto st = read_optional_count((*f)[8], kFields[8], r.timeout_sec); !st) return fail(st.error());
  if (auto st = read_optional_count((*f)[9], kFields[9], r.wait_ms); !st) return fail(st.error());
  return r;
}

}  // namespace qv::exec
