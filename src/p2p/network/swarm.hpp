#pragma once
// The swarm: listeners, dialing, the table of open connections, and the tasks that serve them.

#include "p2p/async/task_group.hpp"
#include "p2p/host/host.hpp"
#include "p2p/network/dnsaddr.hpp"
#include "p2p/network/muxed_connection.hpp"
#include "p2p/network/network_context.hpp"
#include "p2p/network/upgrader.hpp"
#include "p2p/transport/transport_set.hpp"

#include <memory>
#include <unordered_map>
#include <vector>

namespace p2p {

struct SwarmConfig {
  crypto::KeyPair identity = crypto::KeyPair::generate_ed25519();
  ResourceLimits limits;
  ConnectionManagerConfig connection_manager;
  /// Bound of a whole dial: every address tried, each connect and handshake included.
  std::chrono::milliseconds dial_timeout{10000};
  /// Bound of each connection's upgrade and each stream's protocol negotiation.
  std::chrono::milliseconds handshake_timeout{10000};
  /// How /dnsaddr names are looked up.
  TxtLookup txt_lookup = system_txt_lookup;
};

/// Everything runs on one event loop. Tasks (accept loops, handshakes, dials, connections and
/// stream handlers) are children of the swarm's task group: shutdown() ends them all. Between
/// start() and shutdown() the swarm serves; dialing outside that window fails with DialError.
class Swarm {
 public:
  Swarm(async::Executor ex, SwarmConfig config, std::shared_ptr<Peerstore> peerstore, TransportSet transports);
  /// The swarm must have been shut down (or never started) by now.
  ~Swarm();
  Swarm(const Swarm&) = delete;
  Swarm& operator=(const Swarm&) = delete;

  const crypto::PeerId& local_peer() const noexcept { return local_peer_; }
  const crypto::KeyPair& identity() const noexcept { return config_.identity; }
  const SwarmConfig& config() const noexcept { return config_; }
  async::Executor executor() const { return executor_; }
  Peerstore& peerstore() noexcept { return *peerstore_; }
  ProtocolRouter& router() noexcept { return context_->router; }
  const ProtocolRouter& router() const noexcept { return context_->router; }
  NetworkEvents& events() noexcept { return context_->events; }

  /// Lets dials and listeners start. Called once, before anything else runs.
  void start();
  /// Starts a listener on each address some transport can listen on, with an accept loop each.
  /// An address no transport handles, or one that cannot be bound, is skipped with a warning.
  /// Returns how many addresses are now listened on.
  async::Task<std::size_t> listen(const std::vector<Multiaddr>& addrs);
  /// The bound listen addresses (real ports; unspecified hosts stay unspecified).
  std::vector<Multiaddr> listen_addrs() const;

  /// An open connection to `peer`, dialing when there is none: at `addrs` (which go to the
  /// peerstore) and the peerstore's addresses, one after the other, the whole within the dial
  /// timeout. Concurrent calls for one peer share one dial. Throws DialError naming every
  /// address and why it failed; ResourceLimitExceeded when max_connections is reached.
  async::Task<ConnectionPtr> dial(const crypto::PeerId& peer, std::vector<Multiaddr> addrs);
  /// Closes every connection to `peer`.
  void close_peer(const crypto::PeerId& peer);

  std::vector<ConnectionPtr> connections(const crypto::PeerId& peer) const;
  std::vector<ConnectionPtr> connections() const;
  std::vector<crypto::PeerId> connected_peers() const;
  std::size_t connection_count() const noexcept;
  /// Inbound connections still in their handshake.
  std::size_t inbound_pending() const noexcept { return inbound_pending_; }
  /// Dials under way.
  std::size_t dials_pending() const noexcept { return dials_.size(); }
  /// Tasks still running in the swarm's group.
  std::size_t task_count() const noexcept { return group_.size(); }

  /// Runs `task` as a child of the swarm's group. A failure is logged with `what` and goes no
  /// further; the task is cancelled at shutdown. After shutdown the task is dropped unstarted
  /// and the handle is empty.
  async::TaskHandle spawn(async::Task<void> task, std::string what);
  /// Closes the listeners and every connection, cancels every task and waits until all have
  /// ended. Later dials fail. Safe to call twice. Ends cancelled when the caller was cancelled.
  async::Task<void> shutdown();

 private:
  struct PendingDial;
  struct ListenerEntry {
    std::shared_ptr<Listener> listener;
    Multiaddr addr;
    std::string transport;
  };

  async::Task<void> accept_loop(ListenerEntry entry);
  async::Task<void> upgrade_inbound_connection(RawConnection raw, std::string transport);
  async::Task<void> run_dial(crypto::PeerId peer, std::shared_ptr<PendingDial> pending);
  async::Task<std::vector<Multiaddr>> dial_candidates(const crypto::PeerId& peer);
  async::Task<ConnectionPtr> dial_addresses(const crypto::PeerId& peer, std::vector<Multiaddr> addrs);
  std::shared_ptr<MuxedConnection> add_connection(UpgradedConnection up, Direction direction, std::string transport);
  async::Task<void> run_connection(std::shared_ptr<MuxedConnection> connection);
  void remove_connection(const std::shared_ptr<MuxedConnection>& connection) noexcept;
  void trim_connections();
  ConnectionPtr best_connection(const crypto::PeerId& peer) const;

  async::Executor executor_;
  SwarmConfig config_;
  crypto::PeerId local_peer_;
  std::shared_ptr<Peerstore> peerstore_;
  TransportSet transports_;
  NetworkContextPtr context_;
  std::vector<ListenerEntry> listeners_;
  std::unordered_map<crypto::PeerId, std::vector<std::shared_ptr<MuxedConnection>>> connections_;
  std::unordered_map<crypto::PeerId, std::shared_ptr<PendingDial>> dials_;
  std::size_t inbound_pending_ = 0;
  bool started_ = false;
  bool stopped_ = false;
  async::TaskGroup group_;  // last: destroyed first
};

}  // namespace p2p
