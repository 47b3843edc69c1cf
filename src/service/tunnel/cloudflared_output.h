// Reading a running cloudflared's log: two readers per child (standard
// output and standard error) keep only what the rest of the program needs
// in the child's CloudflaredMonitor: the metrics port, the last meaningful
// line, the last error-looking line and the last recognised failure class.
#pragma once

#include <memory>
#include <string_view>

#include "platform/process.h"
#include "service/state/tunnel_records.h"

namespace qv::service::tunnel {

// Reader body: runs until end of file or a read error (dropped silently).
// Lines are cut at 2,048 bytes; an unfinished last line still counts.
// Blocking; one thread per pipe.
void read_cloudflared_output(platform::PipeReader pipe, std::shared_ptr<service::CloudflaredMonitor> monitor);

// Updates the monitor (its lock held by the caller) from one raw line
// without its "\n".
void classify_cloudflared_line(service::CloudflaredMonitor& monitor, std::string_view raw) REQUIRES(monitor.mutex);

}  // namespace qv::service::tunnel
