// The shell's own page-side script: it puts the page's interface to the
// shell (`window.__QV_SHELL__`: invoke, listen) in place before the page's
// modules run. Commands travel as POST requests to `ipc_base` + the command
// name, with the JSON arguments as body; an answer is the JSON value (200)
// or the error text (any other status). Events arrive either from the shell
// calling `__QV_SHELL__.__dispatch(name, payload)` (the webview) or from
// the server-sent event stream at `events_url` (the loopback form).
#pragma once

#include <string>
#include <string_view>

namespace qv::app {

std::string shell_page_script(std::string_view ipc_base, std::string_view events_url);

}  // namespace qv::app
