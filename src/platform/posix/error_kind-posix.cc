/*
 * Translates errno values into the platform-neutral IoErrorKind, so that callers can branch on a
 * kind without knowing system codes. It is a pure lookup on the code; the description in the error
 * plays no part.
 */
#include <cerrno>

#include "platform/error_kind.h"

namespace qv::platform {

IoErrorKind io_error_kind(const SysError& e) {
  switch (e.code) {
    // Code 0 marks a failure without an errno, such as the "failed to write whole buffer" error of
    // write_all_fd.
    case 0: return IoErrorKind::other;
    case ENOENT: return IoErrorKind::not_found;
    case EPERM:
    case EACCES: return IoErrorKind::permission_denied;
    case ECONNREFUSED: return IoErrorKind::connection_refused;
    case ECONNRESET: return IoErrorKind::connection_reset;
    case EHOSTUNREACH: return IoErrorKind::host_unreachable;
    case ENETUNREACH: return IoErrorKind::network_unreachable;
    case ECONNABORTED: return IoErrorKind::connection_aborted;
    case ENOTCONN: return IoErrorKind::not_connected;
    case EADDRINUSE: return IoErrorKind::addr_in_use;
    case EADDRNOTAVAIL: return IoErrorKind::addr_not_available;
    case ENETDOWN: return IoErrorKind::network_down;
    case EPIPE: return IoErrorKind::broken_pipe;
    case EEXIST: return IoErrorKind::already_exists;
    // EWOULDBLOCK has the same value on Linux, so a case of its own would be a duplicate label and
    // not compile.
    case EAGAIN: return IoErrorKind::would_block;
    case ENOTDIR: return IoErrorKind::not_a_directory;
    case EISDIR: return IoErrorKind::is_a_directory;
    case ENOTEMPTY: return IoErrorKind::directory_not_empty;
    case EROFS: return IoErrorKind::read_only_filesystem;
    case ELOOP: return IoErrorKind::filesystem_loop;
    case ESTALE: return IoErrorKind::stale_network_file_handle;
    case ESPIPE: return IoErrorKind::not_seekable;
    case EDQUOT: return IoErrorKind::quota_exceeded;
    case EINPROGRESS: return IoErrorKind::in_progress;
    // EMFILE is the limit of the process, ENFILE that of the whole system.
    case EMFILE:
    case ENFILE: return IoErrorKind::too_many_open_files;
    case EIO: return IoErrorKind::input_output_error;
    case EINVAL: return IoErrorKind::invalid_input;
    case ETIMEDOUT: return IoErrorKind::timed_out;
    case ENOSPC: return IoErrorKind::storage_full;
    case EFBIG: return IoErrorKind::file_too_large;
    case EBUSY: return IoErrorKind::resource_busy;
    case ETXTBSY: return IoErrorKind::executable_file_busy;
    case EDEADLK: return IoErrorKind::deadlock;
    case EXDEV: return IoErrorKind::crosses_devices;
    case EMLINK: return IoErrorKind::too_many_links;
    case ENAMETOOLONG: return IoErrorKind::invalid_filename;
    case E2BIG: return IoErrorKind::argument_list_too_long;
    case EINTR: return IoErrorKind::interrupted;
    case ENOSYS:
    // ENOTSUP shares this value on Linux and is therefore covered as well.
    case EOPNOTSUPP: return IoErrorKind::unsupported;
    case ENOMEM: return IoErrorKind::out_of_memory;
    // Reached by codes without a case above; unlike other, it means a system code was present.
    default: return IoErrorKind::uncategorized;
  }
}

}  // namespace qv::platform
