// The Windows command line of an argument vector. CreateProcess takes one
// string, which the child's C runtime splits again; this quoting makes the
// child see exactly the arguments given (pure function, tested everywhere).
#pragma once

#include <string>
#include <vector>

namespace qv::platform {

// One argument quoted for the MSVC runtime's splitting rules: left alone
// when it is non-empty and holds no space, tab, line feed, vertical tab or
// double quote; otherwise wrapped in double quotes, with a backslash run
// doubled where it precedes a quote (embedded or the closing one).
std::string quote_windows_argument(const std::string& arg);

// The program path first, then every argument, joined with single spaces.
std::string windows_command_line(const std::string& program, const std::vector<std::string>& args);

}  // namespace qv::platform
