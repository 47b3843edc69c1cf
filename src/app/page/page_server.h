// How the shell answers the window's requests for page files: the exact
// path, then the path with ".html", then with "/index.html", then the page
// document itself, so every unknown path lands in the single-page
// application. Documents carry the content security policy, with the
// shell's own start-up script put in under a fresh nonce.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/base/app_context.h"

namespace qv::app {

struct PageResponse {
  int status = 200;
  std::string path;          // the table entry served
  std::string content_type;
  std::string body;
  std::optional<std::string> csp;  // documents only
};

// The content type for a file name's extension.
std::string_view content_type_for(std::string_view path);

// `request_path` is the URL's path ("" and "/" mean the page document);
// `shell_script` is inserted into documents under `nonce`. Status 404 only
// when the table has no page document at all.
PageResponse serve_page_request(const AppContext& ctx, std::string_view request_path, std::string_view shell_script,
                                std::string_view nonce);

// Event names are kebab-case words of lower-case letters and digits.
bool valid_event_name(std::string_view name);

// A fresh nonce for one document (URL-safe random text).
std::string new_script_nonce();

}  // namespace qv::app
