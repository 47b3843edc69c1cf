import type { Bridge } from "../../lib/use-bridge";

// Opens a provider tool's setup page or guide through the desktop program.
export const openTool = (bridge: Bridge, tool: string, label = "正在打开设置说明") =>
  void bridge.run(label, "open_tool_setup", { tool });
