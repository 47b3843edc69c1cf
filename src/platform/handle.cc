#include "platform/handle.h"

#include "platform/error_kind.h"

namespace qv::platform {

std::string HandleError::message() const {
  switch (kind) {
    case HandleErrorKind::NotFound: return "not found";
    case HandleErrorKind::NotADirectory: return "not a directory";
    case HandleErrorKind::IsADirectory: return "is a directory";
    case HandleErrorKind::EscapesRoot: return "escapes root";
    case HandleErrorKind::Changed: return "changed";
    case HandleErrorKind::AlreadyExists: return "already exists";
    case HandleErrorKind::Io: break;
  }
  return error.message();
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
    case IoErrorKind::not_found: return {HandleErrorKind::NotFound, e};
    case IoErrorKind::already_exists: return {HandleErrorKind::AlreadyExists, e};
    case IoErrorKind::not_a_directory: return {HandleErrorKind::NotADirectory, e};
    case IoErrorKind::is_a_directory: return {HandleErrorKind::IsADirectory, e};
    // Sharing and lock violations (Windows 32, 33), EBUSY and ETXTBSY.
    case IoErrorKind::resource_busy:
    case IoErrorKind::executable_file_busy: return {HandleErrorKind::Changed, e};
    default: return {HandleErrorKind::Io, e};
  }
}

}  // namespace qv::platform
