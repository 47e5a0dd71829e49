#include "p2p/network/swarm.hpp"

#include "p2p/async/deadline.hpp"
#include "p2p/async/errors.hpp"
#include "p2p/log/log.hpp"
#include "p2p/network/connection_trimmer.hpp"
#include "p2p/network/error_text.hpp"
#include "p2p/network/upgrader.hpp"
#include "p2p/peerstore/peerstore.hpp"

#include <algorithm>

namespace p2p {
namespace {

const log::Logger kLog("p2p.swarm");

// Addresses given by a caller, or that a dial succeeded on, stay this long in the peerstore.
constexpr auto kAddressTtl = Peerstore::kRecentlyConnectedTtl;

std::string ms_text(std::chrono::milliseconds d) { return std::to_string(d.count()) + " ms"; }

}  // namespace

struct Swarm::PendingDial {
  explicit PendingDial(async::Executor ex) : done(std::move(ex)) {}
  async::Event done;
  ConnectionPtr connection;
  std::exception_ptr error;
};

Swarm::Swarm(async::Executor ex, SwarmConfig config, std::shared_ptr<Peerstore> peerstore, TransportSet transports)
    : executor_(ex),
      config_(std::move(config)),
      local_peer_(crypto::PeerId::from_public_key(config_.identity.public_key())),
      peerstore_(std::move(peerstore)),
      transports_(std::move(transports)),
      context_(std::make_shared<NetworkContext>()),
      group_(ex) {
  context_->limits = config_.limits;
  context_->negotiation_timeout = config_.handshake_timeout;
  if (!config_.txt_lookup) config_.txt_lookup = system_txt_lookup;
}

Swarm::~Swarm() {
  if (group_.size() > 0) kLog.error("the swarm is destroyed with tasks still running; call shutdown() first");
  for (auto& [peer, list] : connections_)
    for (auto& c : list) c->close();
  context_->events.clear();
}

void Swarm::start() { started_ = true; }

async::TaskHandle Swarm::spawn(async::Task<void> task, std::string what) {
  // Once shut down, nothing new starts: a protocol handler removed by a service that outlives
  // the host, say, would otherwise start an identify push into a swarm that is being destroyed.
  if (stopped_) {
    kLog.debug("not starting " + what + ": the swarm is shut down");
    return {};
  }
  return group_.spawn([](async::Task<void> t, std::string w) -> async::Task<void> {
    std::exception_ptr failure;
    try {
      co_await std::move(t);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure && !async::is_cancellation(failure)) kLog.warning(w + " failed: " + error_text(failure));
  }(std::move(task), std::move(what)));
}

// ---- listening --------------------------------------------------------------------------------

async::Task<std::size_t> Swarm::listen(const std::vector<Multiaddr>& addrs) {
  for (const auto& addr : addrs) {
    auto* transport = transports_.for_listen(addr);
    if (!transport) {
      kLog.warning("not listening on " + addr.to_string() + ": no transport handles this address");
      continue;
    }
    std::unique_ptr<Listener> listener;
    std::exception_ptr failure;
    try {
      listener = co_await transport->listen(addr);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      if (async::is_cancellation(failure)) std::rethrow_exception(failure);
      kLog.warning("not listening on " + addr.to_string() + ": " + error_text(failure));
      continue;
    }
    ListenerEntry entry{std::shared_ptr<Listener>(std::move(listener)), {}, transport->name()};
    entry.addr = entry.listener->local_addr();
    listeners_.push_back(entry);
    kLog.info("listening on " + entry.addr.to_string());
    context_->events.listen_started(entry.addr);
    spawn(accept_loop(entry), "accept loop on " + entry.addr.to_string());
  }
  co_return listeners_.size();
}

std::vector<Multiaddr> Swarm::listen_addrs() const {
  std::vector<Multiaddr> out;
  for (const auto& l : listeners_) out.push_back(l.addr);
  return out;
}

async::Task<void> Swarm::accept_loop(ListenerEntry entry) {
  for (;;) {
    RawConnection raw;
    std::exception_ptr failure;
    try {
      raw = co_await entry.listener->accept();
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      if (async::is_cancellation(failure)) std::rethrow_exception(failure);
      try {
        std::rethrow_exception(failure);
      } catch (const ListenerClosed&) {
        kLog.debug("listener on " + entry.addr.to_string() + " closed");
        co_return;
      } catch (...) {
      }
      kLog.error("listener on " + entry.addr.to_string() + " failed: " + error_text(failure));
      co_return;
    }
    std::string from = raw.remote_addr.to_string();
    if (stopped_) {
      raw.stream->close();
      continue;
    }
    if (inbound_pending_ >= config_.limits.max_inbound_pending) {
      kLog.warning("refusing the connection from " + from + ": " + std::to_string(inbound_pending_) +
                   " inbound handshakes already under way (max_inbound_pending)");
      raw.stream->close();
      continue;
    }
    if (connection_count() + inbound_pending_ + dials_.size() >= config_.limits.max_connections) {
      kLog.warning("refusing the connection from " + from + ": " + std::to_string(config_.limits.max_connections) +
                   " connections open or opening (max_connections)");
      raw.stream->close();
      continue;
    }
    ++inbound_pending_;
    spawn(upgrade_inbound_connection(std::move(raw), entry.transport), "inbound connection from " + from);
  }
}

async::Task<void> Swarm::upgrade_inbound_connection(RawConnection raw, std::string transport) {
  struct PendingCount {
    std::size_t& n;
    ~PendingCount() { --n; }
  } pending{inbound_pending_};
  std::string from = raw.remote_addr.to_string();
  std::exception_ptr failure;
  std::optional<UpgradedConnection> up;
  try {
    up.emplace(co_await upgrade_inbound(std::move(raw), config_.identity, config_.handshake_timeout));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    if (async::is_cancellation(failure)) std::rethrow_exception(failure);
    kLog.info("dropped inbound " + error_text(failure));
    co_return;
  }
  try {
    add_connection(std::move(*up), Direction::inbound, transport);
  } catch (const ResourceLimitExceeded& e) {
    kLog.warning(std::string("dropped the inbound connection from ") + from + ": " + e.what());
  }
}

// ---- dialing ----------------------------------------------------------------------------------

ConnectionPtr Swarm::best_connection(const crypto::PeerId& peer) const {
  auto it = connections_.find(peer);
  if (it == connections_.end()) return nullptr;
  for (const auto& c : it->second)
    if (!c->is_closed()) return c;
  return nullptr;
}

async::Task<ConnectionPtr> Swarm::dial(const crypto::PeerId& peer, std::vector<Multiaddr> addrs) {
  if (!started_ || stopped_) throw DialError("cannot dial " + peer.to_string() + ": the host is not running");
  if (peer == local_peer_) throw DialError("cannot dial " + peer.to_string() + ": that is this host");
  if (auto c = best_connection(peer)) co_return c;
  if (!addrs.empty()) {
    std::vector<Multiaddr> bare;
    for (const auto& a : addrs) bare.push_back(a.without_peer_id());
    peerstore_->add_addrs(peer, bare, kAddressTtl);
  }
  std::shared_ptr<PendingDial> pending;
  if (auto it = dials_.find(peer); it != dials_.end()) {
    pending = it->second;
  } else {
    if (connection_count() + inbound_pending_ + dials_.size() >= config_.limits.max_connections)
      throw ResourceLimitExceeded("cannot dial " + peer.to_string() + ": " +
                                  std::to_string(config_.limits.max_connections) +
                                  " connections open or opening (max_connections)");
    pending = std::make_shared<PendingDial>(executor_);
    dials_.emplace(peer, pending);
    spawn(run_dial(peer, pending), "dial to " + peer.to_string());
  }
  co_await pending->done.wait();
  if (pending->error) std::rethrow_exception(pending->error);
  co_return pending->connection;
}

async::Task<void> Swarm::run_dial(crypto::PeerId peer, std::shared_ptr<PendingDial> pending) {
  // Whatever happens, the waiters hear of it and the entry goes.
  struct Finish {
    Swarm* swarm;
    const crypto::PeerId& peer;
    PendingDial& p;
    ~Finish() {
      if (!p.connection && !p.error)
        p.error = std::make_exception_ptr(DialError("dial to " + peer.to_string() + " was cancelled"));
      auto it = swarm->dials_.find(peer);
      if (it != swarm->dials_.end() && it->second.get() == &p) swarm->dials_.erase(it);
      p.done.set();
    }
  } finish{this, peer, *pending};
  std::exception_ptr failure;
  try {
    auto candidates = co_await dial_candidates(peer);
    if (candidates.empty()) throw DialError("cannot dial " + peer.to_string() + ": no dialable address is known");
    std::string timed_out = "dial to " + peer.to_string() + " timed out after " + ms_text(config_.dial_timeout);
    pending->connection = co_await async::with_timeout(
        std::chrono::duration_cast<async::Duration>(config_.dial_timeout), dial_addresses(peer, candidates), timed_out);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    if (async::is_cancellation(failure)) std::rethrow_exception(failure);
    try {
      std::rethrow_exception(failure);
    } catch (const DialError&) {
      pending->error = failure;
    } catch (const ResourceLimitExceeded&) {
      pending->error = failure;
    } catch (...) {
      pending->error = std::make_exception_ptr(DialError(error_text(failure)));
    }
    kLog.debug(error_text(pending->error));
  }
}

async::Task<std::vector<Multiaddr>> Swarm::dial_candidates(const crypto::PeerId& peer) {
  std::vector<Multiaddr> out;
  auto add = [&](const Multiaddr& a) {
    if (transports_.for_dial(a) && std::find(out.begin(), out.end(), a) == out.end()) out.push_back(a);
  };
  for (const auto& addr : peerstore_->addrs(peer)) {
    if (auto id = addr.peer_id_bytes(); id && *id != peer.bytes()) continue;
    auto bare = addr.without_peer_id();
    if (!bare.has("dnsaddr")) {
      add(bare);
      continue;
    }
    std::exception_ptr failure;
    try {
      auto target = bare.encapsulate(Multiaddr::parse("/p2p/" + peer.to_string()));
      auto resolved = co_await resolve_dnsaddr(target, config_.txt_lookup);
      for (const auto& r : resolved) add(r.without_peer_id());
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      if (async::is_cancellation(failure)) std::rethrow_exception(failure);
      kLog.warning("cannot resolve " + bare.to_string() + ": " + error_text(failure));
    }
  }
  co_return out;
}

async::Task<ConnectionPtr> Swarm::dial_addresses(const crypto::PeerId& peer, std::vector<Multiaddr> addrs) {
  std::string reasons;
  for (const auto& addr : addrs) {
    auto* transport = transports_.for_dial(addr);
    std::exception_ptr failure;
    std::optional<UpgradedConnection> up;
    try {
      auto raw = co_await transport->dial(addr);
      up.emplace(co_await upgrade_outbound(std::move(raw), config_.identity, peer, config_.handshake_timeout));
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      if (async::is_cancellation(failure)) std::rethrow_exception(failure);
      reasons += (reasons.empty() ? "" : "; ") + addr.to_string() + ": " + error_text(failure);
      continue;
    }
    if (stopped_) throw DialError("dial to " + peer.to_string() + " ended: the host is shutting down");
    auto connection = add_connection(std::move(*up), Direction::outbound, transport->name());
    peerstore_->add_addrs(peer, {addr}, kAddressTtl);
    co_return connection;
  }
  throw DialError("dial to " + peer.to_string() + " failed: " + reasons);
}

// ---- the connection table ---------------------------------------------------------------------

std::shared_ptr<MuxedConnection> Swarm::add_connection(UpgradedConnection up, Direction direction,
                                                       std::string transport) {
  auto& list = connections_[up.remote_peer];
  std::erase_if(list, [](const auto& c) { return c->is_closed(); });
  if (list.size() >= config_.limits.max_connections_per_peer) {
    up.session->close();
    throw ResourceLimitExceeded(up.remote_peer.to_string() + " already has " + std::to_string(list.size()) +
                                " connections (max_connections_per_peer)");
  }
  peerstore_->set_public_key(up.remote_peer, up.remote_key);
  ConnectionInfo info{up.remote_peer, up.remote_key, up.local_addr, up.remote_addr, direction, std::move(transport)};
  auto connection = std::make_shared<MuxedConnection>(std::move(up.session), std::move(info), context_);
  list.push_back(connection);
  kLog.debug(std::string(direction == Direction::inbound ? "inbound" : "outbound") + " connection with " +
             connection->remote_peer().to_string() + " at " + connection->remote_addr().to_string());
  spawn(run_connection(connection), "connection with " + connection->remote_peer().to_string());
  context_->events.connected(connection);
  trim_connections();
  return connection;
}

async::Task<void> Swarm::run_connection(std::shared_ptr<MuxedConnection> connection) {
  std::exception_ptr failure;
  try {
    co_await connection->serve(group_);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure && !async::is_cancellation(failure))
    kLog.info("connection with " + connection->remote_peer().to_string() + " ended: " + error_text(failure));
  connection->close();
  remove_connection(connection);
  context_->events.disconnected(connection);
}

void Swarm::remove_connection(const std::shared_ptr<MuxedConnection>& connection) noexcept {
  auto it = connections_.find(connection->remote_peer());
  if (it == connections_.end()) return;
  std::erase(it->second, connection);
  if (it->second.empty()) connections_.erase(it);
}

void Swarm::trim_connections() {
  auto victims = connections_to_trim(connections(), config_.connection_manager, std::chrono::system_clock::now());
  if (victims.empty()) return;
  kLog.info("trimming " + std::to_string(victims.size()) + " of " + std::to_string(connection_count()) +
            " connections (high water " + std::to_string(config_.connection_manager.high_water) + ")");
  for (auto& c : victims) c->close();
}

void Swarm::close_peer(const crypto::PeerId& peer) {
  auto it = connections_.find(peer);
  if (it == connections_.end()) return;
  auto list = it->second;
  for (auto& c : list) c->close();
}

std::vector<ConnectionPtr> Swarm::connections(const crypto::PeerId& peer) const {
  std::vector<ConnectionPtr> out;
  if (auto it = connections_.find(peer); it != connections_.end())
    for (const auto& c : it->second)
      if (!c->is_closed()) out.push_back(c);
  return out;
}

std::vector<ConnectionPtr> Swarm::connections() const {
  std::vector<ConnectionPtr> out;
  for (const auto& [peer, list] : connections_)
    for (const auto& c : list)
      if (!c->is_closed()) out.push_back(c);
  return out;
}

std::vector<crypto::PeerId> Swarm::connected_peers() const {
  std::vector<crypto::PeerId> out;
  for (const auto& [peer, list] : connections_)
    if (std::any_of(list.begin(), list.end(), [](const auto& c) { return !c->is_closed(); })) out.push_back(peer);
  return out;
}

std::size_t Swarm::connection_count() const noexcept {
  std::size_t n = 0;
  for (const auto& [peer, list] : connections_)
    for (const auto& c : list)
      if (!c->is_closed()) ++n;
  return n;
}

// ---- shutdown ---------------------------------------------------------------------------------

async::Task<void> Swarm::shutdown() {
  stopped_ = true;
  for (auto& l : listeners_) {
    l.listener->close();
    context_->events.listen_closed(l.addr);
  }
  for (auto& c : connections()) c->close();
  group_.cancel();
  std::exception_ptr failure;
  try {
    co_await group_.join();
  } catch (...) {
    failure = std::current_exception();
  }
  listeners_.clear();
  connections_.clear();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace p2p
