/*
 * Reads the JSON body of an exec request into a typed record. The table of fields ties each member
 * name to a struct member and says which may be null; the reader parses the text and lets the
 * shared record reader apply that table.
 */
#include "core/exec/exec_request.h"

#include "core/base/record_table.h"

namespace qv::exec {

namespace {

constexpr std::string_view kModes[] = {"direct", "powershell", "cmd", "sh", "bash", "zsh"};
constexpr json::EnumNames kModeEnum{"ExecMode", kModes};
using ModeCodec = json::EnumCodec<ExecMode, kModeEnum>;

using json::field;
// Texts and counts that may be null; `root`, `mode`, `args` and
// `unsandboxed` refuse a null.
constexpr json::FieldOptions kNullable{.presence = json::Presence::nullable};
// Order matters here: in the array form values are matched by position, so the first is `root` and
// the fourth is `program`.
constexpr json::Field<ExecRequest> kFields[] = {
    field<&ExecRequest::root>("root"),
    field<&ExecRequest::cwd>("cwd", kNullable),
    field<&ExecRequest::mode, ModeCodec>("mode"),
    field<&ExecRequest::program>("program", kNullable),
    field<&ExecRequest::args>("args"),
    field<&ExecRequest::command>("command", kNullable),
    field<&ExecRequest::reason>("reason", kNullable),
    field<&ExecRequest::unsandboxed>("unsandboxed"),
    field<&ExecRequest::timeout_sec>("timeout_sec", kNullable),
    field<&ExecRequest::wait_ms>("wait_ms", kNullable),
};
constexpr json::Record<ExecRequest> kRecord{
    "ExecRequest", kFields, {.array = json::ArrayForm::trailing, .name_member_refusals = true}};

}  // namespace

Result<ExecRequest> read_exec_request(std::string_view body) {
  // Only a text of length zero is replaced; one made of blanks reaches the parser unchanged.
  auto doc = json::parse_document(body.empty() ? std::string_view("{}") : body);
  if (!doc) return fail(doc.error().message);
  return json::read_fields_as(*doc, doc->root(), kRecord);
}

}  // namespace qv::exec
