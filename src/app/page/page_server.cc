/*
 * Turns a request path into a complete answer from the embedded asset table. serve_page_request
 * tries a fixed list of candidate names, and the one that hits decides both the content type and
 * whether the body counts as a document. A document gets the shell script inserted and a policy
 * built with the same nonce, so those two steps must stay paired; other assets pass through
 * unchanged.
 */
#include "app/page/page_server.h"

#include "core/base/secrets.h"
#include "app/base/embedded_assets.h"

namespace qv::app {

namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The script goes first in <head>, so the shell's interface exists before
// any page module runs.
std::string with_shell_script(std::string html, std::string_view script, std::string_view nonce) {
  std::string tag = "<script nonce=\"" + std::string(nonce) + "\">" + std::string(script) + "</script>";
  auto head = html.find("<head>");
  // 6 is the length of "<head>", so the tag lands right after it. Only this exact spelling is
  // found; without it the tag goes in front of the whole document.
  if (head != std::string::npos) html.insert(head + 6, tag);
  else html.insert(0, tag);
  return html;
}

}  // namespace

std::string_view content_type_for(std::string_view path) {
  struct Entry {
    std::string_view ext, type;
  };
  static constexpr Entry kTypes[] = {
      {".html", "text/html; charset=utf-8"},  {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},          {".png", "image/png"},
      {".svg", "image/svg+xml"},              {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},               {".woff", "font/woff"},
      {".txt", "text/plain; charset=utf-8"},
  };
  for (const auto& e : kTypes)
    if (ends_with(path, e.ext)) return e.type;
  return "application/octet-stream";
}

PageResponse serve_page_request(const AppContext& ctx, std::string_view request_path, std::string_view shell_script,
                                std::string_view nonce) {
  std::string path(request_path);
  if (path.empty() || path == "/") path = "/index.html";
  if (path.front() != '/') path.insert(path.begin(), '/');
  // base loses its trailing slashes: "/docs/" tries "/docs/", "/docs.html", "/docs/index.html" and
  // then "/index.html".
  std::string base = path;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  PageResponse r;
  std::optional<std::string> body;
  for (const std::string& candidate : {path, base + ".html", base + "/index.html", std::string("/index.html")}) {
    if ((body = PageAssets::get(candidate))) {
      r.path = candidate;
      break;
    }
  }
  if (!body) {
    r.status = 404;
    r.content_type = "text/plain; charset=utf-8";
    r.body = "not found";
    return r;
  }
  // The type follows the entry that hit, so an unknown "/a.png" answered by "/index.html" is sent
  // as HTML.
  r.content_type = std::string(content_type_for(r.path));
  if (ends_with(r.path, ".html")) {
    r.body = with_shell_script(std::move(*body), shell_script, nonce);
    r.csp = content_security_policy(ctx, PageAssets::script_hashes(r.path), {std::string(nonce)});
  } else {
    r.body = std::move(*body);
  }
  return r;
}

bool valid_event_name(std::string_view name) {
  // The empty test must come first, since front() and back() need at least one character.
  if (name.empty() || name.front() == '-' || name.back() == '-') return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}


std::string new_script_nonce() { return generate_random_token(); }

}  // namespace qv::app
