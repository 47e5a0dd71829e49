#pragma once
// What the content node needs from its routing and its block exchange. Any implementation can be
// handed to a node in place of the defaults (the DHT and Bitswap adapters).

#include "p2p/async/task_group.hpp"
#include "p2p/crypto/peer_id.hpp"
#include "p2p/multiformats/cid.hpp"
#include "p2p/multiformats/multiaddr.hpp"

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace p2p::kad {
class Dht;
}

namespace ondrel {

using p2p::async::Task;

/// A peer and the addresses it can be reached at.
struct PeerInfo {
  p2p::crypto::PeerId id;
  std::vector<p2p::Multiaddr> addrs;
};

/// Content routing: who provides what, and small values under keys.
class Routing {
 public:
  virtual ~Routing() = default;
  /// Joins the network through the peers already connected or known.
  virtual Task<void> bootstrap() = 0;
  /// Whether refresh_routing_table() does anything.
  virtual bool can_refresh() const { return false; }
  /// Refreshes the routing table when the routing has one; otherwise does nothing.
  virtual Task<void> refresh_routing_table() { co_return; }
  /// Up to `count` providers of `key` (a CID text).
  virtual Task<std::vector<PeerInfo>> find_providers(const std::string& key, std::size_t count = 20) = 0;
  /// Announces that this node provides `key` (a CID text); false when nobody took the record.
  virtual Task<bool> provide(const std::string& key) = 0;
  /// The best value stored under `key`, or none.
  virtual Task<std::optional<p2p::Bytes>> get_value(const p2p::Bytes& key) = 0;
  /// Stores `value` under `key` here and on the network.
  virtual Task<void> put_value(const p2p::Bytes& key, p2p::Bytes value) = 0;
  /// Runs the routing's service loop until cancelled; returns at once when it has none.
  virtual Task<void> run() { co_return; }
  /// The DHT behind this routing, if any (then Bitswap may find providers through it).
  virtual std::shared_ptr<p2p::kad::Dht> dht() const { return nullptr; }
  /// Whether a DHT stands behind this routing.
  bool has_dht() const { return dht() != nullptr; }
};

/// A session-scoped block getter.
class ExchangeSession {
 public:
  virtual ~ExchangeSession() = default;
  /// The block, or none when it did not arrive within `timeout`.
  virtual Task<std::optional<p2p::Bytes>> get_block(const p2p::Cid& cid, std::optional<p2p::crypto::PeerId> peer_hint,
                                                    std::chrono::milliseconds timeout) = 0;
  /// Whether get_blocks_batch is supported.
  virtual bool has_batch() const { return false; }
  /// CID bytes to block bytes for the blocks of `cids` that arrived, fetched in groups of
  /// `batch_size`, each block within `timeout`. Without batch support it throws
  /// std::logic_error "Session does not support get_blocks_batch".
  virtual Task<std::map<p2p::Bytes, p2p::Bytes>> get_blocks_batch(std::vector<p2p::Cid> cids,
                                                                   std::optional<p2p::crypto::PeerId> peer_hint,
                                                                   std::chrono::milliseconds timeout,
                                                                   std::size_t batch_size);
};

/// Block exchange with other peers.
class Exchange : public ExchangeSession {
 public:
  /// A fresh session (the exchange itself serves when it has no sessions).
  virtual std::shared_ptr<ExchangeSession> new_session() = 0;
  /// Tells waiting peers about blocks that just entered the store.
  virtual void notify_new_blocks(const std::vector<p2p::Cid>& cids) {}
  /// Starts serving and fetching; returns once it serves. Background work goes into `group`,
  /// which outlives the exchange's running.
  virtual Task<void> start(p2p::async::TaskGroup& group) = 0;
  /// Stops serving and fetching; the background work ends with the group.
  virtual Task<void> stop() = 0;
};

}  // namespace ondrel
