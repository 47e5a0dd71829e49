// The node's lifecycle: building the missing components, start and close, bootstrap.

#include "ondrel/peer.hpp"

#include "ondrel/exchange_adapter.hpp"
#include "ondrel/host_settings.hpp"
#include "ondrel/repo_version.hpp"
#include "ondrel/routing_adapter.hpp"

#include "p2p/async/deadline.hpp"
#include "p2p/host/bootstrap.hpp"
#include "p2p/host/start_host.hpp"
#include "p2p/ipld/fs_block_store.hpp"
#include "p2p/ipld/memory_block_store.hpp"
#include "p2p/log/log.hpp"
#include "p2p/network/error_text.hpp"
#include "p2p/protocols/mdns/mdns_service.hpp"

namespace ondrel {
using p2p::error_text;

namespace {

const p2p::log::Logger kLog("ondrel.peer");

constexpr auto kRefreshBound = std::chrono::seconds(30);

}  // namespace

std::string_view to_text(PeerState state) noexcept {
  switch (state) {
    case PeerState::STOPPED: return "STOPPED";
    case PeerState::STARTING: return "STARTING";
    case PeerState::RUNNING: return "RUNNING";
    case PeerState::STOPPING: return "STOPPING";
  }
  return "?";
}

std::vector<std::string> bootstrap_addrs(const BootstrapPeer& peer) {
  std::vector<std::string> out;
  out.reserve(peer.addrs.size());
  for (const auto& addr : peer.addrs) out.push_back(addr + "/p2p/" + peer.id);
  return out;
}

Peer::Peer(p2p::async::Executor ex, Config config, PeerComponents components)
    : executor_(ex),
      config_(Config::validated(std::move(config))),
      host_key_(std::move(components.host_key)),
      listen_addrs_(std::move(components.listen_addrs)),
      keep_alive_(std::move(components.keep_alive)),
      host_(std::move(components.host)),
      routing_(std::move(components.routing)),
      blockstore_(std::move(components.blockstore)),
      exchange_(std::move(components.exchange)),
      gc_lock_(ex) {}

Peer::~Peer() {
  // The components built over the host go before it.
  mdns_.reset();
  exchange_.reset();
  routing_.reset();
}

Task<std::unique_ptr<Peer>> Peer::started(p2p::async::Executor ex, Config config, PeerComponents components) {
  auto peer = std::make_unique<Peer>(ex, std::move(config), std::move(components));
  co_await peer->start();
  co_return peer;
}

void Peer::require_running() const {
  if (state_ != PeerState::RUNNING) throw PeerNotStartedError("Peer not started. Call start() first.");
}

std::shared_ptr<PeerSession> Peer::session() {
  if (!exchange_) throw PeerNotStartedError("Peer not started. Call start() first.");
  if (auto fresh = exchange_->new_session()) return fresh;
  // An exchange without sessions serves as its own; the alias keeps the exchange alive.
  return std::shared_ptr<ExchangeSession>(exchange_, exchange_.get());
}

Task<void> Peer::start() {
  if (state_ == PeerState::RUNNING || state_ == PeerState::STARTING) co_return;
  state_ = PeerState::STARTING;
  std::exception_ptr failure;
  try {
    co_await start_steps();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    co_await close();
    std::rethrow_exception(failure);
  }
  state_ = PeerState::RUNNING;
}

void Peer::build_missing_components() {
  if (!host_) {
    host_ = p2p::make_host(executor_, host_config_for(config_, host_key_, listen_addrs_));
    host_key_ = host_->identity();  // a rebuilt host keeps the identity
    own_host_ = true;
  }
  if (!routing_ && !config_.offline) {
    routing_ = RoutingAdapter::over(*host_);
    own_routing_ = true;
  }
  if (!blockstore_) {
    if (config_.blockstore_type == BlockStoreType::FILESYSTEM) {
      if (!config_.blockstore_path)
        throw std::invalid_argument("blockstore_path must be provided when blockstore_type is 'filesystem'");
      init_repo_version(*config_.blockstore_path);
      blockstore_ = std::make_shared<p2p::ipld::FsBlockStore>(*config_.blockstore_path);
    } else {
      blockstore_ = std::make_shared<p2p::ipld::MemoryBlockStore>();
    }
  }
  if (!exchange_) {
    std::shared_ptr<p2p::kad::Dht> dht;
    if (!config_.offline) {
      if (routing_) dht = routing_->dht();
      if (!dht)
        kLog.debug(
            "No DHT available for Bitswap provider discovery (offline mode or DHT-less routing); falling back to "
            "broadcast-to-connected-peers only.");
    }
    exchange_ = ExchangeAdapter::over(*host_, blockstore_, std::move(dht), config_);
    own_exchange_ = true;
  }
}

Task<void> Peer::start_steps() {
  build_missing_components();
  host_scope_ = std::make_unique<p2p::async::TaskGroup>(executor_);
  host_ran_ = true;
  co_await p2p::start_host(*host_scope_, *host_);
  tasks_ = std::make_unique<p2p::async::TaskGroup>(executor_);
  co_await exchange_->start(*tasks_);
  if (routing_) tasks_->spawn(run_routing());
  tasks_->spawn(keep_alive_loop());
  if (config_.enable_mdns) {
    mdns_ = std::make_unique<p2p::mdns::MdnsService>(*host_);
    tasks_->spawn(run_mdns());
  }
}

Task<void> Peer::run_routing() {
  auto routing = routing_;
  std::exception_ptr failure;
  try {
    co_await routing->run();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    if (p2p::async::is_cancellation(failure)) std::rethrow_exception(failure);
    kLog.warning("Routing service stopped: " + error_text(failure));
  }
}

Task<void> Peer::run_mdns() {
  std::exception_ptr failure;
  try {
    co_await mdns_->run();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    if (p2p::async::is_cancellation(failure)) std::rethrow_exception(failure);
    kLog.warning("mDNS discovery stopped: " + error_text(failure));
  }
}

Task<void> Peer::close() {
  if (state_ == PeerState::STOPPED || state_ == PeerState::STOPPING) co_return;
  const bool was_running = state_ == PeerState::RUNNING;
  state_ = PeerState::STOPPING;
  if (tasks_) tasks_->cancel();
  if (was_running && exchange_) {
    std::exception_ptr failure;
    try {
      co_await exchange_->stop();
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) kLog.debug("Exchange stop failed: " + error_text(failure));
  }
  // The task group first (it waits for its cancelled tasks), then the host's run scope.
  co_await leave_scope(tasks_);
  mdns_.reset();
  // A host that has run cannot run again: what the node built over it goes while the host
  // still runs (their handlers leave a live host), the host itself once it has stopped.
  const bool drop_host = own_host_ && host_ran_;
  if (drop_host) drop_components_over_host();
  co_await leave_scope(host_scope_);
  if (drop_host) {
    host_.reset();
    own_host_ = host_ran_ = false;
  }
  state_ = PeerState::STOPPED;
}

Task<void> Peer::leave_scope(std::unique_ptr<p2p::async::TaskGroup>& scope) {
  if (!scope) co_return;
  scope->cancel();
  std::exception_ptr failure;
  try {
    co_await scope->join();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) kLog.debug("Deferred nursery exception during close: " + error_text(failure));
  scope.reset();
}

void Peer::drop_components_over_host() {
  if (own_exchange_) exchange_.reset();
  if (own_routing_) routing_.reset();
  own_exchange_ = own_routing_ = false;
}

Task<void> Peer::bootstrap(std::vector<BootstrapPeer> peers) {
  std::vector<std::string> texts;
  for (const auto& peer : peers)
    for (auto& text : bootstrap_addrs(peer)) texts.push_back(std::move(text));
  co_await bootstrap(std::move(texts));
}

Task<void> Peer::bootstrap(std::vector<std::string> peers) {
  require_running();
  co_await p2p::bootstrap_dial(*host_, std::move(peers));
  if (!routing_ || !routing_->can_refresh()) co_return;
  auto routing = routing_;
  std::exception_ptr failure;
  bool finished = false;
  try {
    finished = co_await p2p::async::move_on_after(kRefreshBound, routing->refresh_routing_table());
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    if (p2p::async::is_cancellation(failure)) std::rethrow_exception(failure);
    kLog.error("Failed to refresh routing table after bootstrap: " + error_text(failure));
  } else if (!finished) {
    kLog.debug("Routing-table refresh did not finish within " + std::to_string(kRefreshBound.count()) +
               " s (bootstrap peer likely has an empty routing table). Connection is active — continuing.");
  }
}

}  // namespace ondrel
