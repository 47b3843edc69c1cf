#include "support/golden.h"

#include "support/scoped_env.h"

namespace qv::test {

std::filesystem::path golden_path(const std::string& relative) {
  return std::filesystem::path(QV_TEST_DATA_DIR) / relative;
}

std::string read_golden(const std::string& relative) { return read_all(golden_path(relative)); }

}  // namespace qv::test
