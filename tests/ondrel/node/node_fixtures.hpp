#pragma once
// Helpers of the node tests: configurations, hand-played routing and exchange, log capture.

#include "../../interop/seeded_bytes.hpp"
#include "../temp_dir.hpp"

#include "ondrel/peer.hpp"

#include "p2p/async/deadline.hpp"
#include "p2p/async/run.hpp"
#include "p2p/log/log.hpp"
#include "p2p/ipld/memory_block_store.hpp"
#include "p2p/multiformats/multicodec.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ondrel::testing {

using namespace std::chrono_literals;
using p2p::async::Task;

/// A memory-store node that does not join any network.
inline Config memory_config(bool offline = true) {
  Config c;
  c.blockstore_type = BlockStoreType::MEMORY;
  c.offline = offline;
  return c;
}

/// Listening on loopback only, on a free port.
inline PeerComponents loopback(PeerComponents c = {}) {
  c.listen_addrs = {"/ip4/127.0.0.1/tcp/0"};
  return c;
}

/// The node's loopback TCP address with its peer ID, as a provider address.
inline std::string provider_addr(const Peer& peer) {
  for (const auto& a : peer.host()->addrs())
    if (a.to_string().starts_with("/ip4/127.0.0.1/tcp/")) return a.to_string() + "/p2p/" + peer.host()->id().to_base58();
  ADD_FAILURE() << "the node has no loopback address";
  return {};
}

/// Pseudo-random bytes.
inline Bytes pattern(std::size_t size, std::uint32_t seed = 7) { return tovrik::testing::xorshift_low_bytes(size, seed); }

inline Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

/// Puts `data` into `store` as a block of `codec` and gives its CID.
inline p2p::Cid put_block(p2p::ipld::BlockStore& store, std::uint64_t codec, const Bytes& data) {
  auto cid = p2p::Cid::of(codec, data);
  store.put(cid, data);
  return cid;
}

/// Collects every log line (message alone) at DEBUG and above while it lives.
class LogCapture {
 public:
  LogCapture() {
    p2p::log::reset();
    p2p::log::set_level(p2p::log::Level::debug);
    p2p::log::set_formatter([](const p2p::log::Record& r) {
      return std::string(p2p::log::level_name(r.level)) + " " + std::string(r.message);
    });
    p2p::log::set_sink([this](std::string_view line) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
    });
  }
  ~LogCapture() { p2p::log::reset(); }

  /// Lines that contain `text`.
  std::size_t count(std::string_view text) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(lines_.begin(), lines_.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; }));
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

/// A routing without a DHT that records what it is asked to provide.
class FakeRouting final : public Routing {
 public:
  Task<void> bootstrap() override { co_return; }
  Task<std::vector<PeerInfo>> find_providers(const std::string&, std::size_t) override { co_return std::vector<PeerInfo>{}; }
  Task<bool> provide(const std::string& key) override {
    provided.push_back(key);
    if (fail_provide) throw std::runtime_error("no peers to take the record");
    co_return true;
  }
  Task<std::optional<Bytes>> get_value(const Bytes&) override { co_return std::nullopt; }
  Task<void> put_value(const Bytes&, Bytes) override { co_return; }

  std::vector<std::string> provided;
  bool fail_provide = false;
};

/// An exchange that serves blocks from a map of its own and records every request.
class FakeExchange final : public Exchange {
 public:
  struct Request {
    p2p::Cid cid;
    std::optional<p2p::crypto::PeerId> hint;
  };

  /// The blocks it can hand out; fetched blocks also go into `store` when one is set.
  std::map<p2p::Cid, Bytes> blocks;
  std::shared_ptr<p2p::ipld::BlockStore> store;
  /// When set, a request for a block it lacks waits this long before giving none.
  std::chrono::milliseconds miss_delay{0};

  std::vector<Request> requests;
  std::vector<std::size_t> batches;  // the size of every batch asked for
  std::vector<std::optional<p2p::crypto::PeerId>> batch_hints;
  int starts = 0;
  int stops = 0;
  /// When set, start() fails with this text.
  std::optional<std::string> start_failure;

  Task<std::optional<Bytes>> get_block(const p2p::Cid& cid, std::optional<p2p::crypto::PeerId> hint,
                                       std::chrono::milliseconds) override {
    requests.push_back({cid, hint});
    auto it = blocks.find(cid);
    if (it == blocks.end()) {
      if (miss_delay.count() > 0) co_await p2p::async::sleep_for(miss_delay);
      co_return std::nullopt;
    }
    if (store) store->put(cid, it->second);
    co_return it->second;
  }
  bool has_batch() const override { return true; }
  Task<std::map<Bytes, Bytes>> get_blocks_batch(std::vector<p2p::Cid> cids, std::optional<p2p::crypto::PeerId> hint,
                                                std::chrono::milliseconds, std::size_t) override {
    batches.push_back(cids.size());
    batch_hints.push_back(hint);
    std::map<Bytes, Bytes> out;
    for (const auto& cid : cids) {
      auto it = blocks.find(cid);
      if (it == blocks.end()) continue;
      if (store) store->put(cid, it->second);
      out[cid.bytes()] = it->second;
    }
    co_return out;
  }
  std::shared_ptr<ExchangeSession> new_session() override { return nullptr; }
  Task<void> start(p2p::async::TaskGroup&) override {
    ++starts;
    if (start_failure) throw std::runtime_error(*start_failure);
    co_return;
  }
  Task<void> stop() override {
    ++stops;
    co_return;
  }
};

}  // namespace ondrel::testing
