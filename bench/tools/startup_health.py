"""Times the desktop program from its start to the first 200 on health.

Each run gets a fresh data home (connection on, one agent token), starts
the program with --profile dev --autostart, and polls the health endpoint
on a fresh connection until it answers 200; then the program is ended.
Run by bench/startup inside a network namespace of its own.
"""
import hashlib
import json
import os
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

PORT = 18795
SECRET = "vlk_" + "benchStartupToken0123456789abcdefghijklmnop"
REQUEST = ("GET /agent/v1/health HTTP/1.1\r\nHost: 127.0.0.1:" + str(PORT) + "\r\nAuthorization: Bearer " + SECRET +
           "\r\nConnection: close\r\n\r\n").encode()


def prepare_home(root):
    data = os.path.join(root, "dev-home")
    os.makedirs(data)
    state = {
        "agent_token_ref": None, "capabilities": [], "close_to_tray": True, "desired_enabled": True,
        "device_name": "Bench PC", "exec_enabled": False, "language": "en", "legacy_api_enabled": False,
        "permission_mode": "request_approval",
        "provider": {"hostname": "", "https_port": 443, "kind": "tailscale_serve", "tunnel_id": ""},
        "remote_approval_enabled": False, "remote_approval_mode": "remote_preferred", "schema_version": 1,
        "start_minimized": False, "update_notifications_enabled": False,
    }
    with open(os.path.join(data, "desktop-state.json"), "w") as f:
        json.dump(state, f)
    secret = SECRET
    tokens = {"version": 1, "tokens": [{
        "id": "tok_bench", "note": "bench", "token_hash": hashlib.sha256(secret.encode()).hexdigest(),
        "token_hint": "vlk_benc…mnop", "enabled": True,
        "scopes": {"search": True, "read": True, "write": False, "exec": False},
        "created_at": "2026-01-01T00:00:00+00:00"}]}
    with open(os.path.join(data, "agent-tokens.json"), "w") as f:
        json.dump(tokens, f)
    return data


def health_ok():
    try:
        with socket.create_connection(("127.0.0.1", PORT), timeout=1) as s:
            s.sendall(REQUEST)
            head = s.recv(64)
            return head.startswith(b"HTTP/1.1 200")
    except OSError:
        return False


def one_run(program):
    with tempfile.TemporaryDirectory(prefix="qv-startup-") as root:
        data = prepare_home(root)
        env = dict(os.environ, HOME=root, XDG_CONFIG_HOME=os.path.join(root, "config"),
                   XDG_DATA_HOME=os.path.join(root, "data"), XDG_CACHE_HOME=os.path.join(root, "cache"),
                   VELK_CONNECTOR_DEV_HOME=data, LANGUAGE="en")
        start = time.monotonic()
        err = open(os.path.join(root, "stderr.txt"), "w+")
        child = subprocess.Popen([program, "--profile", "dev", "--autostart"], env=env,
                                 stdout=subprocess.DEVNULL, stderr=err)
        try:
            while not health_ok():
                if child.poll() is not None:
                    err.seek(0)
                    raise SystemExit(f"the program ended with {child.returncode} before answering:\n{err.read()}")
                if time.monotonic() - start > 30:
                    raise SystemExit("no 200 on health within 30 s")
                time.sleep(0.001)
            return (time.monotonic() - start) * 1000
        finally:
            child.send_signal(signal.SIGTERM)
            try:
                child.wait(timeout=25)
            except subprocess.TimeoutExpired:
                child.kill()
                child.wait()


def machine_load():
    # Start-up times on a busy machine are noise: the load goes beside them.
    with open("/proc/loadavg") as f:
        one, five, fifteen = f.read().split()[:3]
    return f"{one} {five} {fifteen} (1/5/15 min) on {os.cpu_count()} cores"


def main():
    program, runs = sys.argv[1], int(sys.argv[2])
    load_before = machine_load()
    times = []
    for i in range(runs):
        t = one_run(program)
        times.append(t)
        print(f"run {i + 1}: {t:.1f} ms to the first 200 on health")
    print(f"median: {statistics.median(times):.1f} ms (goal: at most 100 ms)")
    print(f"machine load before: {load_before}; after: {machine_load()}")


main()
