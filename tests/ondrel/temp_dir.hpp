#pragma once
// Scratch directories for the node, command-line and interop tests of ondrel.

#include "../support/temp_dir.hpp"

namespace ondrel::testing {

using test_support::TempDir;

}  // namespace ondrel::testing
