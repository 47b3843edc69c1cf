// Stand-in for PowerShell reading the Task Scheduler, the twin of
// tests/stand-ins/powershell: only the task probe is understood
// ("-NoProfile" "-NonInteractive" "-Command" and the exact probe script);
// it prints the compact JSON array of the three predecessor tasks. State
// members: "tasks" (name -> {"enabled", "running", "xml"}; an absent name
// is not registered), "probe_delay_ms" (a pause before answering),
// "probe_exit" (exit with it instead of answering),
// "probe_output" (print this instead).
#include "standin_common.h"

namespace {

const char* const kNames[] = {"VelkFileBridge Watchdog", "VelkFileBridge API", "VelkFileBridge Tunnel"};
const char* const kScript =
    "[Console]::OutputEncoding=[Text.UTF8Encoding]::new($false);$ErrorActionPreference='Stop';"
    "$items=@();foreach($name in @('VelkFileBridge Watchdog','VelkFileBridge API','VelkFileBridge "
    "Tunnel')){$t=Get-ScheduledTask -TaskName $name -ErrorAction SilentlyContinue;if($null -eq "
    "$t){$items+=@{name=$name;exists=$false;enabled=$false;running=$false;xml=''}}else{$items+=@{"
    "name=$name;exists=$true;enabled=[bool]$t.Settings.Enabled;running=($t.State.ToString() -eq "
    "'Running');xml=(Export-ScheduledTask -TaskName $name)}}};ConvertTo-Json -InputObject $items "
    "-Depth 8 -Compress";

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const auto args = standin::arguments(argc, argv);
  standin::log_call("powershell", args);
  const nlohmann::json state = standin::load_state();
  if (args != std::vector<std::string>{"-NoProfile", "-NonInteractive", "-Command", kScript}) {
    standin::out("unknown command\n", stderr);
    return 1;
  }
  if (state.contains("probe_delay_ms")) ::Sleep(state["probe_delay_ms"].get<DWORD>());
  if (state.contains("probe_exit")) return state["probe_exit"].get<int>();
  if (state.contains("probe_output")) {
    standin::out(state["probe_output"].get<std::string>());
    return 0;
  }
  nlohmann::json items = nlohmann::json::array();
  const nlohmann::json tasks = state.value("tasks", nlohmann::json::object());
  for (const char* name : kNames) {
    if (!tasks.contains(name)) {
      items.push_back({{"name", name}, {"exists", false}, {"enabled", false}, {"running", false}, {"xml", ""}});
      continue;
    }
    const nlohmann::json& t = tasks[name];
    items.push_back({{"name", name},
                     {"exists", true},
                     {"enabled", t.value("enabled", true)},
                     {"running", t.value("running", false)},
                     {"xml", t.value("xml", "<Task/>")}});
  }
  standin::out(items.dump() + "\r\n");
  return 0;
}
