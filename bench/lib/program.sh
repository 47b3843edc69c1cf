# Shared by the load benchmarks: builds the desktop program, gives it a
# private home with one agent token allowed to read and write one folder
# (the root "files"), and starts it as a user's session starts it
# (the user profile, `--autostart`: tray only, no window) under a private X
# server and D-Bus session; with QV_WINDOW=1 it is started as the user
# starts it by hand, its window open (the page in its webview).
#
#   source bench/lib/program.sh
#   qv_build                    # cmake + ninja quorvane (unless QV_PROGRAM is set)
#   qv_start WORK FILES PORT    # sets QV_PID, QV_TOKEN, QV_BASE; waits for health
#   qv_stop                     # ends the program and its X server
#   qv_rss_kib                  # the program's current resident size
#   qv_memory_split             # that size as the program's own memory and mapped files
#   qv_cpu_secs PID             # CPU seconds used so far by PID and its children

qv_free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

qv_build() {
  # QV_PROGRAM set: that binary (say, an earlier build kept for a
  # before/after run) is measured as it is.
  if [ -n "${QV_PROGRAM:-}" ]; then return 0; fi
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  ninja -C build -j6 -l 20 quorvane >/dev/null
  QV_PROGRAM="$(pwd)/build/src/quorvane"
  [ -x "$QV_PROGRAM" ] || QV_PROGRAM="$(find "$(pwd)/build" -maxdepth 3 -name quorvane -type f -perm -u+x | head -1)"
  [ -x "$QV_PROGRAM" ] || { echo "quorvane was not built" >&2; return 1; }
}

QV_PID=""
QV_XVFB_PID=""

qv_start() {
  local work="$1" files="$2" port="$3"
  local home="$work/home" data="$work/home/.velk-bridge"
  mkdir -p "$data" "$home/config" "$home/data" "$home/cache" "$work/run"
  chmod 700 "$work/run"
  chmod 700 "$data"
  QV_TOKEN="vlk_bench$(head -c 24 /dev/urandom | od -An -tx1 | tr -d ' \n')"
  local hash
  hash=$(printf '%s' "$QV_TOKEN" | sha256sum | cut -d' ' -f1)
  cat > "$data/agent-tokens.json" <<JSON
{"version": 1, "tokens": [{"id": "tok_bench", "velk_name": null, "note": "bench",
  "token_hash": "$hash", "token_hint": "vlk_benc…", "enabled": true,
  "scopes": {"search": true, "read": true, "write": true, "exec": false},
  "created_at": "2026-01-01T00:00:00+00:00"}]}
JSON
  python3 - "$data/file-access.json" "$files" <<'PY'
import json, sys
json.dump({"version": 1, "policy": {"mode": "folders", "roots": {"files": sys.argv[2]},
           "search": "folders", "read": "folders", "write": "folders"}}, open(sys.argv[1], "w"))
PY
  cat > "$data/desktop-state.json" <<JSON
{"agent_token_ref": null, "capabilities": [], "close_to_tray": true, "desired_enabled": true,
 "device_name": "Bench PC", "exec_enabled": false, "language": "en", "legacy_api_enabled": false,
 "permission_mode": "request_approval",
 "provider": {"hostname": "", "https_port": 443, "kind": "tailscale_serve", "tunnel_id": ""},
 "remote_approval_enabled": false, "remote_approval_mode": "remote_preferred", "schema_version": 1,
 "start_minimized": $([ "${QV_WINDOW:-}" = 1 ] && echo false || echo true), "update_notifications_enabled": false}
JSON
  printf '{"port": %s, "read_only": false, "roots": {"files": "%s"}}\n' "$port" "$files" > "$data/config.json"
  chmod 600 "$data"/*.json

  # A private X server, for the window should one be built (the tray alone
  # opens no display).
  local display_file="$work/display"
  Xvfb -displayfd 3 -nolisten tcp -screen 0 800x600x24 3>"$display_file" >/dev/null 2>&1 &
  QV_XVFB_PID=$!
  for _ in $(seq 1 100); do [ -s "$display_file" ] && break; sleep 0.05; done
  local display=":$(tr -d '\n' < "$display_file")"

  local start_args=(--autostart)
  [ "${QV_WINDOW:-}" = 1 ] && start_args=()
  env HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" \
    XDG_RUNTIME_DIR="$work/run" LANGUAGE=en DISPLAY="$display" \
    dbus-run-session -- "$QV_PROGRAM" "${start_args[@]}" > "$work/program.log" 2>&1 &
  local launcher=$!
  QV_BASE="http://127.0.0.1:$port"
  local i
  for i in $(seq 1 300); do
    curl -fs -o /dev/null -H "Authorization: Bearer $QV_TOKEN" "$QV_BASE/agent/v1/health" && break
    kill -0 "$launcher" 2>/dev/null || { echo "the program ended:" >&2; cat "$work/program.log" >&2; return 1; }
    sleep 0.05
  done
  # The program itself (dbus-run-session is its parent).
  QV_PID=$(pgrep -P "$launcher" -f "^$QV_PROGRAM" || true)
  QV_LAUNCHER_PID=$launcher
  curl -fs -o /dev/null -H "Authorization: Bearer $QV_TOKEN" "$QV_BASE/agent/v1/health" ||
    { echo "the program did not answer on $QV_BASE:" >&2; cat "$work/program.log" >&2; return 1; }
}

qv_stop() {
  [ -n "$QV_PID" ] && kill "$QV_PID" 2>/dev/null || true
  [ -n "${QV_LAUNCHER_PID:-}" ] && wait "$QV_LAUNCHER_PID" 2>/dev/null || true
  [ -n "$QV_XVFB_PID" ] && kill "$QV_XVFB_PID" 2>/dev/null || true
  QV_PID=""
  QV_XVFB_PID=""
}

qv_rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$QV_PID/status"; }
qv_hwm_kib() { awk '/^VmHWM:/ {print $2}' "/proc/$QV_PID/status"; }
# Resident memory split: the process's own (anonymous) pages, which grow
# with what it holds, and pages of mapped files (its libraries; with the
# window open, WebKit's and GTK's code and data files), shared with every
# other process that maps them.
qv_memory_split() {
  awk '/^RssAnon:/ {a = $2} /^RssFile:/ {f = $2} /^RssShmem:/ {s = $2}
       END {printf "own %d MiB, mapped files %d MiB, shared memory %d MiB", a / 1024, f / 1024, s / 1024}' \
    "/proc/$QV_PID/status"
}
# CPU seconds (user + system) a process and its live children have used so
# far (nginx's work is done by its worker processes).
qv_cpu_secs() {
  local pids="$1 $(pgrep -P "$1" | tr '\n' ' ')" total=0 p
  for p in $pids; do
    total=$((total + $(awk '{print $14 + $15}' "/proc/$p/stat")))
  done
  awk -v t="$total" -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%.3f", t / hz }'
}
