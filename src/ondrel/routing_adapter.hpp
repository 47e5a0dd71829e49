#pragma once
// The node's routing over a Kademlia DHT, and the DHT as Bitswap's provider router.

#include "ondrel/components.hpp"

#include "p2p/protocols/bitswap/provider_router.hpp"
#include "p2p/protocols/kad/dht.hpp"

#include <memory>

namespace ondrel {

class RoutingAdapter final : public Routing {
 public:
  /// Wraps `dht`, which must not be null; the adapter shares its ownership.
  explicit RoutingAdapter(std::shared_ptr<p2p::kad::Dht> dht);

  /// A DHT over `host` in server mode with random walk, wrapped. `host` must outlive it.
  static std::shared_ptr<RoutingAdapter> over(p2p::Host& host);

  /// Puts the connected DHT servers in the table and refreshes it.
  Task<void> bootstrap() override;
  /// True: the DHT has a routing table to refresh.
  bool can_refresh() const override { return true; }
  /// Looks up our own ID and a random one; every peer that answers enters the table.
  Task<void> refresh_routing_table() override;
  /// Throws p2p::DecodeError when `key` is not a CID text; the DHT's errors propagate.
  Task<std::vector<PeerInfo>> find_providers(const std::string& key, std::size_t count = 20) override;
  /// Throws p2p::DecodeError when `key` is not a CID text; the DHT's errors propagate.
  Task<bool> provide(const std::string& key) override;
  /// The best valid value of `key` here and at the peers nearest to it; none when nobody has one.
  Task<std::optional<p2p::Bytes>> get_value(const p2p::Bytes& key) override;
  /// Stores `value` here and at the peers nearest to `key`; the DHT's errors propagate.
  Task<void> put_value(const p2p::Bytes& key, p2p::Bytes value) override;
  /// The DHT's service loop: refreshes, re-announces and sweeps until cancelled.
  Task<void> run() override;
  /// The wrapped DHT.
  std::shared_ptr<p2p::kad::Dht> dht() const override { return dht_; }

 private:
  std::shared_ptr<p2p::kad::Dht> dht_;
};

/// Bitswap's provider router over a DHT: find_providers through the DHT.
class DhtProviderRouter final : public p2p::bitswap::ProviderRouter {
 public:
  /// `dht` must not be null.
  explicit DhtProviderRouter(std::shared_ptr<p2p::kad::Dht> dht) : dht_(std::move(dht)) {}
  /// Up to `count` providers of `cid` that the DHT knows of; its errors propagate.
  Task<std::vector<p2p::bitswap::PeerInfo>> find_providers(const p2p::Cid& cid, std::size_t count) override;

 private:
  std::shared_ptr<p2p::kad::Dht> dht_;
};

}  // namespace ondrel
