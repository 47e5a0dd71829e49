// Many clients at once, each with many requests in flight on its own connection: every request
// is answered, on its own connection, in the order sent - also while other clients send bytes
// that are no request at all. No timing is asserted (see bench/daemon).

#include "fake_service.hpp"
#include "log_capture.hpp"
#include "raw_client.hpp"
#include "server_thread.hpp"
#include "../ipc/temp_dir.hpp"

#include "tovrik/ipc/frame.hpp"
#include "tovrik/ipc/messages.hpp"
#include "tovrik/ipc/msgpack.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <latch>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tovrik {
namespace {

constexpr int kClients = 200;
constexpr int kRequestsPerClient = 100;

struct LoadCounts {
  std::atomic<int> answered{0};
  std::atomic<int> misordered{0};
  std::atomic<int> failed{0};
};

// One well-behaved client: opens its connection, waits at `start` until everyone is ready, sends
// all its requests in one write and then reads every answer, checking the order.
void run_client(const std::string& path, int c, std::latch& start, LoadCounts& counts) {
  static const char* const actions[] = {"health", "get_download_dir", "discover_peers", "get_identity"};
  std::optional<testing::RawClient> connection;
  try {
    connection.emplace(path);
  } catch (const std::exception&) {
  }
  start.arrive_and_wait();  // every connection is open before anyone sends
  if (!connection) {
    ++counts.failed;
    return;
  }
  testing::RawClient& client = *connection;
  try {
    // All requests go out before any answer is read: the daemon must keep them in order.
    ipc::Bytes batch;
    for (int r = 0; r < kRequestsPerClient; ++r) {
      auto frame = ipc::length_prefix_pack(
          ipc::make_request(actions[r % 4], {}, std::to_string(c) + "/" + std::to_string(r)));
      batch.insert(batch.end(), frame.begin(), frame.end());
    }
    if (!client.send(batch)) {
      ++counts.failed;
      return;
    }
    for (int r = 0; r < kRequestsPerClient; ++r) {
      auto response = client.read_response();
      if (!response || !response->get("ok")->as_bool()) {
        ++counts.failed;
        return;
      }
      if (response->get("id")->as_string() != std::to_string(c) + "/" + std::to_string(r)) ++counts.misordered;
      ++counts.answered;
    }
  } catch (const std::exception&) {
    ++counts.failed;
  }
}

class DaemonServerLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    service.peers.push_back({"12D3KooWPeer", {"/ip4/10.0.0.2/tcp/4001"}, "laptop", true});
  }

  // Runs kClients well-behaved clients plus `extra` threads, all released at once.
  void run_load(const std::vector<std::function<void()>>& extra) {
    std::latch start(kClients + static_cast<std::ptrdiff_t>(extra.size()));
    std::vector<std::thread> threads;
    for (int c = 0; c < kClients; ++c) threads.emplace_back([&, c] { run_client(path, c, start, counts); });
    for (const auto& fn : extra) {
      threads.emplace_back([&start, fn] {
        start.arrive_and_wait();
        fn();
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(counts.failed.load(), 0);
    EXPECT_EQ(counts.misordered.load(), 0);
    EXPECT_EQ(counts.answered.load(), kClients * kRequestsPerClient);
  }

  ipc::testing::TempDir dir;
  std::string path = dir.file("load.sock");
  fakes::FakeService service;
  testing::LogCapture log;  // the server logs a line per connection
  LoadCounts counts;
};

TEST_F(DaemonServerLoad, EveryRequestOfManyClientsIsAnsweredInOrder) {
  testing::ServerThread server(service, path);
  run_load({});
  server.stop();
  EXPECT_EQ(server.server().client_count(), 0u);
}

TEST_F(DaemonServerLoad, BadInputAmidTheLoadEndsOnlyItsOwnConnection) {
  struct Abuse {
    const char* name;
    ipc::Bytes bytes;
  };
  const Abuse abuses[] = {
      {"4 GiB length header", {0xff, 0xff, 0xff, 0xff, 0x00, 0x01}},
      {"10 MB of garbage", ipc::Bytes(10 * 1024 * 1024, 0xc1)},
      {"payload that is not a map", ipc::length_prefix_pack(ipc::pack(ipc::Value(ipc::Array{1, 2, 3})))},
  };
  constexpr int kRounds = 5;  // each kind several times while the well-behaved clients run
  std::atomic<int> hung_up{0};
  std::vector<std::function<void()>> abusers;
  for (const Abuse& abuse : abuses) {
    abusers.push_back([&] {
      for (int round = 0; round < kRounds; ++round) {
        try {
          testing::RawClient abuser(path);
          (void)abuser.send(abuse.bytes);  // the daemon may hang up before it has read everything
          if (abuser.ended_without_answer()) ++hung_up;
          else ADD_FAILURE() << abuse.name << ": answered or left open";
        } catch (const std::exception& e) {
          ADD_FAILURE() << abuse.name << ": " << e.what();
        }
      }
    });
  }

  testing::ServerThread server(service, path);
  run_load(abusers);
  EXPECT_EQ(hung_up.load(), kRounds * static_cast<int>(std::size(abuses)));
  EXPECT_TRUE(server.server().is_running());

  // The server still takes new clients afterwards.
  testing::RawClient late(path);
  ASSERT_TRUE(late.send_request("late", "health"));
  auto response = late.read_response();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->get("id")->as_string(), "late");
  server.stop();
}

}  // namespace
}  // namespace tovrik
