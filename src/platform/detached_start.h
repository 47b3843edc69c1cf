// A program started to outlive this one (the update installer, which
// replaces the running copy): its own session (a process outside our job
// object on Windows), standard streams on the null device, never killed or
// waited for by us.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/error.h"

namespace qv::platform {

// Fails when the program cannot be started at all.
std::expected<void, SysError> start_detached(const std::filesystem::path& program, const std::vector<std::string>& args);

}  // namespace qv::platform
