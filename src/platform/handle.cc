#include "platform/handle.h"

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

}  // namespace qv::platform
