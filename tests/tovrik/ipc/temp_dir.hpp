#pragma once
// Scratch directories for the IPC tests.

#include "../../support/temp_dir.hpp"

namespace tovrik::ipc::testing {

using test_support::TempDir;

}  // namespace tovrik::ipc::testing
