// Tests of what an ordinary user meets (a folder it may not read, one it
// may not write) where the test runs as root, who meets neither: the test
// runs again in a child, this binary with only that test, as the
// unprivileged user nobody (65534), and its result is the test's.
//
//   TEST(Suite, Name) {
//     if (test::ran_unprivileged({tmp.path()})) return;
//     ... the test as an ordinary user ...
//   }
//
// In the root parent it runs the child, fails the test when the child
// fails or skips, and returns true. Everywhere else it returns false: not
// root (Windows included), or inside that child, once the folders named
// are handed to nobody (their whole trees) and root's ids are dropped for
// good.
#pragma once

#include <filesystem>
#include <vector>

namespace qv::test {

bool ran_unprivileged(const std::vector<std::filesystem::path>& hand_over = {});

}  // namespace qv::test
