// Stand-in for schtasks changing the predecessor's tasks, the twin of
// tests/stand-ins/schtasks: "/Run" "/TN" name starts a task (refused while
// it is disabled), "/End" "/TN" name ends it, "/Change" "/TN" name
// "/ENABLE" or "/DISABLE" switches it; an unregistered task is refused. The
// tasks live in the state member "tasks", shared with the PowerShell
// stand-in; "run_exits" lists tasks that end right after they start;
// "end_clears_serve" names the task whose end takes its Tailscale
// forwarding ("serve_config") down with it.
#include "standin_common.h"

int wmain(int argc, wchar_t** argv) {
  const auto args = standin::arguments(argc, argv);
  standin::log_call("schtasks", args);
  nlohmann::json state = standin::load_state();
  if (auto code = standin::play_scripted(state, args)) return *code;
  if (args.size() < 3 || args[1] != "/TN") {
    standin::out("ERROR: Invalid syntax.\n", stderr);
    return 1;
  }
  const std::string& verb = args[0];
  const std::string& name = args[2];
  const std::vector<std::string> rest(args.begin() + 3, args.end());
  if (!state.contains("tasks") || !state["tasks"].contains(name)) {
    standin::out("ERROR: The system cannot find the file specified.\n", stderr);
    return 1;
  }
  nlohmann::json& task = state["tasks"][name];
  if (!task.contains("enabled")) task["enabled"] = true;
  if (!task.contains("running")) task["running"] = false;
  bool exits_at_once = false;
  for (const auto& n : state.value("run_exits", std::vector<std::string>{})) exits_at_once |= n == name;
  if (verb == "/Run" && rest.empty()) {
    if (!task["enabled"].get<bool>()) {
      standin::out("ERROR: The task is disabled.\n", stderr);
      return 1;
    }
    task["running"] = !exits_at_once;
  } else if (verb == "/End" && rest.empty()) {
    task["running"] = false;
    if (state.value("end_clears_serve", "") == name) state["serve_config"] = nlohmann::json::object();
  } else if (verb == "/Change" && rest == std::vector<std::string>{"/ENABLE"}) {
    task["enabled"] = true;
  } else if (verb == "/Change" && rest == std::vector<std::string>{"/DISABLE"}) {
    task["enabled"] = false;
  } else {
    standin::out("ERROR: Invalid syntax.\n", stderr);
    return 1;
  }
  standin::save_state(state);
  standin::out("SUCCESS: done.\n");
  return 0;
}
