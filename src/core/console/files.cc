/*
 * Keeps one process-wide table of console files and answers requests for them from memory. A mutex
 * guards the table because installing and serving may run on different threads.
 */
#include "core/console/files.h"

#include <atomic>

#include "core/base/mutex.h"

namespace qv::console {

namespace {

// Guards the span itself, not the bytes it points to.
Mutex files_mu;
std::span<const ConsoleFile> installed GUARDED_BY(files_mu);

struct KindInfo {
  std::string_view name;
  std::string_view content_type;
};

// The icon leaves the switch and shares the final return, so any value yields an entry.
KindInfo info_of(ConsoleFileKind kind) {
  switch (kind) {
    case ConsoleFileKind::page:
      return {"index.html", "text/html; charset=utf-8"};
    case ConsoleFileKind::styles:
      return {"app.css", "text/css; charset=utf-8"};
    case ConsoleFileKind::script:
      return {"app.js", "application/javascript; charset=utf-8"};
    case ConsoleFileKind::icon:
      break;
  }
  return {"icon.png", "image/png"};
}

}  // namespace

void install_console_files(std::span<const ConsoleFile> files) {
  MutexLock lock(files_mu);
  // An empty table does not count as installed, so a later call can still fill it.
  if (installed.empty()) installed = files;
}

http::Response serve_console_file(const Context& ctx, const http::RequestHead& head, ConsoleFileKind kind) {
  if (auto passed = guard_approval_router(ctx, head); !passed) return std::move(passed.error());
  const KindInfo info = info_of(kind);
  std::optional<std::string_view> bytes;
  {
    MutexLock lock(files_mu);
    // Only the view is taken under the lock; the bytes are copied into the body afterwards, which
    // relies on the table never going away.
    for (const auto& f : installed)
      if (f.name == info.name) bytes = f.bytes;
  }
  if (!bytes) return approval_not_found();
  http::Response r{beast_http::status::ok, 11};
  r.set(beast_http::field::content_type, info.content_type);
  r.set(beast_http::field::cache_control, "no-store");
  r.set("referrer-policy", "no-referrer");
  r.set("x-content-type-options", "nosniff");
  r.set("x-frame-options", "DENY");
  if (kind == ConsoleFileKind::page) r.set("content-security-policy", kConsolePagePolicy);
  r.body().assign(bytes->data(), bytes->size());
  return r;
}

}  // namespace qv::console
