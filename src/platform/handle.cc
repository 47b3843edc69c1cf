#include "platform/handle.h"

#include "platform/error_kind.h"

namespace qv::platform {

std::string HandleError::message() const {
  switch (kind) {
    case HandleErrorKind::not_found: return "not found";
    case HandleErrorKind::not_a_directory: return "not a directory";
    case HandleErrorKind::is_a_directory: return "is a directory";
    case HandleErrorKind::escapes_root: return "escapes root";
    case HandleErrorKind::changed: return "changed";
    case HandleErrorKind::already_exists: return "already exists";
    case HandleErrorKind::io: break;
  }
  return error.message();
}

namespace {

thread_local LookupCloses* g_lookup_closes = nullptr;

}  // namespace

LookupCloses::LookupCloses() : previous_(g_lookup_closes) { g_lookup_closes = this; }

LookupCloses::~LookupCloses() { g_lookup_closes = previous_; }  // kept_ closes them

void LookupCloses::close_or_keep(FileHandle h) {
  LookupCloses* scope = g_lookup_closes;
  if (scope && scope->kept_.size() < kMaxKept) scope->kept_.push_back(std::move(h));
}

FileHandle& FileHandle::operator=(FileHandle&& o) noexcept {
  if (this != &o) {
    reset();
    native_ = o.native_;
    o.native_ = kInvalid;
  }
  return *this;
}

HandleError classify_open_error(const SysError& e) {
  switch (io_error_kind(e)) {
    case IoErrorKind::not_found: return {HandleErrorKind::not_found, e};
    case IoErrorKind::already_exists: return {HandleErrorKind::already_exists, e};
    case IoErrorKind::not_a_directory: return {HandleErrorKind::not_a_directory, e};
    case IoErrorKind::is_a_directory: return {HandleErrorKind::is_a_directory, e};
    // Sharing and lock violations (Windows 32, 33), EBUSY and ETXTBSY.
    case IoErrorKind::resource_busy:
    case IoErrorKind::executable_file_busy: return {HandleErrorKind::changed, e};
    default: return {HandleErrorKind::io, e};
  }
}

}  // namespace qv::platform
