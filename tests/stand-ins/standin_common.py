"""Shared pieces of the tool stand-ins used by the tunnel tests.

A stand-in reads its behaviour from the JSON state file named by the
environment variable QV_STANDIN_STATE, appends its argument vector as one
JSON line to "<state file>.calls", and may write the state back (a
forwarding rule it created stays for the next call).

A "commands" table in the state can script any command line by its
arguments joined with single spaces:
  {"stdout": text, "stderr": text, "exit": code, "hang": true,
   "flood": bytes of standard output, "sleep_ms": pause before exiting}
"""
import json
import os
import sys
import time


def state_path():
    return os.environ["QV_STANDIN_STATE"]


def load_state():
    try:
        with open(state_path(), encoding="utf-8") as f:
            return json.load(f)
    except FileNotFoundError:
        return {}


def save_state(state):
    tmp = state_path() + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        json.dump(state, f, indent=2)
    os.replace(tmp, state_path())


def log_call(tool, args):
    with open(state_path() + ".calls", "a", encoding="utf-8") as f:
        f.write(json.dumps({"tool": tool, "args": args}) + "\n")


def out(text, stream=sys.stdout):
    stream.write(text)
    stream.flush()


def hang():
    while True:
        time.sleep(3600)


def run_scripted(entry):
    """Plays one scripted command and exits."""
    if "flood" in entry:
        chunk = "x" * 65536
        left = entry["flood"]
        while left > 0:
            n = min(left, len(chunk))
            sys.stdout.write(chunk[:n])
            left -= n
        sys.stdout.flush()
    out(entry.get("stdout", ""))
    out(entry.get("stderr", ""), sys.stderr)
    if entry.get("hang"):
        hang()
    if "sleep_ms" in entry:
        time.sleep(entry["sleep_ms"] / 1000)
    sys.exit(entry.get("exit", 0))


def scripted(state, args):
    return state.get("commands", {}).get(" ".join(args))
