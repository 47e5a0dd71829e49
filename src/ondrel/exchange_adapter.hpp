#pragma once
// The node's block exchange over the Bitswap client.

#include "ondrel/components.hpp"
#include "ondrel/config.hpp"

#include "p2p/host/host.hpp"
#include "p2p/ipld/block_store.hpp"
#include "p2p/protocols/bitswap/bitswap.hpp"

#include <memory>

namespace ondrel {

class ExchangeAdapter final : public Exchange {
 public:
  /// Wraps `bitswap`, which must not be null; the adapter shares its ownership.
  explicit ExchangeAdapter(std::shared_ptr<p2p::bitswap::Bitswap> bitswap);

  /// A Bitswap client over `host` and `store`. With a `dht`, blocks no connected peer has are
  /// looked for at the providers the DHT names: at most config.bitswap_max_providers per block,
  /// answers cached for config.bitswap_provider_cache_ttl. `host` must outlive the exchange.
  static std::shared_ptr<ExchangeAdapter> over(p2p::Host& host, std::shared_ptr<p2p::ipld::BlockStore> store,
                                               std::shared_ptr<p2p::kad::Dht> dht, const Config& config);

  /// The block from a fresh session (`peer_hint` asked first); none when the client gave up on
  /// it. Throws p2p::async::TimeoutError when `timeout` passes first.
  Task<std::optional<p2p::Bytes>> get_block(const p2p::Cid& cid, std::optional<p2p::crypto::PeerId> peer_hint,
                                            std::chrono::milliseconds timeout) override;
  /// True: Bitswap sessions fetch batches.
  bool has_batch() const override { return true; }
  /// The blocks of `cids` that arrived, fetched through a fresh session in groups of `batch_size`.
  Task<std::map<p2p::Bytes, p2p::Bytes>> get_blocks_batch(std::vector<p2p::Cid> cids,
                                                           std::optional<p2p::crypto::PeerId> peer_hint,
                                                           std::chrono::milliseconds timeout,
                                                           std::size_t batch_size) override;
  /// A Bitswap session: peers that delivered earlier blocks are asked first for later ones.
  std::shared_ptr<ExchangeSession> new_session() override;
  /// Hands blocks just stored here to local waiters and to peers that asked for them.
  void notify_new_blocks(const std::vector<p2p::Cid>& cids) override;
  /// Runs the client in `group` and returns once it serves; rethrows a failure to start.
  Task<void> start(p2p::async::TaskGroup& group) override;
  /// Cancels the client's run; it has ended once the group has been joined.
  Task<void> stop() override;

  /// The wrapped client.
  p2p::bitswap::Bitswap& bitswap() const noexcept { return *bitswap_; }

 private:
  std::shared_ptr<p2p::bitswap::Bitswap> bitswap_;
  p2p::async::TaskHandle run_;
};

}  // namespace ondrel
