#pragma once
// A socket file with nobody behind it, as a daemon that crashed leaves.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace tovrik::ipc::testing {

/// Binds a Unix socket at `path` without listening, then closes it: the file stays behind.
/// A failed bind is a fatal test failure (check with ASSERT_NO_FATAL_FAILURE where it matters).
inline void leave_stale_socket(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ::close(fd);
}

}  // namespace tovrik::ipc::testing
