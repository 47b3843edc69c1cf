/*
 * Builds the script that gives a page its command and event interface. The text is a fixed
 * template with one placeholder, which shell_page_script fills with a JSON object holding the
 * command prefix and the event address. In the page, the stream and outside callers both deliver
 * events through the same dispatch function to handlers kept per event name.
 */
#include "app/page/shell_page_script.h"

#include <nlohmann/json.hpp>

namespace qv::app {

namespace {

// An error answer rejects with the body text itself, not an Error object, and an empty 200 body
// becomes null. Each handler runs in its own try, so one that throws does not keep an event from
// the others.
constexpr std::string_view kScript = R"JS((function () {
  "use strict";
  var config = __QV_CONFIG__;
  var listeners = new Map();
  function dispatch(name, payload) {
    var set = listeners.get(name);
    if (!set) return;
    set.forEach(function (handler) {
      try { handler(payload); } catch (e) { console.error(e); }
    });
  }
  function invoke(command, args) {
    return fetch(config.ipc + encodeURIComponent(command), {
      method: "POST",
      headers: { "Content-Type": "text/plain;charset=UTF-8" },
      body: JSON.stringify(args === undefined ? {} : args),
      credentials: "same-origin",
      cache: "no-store"
    }).then(function (response) {
      return response.text().then(function (text) {
        if (response.status === 200) return text === "" ? null : JSON.parse(text);
        throw text;
      });
    }, function (error) {
      throw "IPC failed: " + (error && error.message ? error.message : String(error));
    });
  }
  function listen(name, handler) {
    if (!listeners.has(name)) listeners.set(name, new Set());
    listeners.get(name).add(handler);
    return Promise.resolve(function () {
      var set = listeners.get(name);
      if (set) set.delete(handler);
    });
  }
  if (config.events) {
    var source = new EventSource(config.events, { withCredentials: true });
    source.onmessage = function (message) {
      var event;
      try { event = JSON.parse(message.data); } catch (e) { return; }
      dispatch(event.event, event.payload);
    };
  }
  Object.defineProperty(window, "__QV_SHELL__", {
    value: Object.freeze({ invoke: invoke, listen: listen, __dispatch: dispatch }),
    writable: false,
    configurable: false
  });
})();)JS";

}  // namespace

std::string shell_page_script(std::string_view ipc_base, std::string_view events_url) {
  // An empty events_url becomes null, which the script tests before it opens an EventSource.
  nlohmann::json config = {{"ipc", ipc_base}, {"events", events_url.empty() ? nlohmann::json(nullptr) : nlohmann::json(events_url)}};
  // Escaping "<" keeps "</script>" in a value from ending the element.
  std::string text = config.dump(-1, ' ', true);
  std::string safe;
  for (char c : text) {
    if (c == '<') safe += "\\u003c";
    else safe += c;
  }
  std::string script(kScript);
  // 13 is the length of "__QV_CONFIG__". The template must keep that placeholder, because
  // replace() throws when find() comes back with npos.
  script.replace(script.find("__QV_CONFIG__"), 13, safe);
  return script;
}

}  // namespace qv::app
