// A check shared by the display self-test's tests: lines of a run's output
// in a given order.
#pragma once

#include <string>
#include <vector>

namespace vx::test {

// Each text of `soll` appears in `aus` after the one before it.
void in_folge(const std::string& aus, const std::vector<std::string>& soll);

}  // namespace vx::test
