#include "p2p/network/connection_trimmer.hpp"

#include <gtest/gtest.h>

namespace p2p {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

// A connection with only what the trimmer looks at.
class FakeConnection final : public Connection {
 public:
  FakeConnection(std::string name, Clock::time_point opened, std::size_t streams)
      : name_(std::move(name)), opened_(opened), streams_(streams) {}
  const std::string& name() const { return name_; }
  const crypto::PeerId& remote_peer() const noexcept override { return peer_; }
  const crypto::PublicKey& remote_public_key() const noexcept override { std::abort(); }
  const Multiaddr& local_addr() const noexcept override { return addr_; }
  const Multiaddr& remote_addr() const noexcept override { return addr_; }
  Direction direction() const noexcept override { return Direction::inbound; }
  const std::string& transport() const noexcept override { return name_; }
  const std::string& security() const noexcept override { return name_; }
  const std::string& muxer() const noexcept override { return name_; }
  Clock::time_point opened_at() const noexcept override { return opened_; }
  bool is_closed() const noexcept override { return false; }
  std::size_t stream_count() const noexcept override { return streams_; }
  async::Task<StreamPtr> new_stream(std::vector<std::string>) override { throw std::logic_error("not here"); }
  void close() noexcept override {}

 private:
  std::string name_;
  Clock::time_point opened_;
  std::size_t streams_;
  crypto::PeerId peer_;
  Multiaddr addr_;
};

struct Planned {
  const char* name;
  int age_seconds;
  std::size_t streams;
};

struct Case {
  const char* title;
  std::vector<Planned> connections;
  ConnectionManagerConfig config;
  std::vector<std::string> trimmed;  // in the order chosen
};

ConnectionManagerConfig cm(std::size_t low, std::size_t high, int grace_seconds) {
  ConnectionManagerConfig c;
  c.low_water = low;
  c.high_water = high;
  c.grace_period = std::chrono::seconds(grace_seconds);
  return c;
}

TEST(ConnectionTrimmer, ChoosesTheLeastUsefulConnectionsOutsideTheGracePeriod) {
  const std::vector<Case> cases = {
      {"at high water nothing goes", {{"a", 100, 0}, {"b", 100, 0}}, cm(1, 2, 0), {}},
      {"above high water down to low water, fewest streams first",
       {{"busy", 100, 5}, {"idle", 100, 0}, {"some", 100, 1}},
       cm(1, 2, 0),
       {"idle", "some"}},
      {"equal streams: the oldest first",
       {{"new", 30, 0}, {"old", 300, 0}, {"mid", 100, 0}},
       cm(1, 2, 0),
       {"old", "mid"}},
      {"young connections are spared even if that leaves more than low water",
       {{"young1", 1, 0}, {"young2", 2, 0}, {"old", 100, 3}},
       cm(0, 2, 10),
       {"old"}},
      {"all young: nothing goes", {{"x", 1, 0}, {"y", 1, 0}, {"z", 1, 0}}, cm(0, 1, 10), {}},
      {"low water zero trims everything old", {{"p", 50, 2}, {"q", 60, 1}}, cm(0, 1, 0), {"q", "p"}},
  };
  auto now = Clock::now();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    std::vector<ConnectionPtr> open;
    for (const auto& s : c.connections)
      open.push_back(std::make_shared<FakeConnection>(s.name, now - std::chrono::seconds(s.age_seconds), s.streams));
    std::vector<std::string> chosen;
    for (const auto& victim : connections_to_trim(open, c.config, now))
      chosen.push_back(static_cast<const FakeConnection&>(*victim).name());
    EXPECT_EQ(chosen, c.trimmed);
  }
}

}  // namespace
}  // namespace p2p
