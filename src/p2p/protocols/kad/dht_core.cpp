#include "p2p/protocols/kad/dht_core.hpp"

#include "p2p/async/deadline.hpp"
#include "p2p/host/basic_host.hpp"
#include "p2p/io/buffered_stream.hpp"
#include "p2p/network/error_text.hpp"
#include "p2p/peerstore/peerstore.hpp"

#include <algorithm>

namespace p2p::kad {

namespace {

// How long a new connection's peer may take to be identified before we stop waiting.
constexpr auto kIdentifyWait = std::chrono::seconds(10);

}  // namespace

DhtCore::DhtCore(Host& h, DhtConfig c)
    : host(h),
      config(std::move(c)),
      self(h.id()),
      table(self, config.k),
      providers(config.providers, config.clock),
      records(config.records, config.clock),
      sender(h, config.protocol, config.request_timeout),
      handler(self, config.k, table, providers, records, validators, *this) {}

KadPeer DhtCore::describe(const crypto::PeerId& peer) const {
  KadPeer entry{peer, peer == self ? host.addrs() : host.peerstore().addrs(peer), ConnectionType::not_connected};
  if (peer == self || host.is_connected(peer)) {
    entry.connection = ConnectionType::connected;
  } else if (!entry.addrs.empty()) {
    entry.connection = ConnectionType::can_connect;
  }
  return entry;
}

void DhtCore::remember(const KadPeer& peer) {
  if (peer.id == self || peer.addrs.empty()) return;
  host.peerstore().add_addrs(peer.id, peer.addrs, config.learned_addr_ttl);
}

KadPeer DhtCore::self_entry() const { return KadPeer{self, host.addrs(), ConnectionType::connected}; }

void DhtCore::connected(const ConnectionPtr& connection) {
  host.spawn(join_when_identified(shared_from_this(), connection->remote_peer()));
}

void DhtCore::disconnected(const ConnectionPtr& connection) {
  const crypto::PeerId& peer = connection->remote_peer();
  for (const auto& other : host.connections(peer)) {
    if (other != connection && !other->is_closed()) return;
  }
  if (table.remove(peer)) log.debug("dropped " + peer.to_base58() + " from the routing table: disconnected");
}

async::Task<void> DhtCore::await_identified(crypto::PeerId peer) {
  try {
    co_await async::move_on_after(kIdentifyWait, wait_identified(host, peer));
  } catch (const std::logic_error&) {
    // A host without identify events: callers look at what the peerstore knows now.
  }
}

async::Task<void> DhtCore::join_when_identified(std::shared_ptr<DhtCore> core, crypto::PeerId peer) {
  co_await core->await_identified(peer);
  if (core->host.is_connected(peer) && core->host.peerstore().supports(peer, core->config.protocol)) {
    core->peer_serves(peer);
  }
}

void DhtCore::peer_serves(const crypto::PeerId& peer) {
  const auto outcome = table.add(peer);
  switch (outcome.result) {
    case RoutingTable::AddResult::added:
      log.debug("added " + peer.to_base58() + " to the routing table (" + std::to_string(table.size()) + " peers)");
      break;
    case RoutingTable::AddResult::full:
      if (probing_.insert(outcome.eviction_candidate).second) {
        host.spawn(probe_for_eviction(shared_from_this(), outcome.eviction_candidate, peer));
      }
      break;
    case RoutingTable::AddResult::refreshed:
    case RoutingTable::AddResult::self:
      break;
  }
}

void DhtCore::peer_failed(const crypto::PeerId& peer) {
  if (table.remove(peer)) log.debug("dropped " + peer.to_base58() + " from the routing table: a request failed");
}

async::Task<void> DhtCore::probe_for_eviction(std::shared_ptr<DhtCore> core, crypto::PeerId incumbent,
                                              crypto::PeerId newcomer) {
  struct Done {
    DhtCore& core;
    const crypto::PeerId& peer;
    ~Done() { core.probing_.erase(peer); }
  } done{*core, incumbent};
  bool alive = false;
  try {
    const KadMessage request = make_message(MessageType::find_node, core->self.bytes());
    co_await core->sender.request(incumbent, request);
    alive = true;
  } catch (...) {
    if (async::is_cancellation(std::current_exception())) throw;
  }
  if (alive) {
    core->table.add(incumbent);
    co_return;
  }
  core->peer_failed(incumbent);
  core->peer_serves(newcomer);
}

async::Task<KadMessage> DhtCore::ask(crypto::PeerId peer, KadMessage request) {
  std::exception_ptr error;
  KadMessage answer;
  try {
    answer = co_await sender.request(peer, request);
  } catch (...) {
    error = std::current_exception();
  }
  if (error) {
    if (!async::is_cancellation(error)) {
      log.debug(message_type_name(request.type) + " to " + peer.to_base58() + " failed: " + error_text(error));
      peer_failed(peer);
    }
    std::rethrow_exception(error);
  }
  peer_serves(peer);
  for (const auto& p : answer.closer_peers) remember(p);
  for (const auto& p : answer.provider_peers) remember(p);
  co_return answer;
}

async::Task<void> DhtCore::tell(crypto::PeerId peer, KadMessage message) {
  std::exception_ptr error;
  try {
    co_await sender.send(peer, message);
  } catch (...) {
    error = std::current_exception();
  }
  if (error) {
    if (!async::is_cancellation(error)) {
      log.debug(message_type_name(message.type) + " to " + peer.to_base58() + " failed: " + error_text(error));
      peer_failed(peer);
    }
    std::rethrow_exception(error);
  }
}

std::vector<crypto::PeerId> DhtCore::seeds(const KadKey& target) const {
  auto nearest = table.nearest(target, config.k);
  if (!nearest.empty()) return nearest;
  for (const auto& peer : host.connected_peers()) {
    if (host.peerstore().supports(peer, config.protocol)) nearest.push_back(peer);
  }
  return nearest;
}

async::Task<LookupResult> DhtCore::lookup(Bytes key, LookupQuery query) {
  const KadKey target = KadKey::from_bytes(key);
  co_return co_await run_lookup(target, seeds(target), std::move(query), LookupConfig{.k = config.k, .alpha = config.alpha}, self);
}

async::Task<LookupResult> DhtCore::find_closest(Bytes key) {
  LookupQuery query = [this, key](const crypto::PeerId& peer) -> async::Task<LookupReply> {
    KadMessage request = make_message(MessageType::find_node, key);
    const KadMessage answer = co_await ask(peer, std::move(request));
    LookupReply reply;
    for (const auto& p : answer.closer_peers) reply.closer.push_back(p.id);
    co_return reply;
  };
  co_return co_await lookup(std::move(key), std::move(query));
}

async::Task<void> DhtCore::serve(StreamPtr stream) {
  const crypto::PeerId peer = stream->remote_peer();
  if (host.peerstore().supports(peer, config.protocol)) peer_serves(peer);
  BufferedStream reader(stream);
  std::exception_ptr error;
  try {
    for (;;) {
      auto body = co_await async::with_timeout(config.stream_idle_timeout,
                                               reader.read_length_prefixed_or_eof(kMaxMessageSize),
                                               "the DHT stream stayed idle too long");
      if (!body) break;
      const KadMessage request = decode_message(*body);
      if (auto answer = handler.handle(peer, request)) co_await stream->write(length_prefixed(encode_message(*answer)));
    }
  } catch (...) {
    error = std::current_exception();
  }
  if (error) {
    if (async::is_cancellation(error)) std::rethrow_exception(error);
    log.debug("DHT stream from " + peer.to_base58() + " ended: " + error_text(error));
    stream->reset();
    co_return;
  }
  stream->close();
}

}  // namespace p2p::kad
