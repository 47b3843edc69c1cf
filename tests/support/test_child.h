// The test binary doubles as a small child program for the process tests:
// started with the first argument "--qv-test-child" it runs the steps given
// by its other arguments before any test is registered, and exits.
//
// Steps, in order: "out:TEXT" and "err:TEXT" write TEXT to standard output
// or error; "echo-args" writes each later argument followed by "\n" and
// ends the steps; "flood:N" writes N bytes to standard output; "sleep:MS";
// "stdin" writes what standard input gives ("" for the null device);
// "cwd" writes the working folder; "env:NAME" writes the variable's value;
// "spawn-sleeper" starts a grandchild with end_with_parent that sleeps 30 s
// and writes its pid; "exit:N" exits with N at once. Without "exit" the code is 0.
// Windows only: "commit:N" commits N bytes of memory and writes "made-N"
// or "refused-N" and a line.
// Linux only: "without-landlock" makes this process's kernel look like one
// without Landlock (its calls fail as where the kernel has it off);
// "sandbox-check:DIR" writes the sandbox check's detail (probe_sandbox in
// DIR) and a line; "contained:DIR:TEXT" runs `sh -c TEXT` contained in the
// working folder DIR and writes what it printed.
#pragma once

#include <string>
#include <vector>

#include "platform/process.h"

namespace qv::test {

// Options that start this binary as a child running `steps`.
platform::SpawnOptions test_child(std::vector<std::string> steps);

}  // namespace qv::test
