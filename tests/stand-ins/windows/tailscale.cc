// Stand-in for the tailscale command-line tool, the twin of
// tests/stand-ins/tailscale. State members: "status" (the node status
// printed for "status --json"), "serve_config" (the forwarding
// configuration printed for "serve status --json" and "funnel status
// --json"; {} when absent). "serve"/"funnel" "--bg" "--https=P" L adds the
// rule for port P forwarding to http://127.0.0.1:L under the node's first
// certificate domain (Funnel also allows it in AllowFunnel); "--https=P"
// "off" removes the port's rule.
#include "standin_common.h"

namespace {

using nlohmann::json;

std::string host(const json& state) {
  const json status = state.value("status", json::object());
  if (status.contains("CertDomains") && status["CertDomains"].is_array() && !status["CertDomains"].empty())
    return status["CertDomains"][0].get<std::string>();
  return "node.example.ts.net";
}

std::string https_port(const std::vector<std::string>& args) {
  for (const auto& a : args)
    if (a.starts_with("--https=")) return a.substr(8);
  return "443";
}

bool forwarding(const std::string& verb) { return verb == "serve" || verb == "funnel"; }

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const auto args = standin::arguments(argc, argv);
  standin::log_call("tailscale", args);
  json state = standin::load_state();
  if (auto code = standin::play_scripted(state, args)) return *code;
  if (args == std::vector<std::string>{"status", "--json"}) {
    standin::out(state.value("status", json::object()).dump(2) + "\n");
    return 0;
  }
  if (args.size() == 3 && forwarding(args[0]) && args[1] == "status" && args[2] == "--json") {
    standin::out(state.value("serve_config", json::object()).dump(2) + "\n");
    return 0;
  }
  if (args.size() == 4 && forwarding(args[0]) && args[1] == "--bg") {
    const std::string port = https_port(args);
    const std::string key = host(state) + ":" + port;
    json& cfg = state["serve_config"];
    if (!cfg.is_object()) cfg = json::object();
    cfg["TCP"][port] = {{"HTTPS", true}};
    cfg["Web"][key] = {{"Handlers", {{"/", {{"Proxy", "http://127.0.0.1:" + args[3]}}}}}};
    if (args[0] == "funnel") cfg["AllowFunnel"][key] = true;
    standin::save_state(state);
    standin::out("Available on the internet:\n\nhttps://" + key + "/\n");
    return 0;
  }
  if (args.size() == 3 && forwarding(args[0]) && args[2] == "off") {
    const std::string port = https_port(args);
    const std::string key = host(state) + ":" + port;
    json& cfg = state["serve_config"];
    if (!cfg.is_object()) cfg = json::object();
    for (const auto& [member, k] : {std::pair<const char*, std::string>{"TCP", port}, {"Web", key}, {"AllowFunnel", key}})
      if (cfg.contains(member)) cfg[member].erase(k);
    standin::save_state(state);
    return 0;
  }
  std::string line;
  for (const auto& a : args) line += (line.empty() ? "" : " ") + a;
  standin::out("unknown command: " + line + "\n", stderr);
  return 1;
}
