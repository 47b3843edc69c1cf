// Golden files of tests/data.
#pragma once

#include <filesystem>
#include <string>

namespace qv::test {

// tests/data/<relative>.
std::filesystem::path golden_path(const std::string& relative);
std::string read_golden(const std::string& relative);

}  // namespace qv::test
