#include "tovrik/core/peer_engine.hpp"

#include "p2p/ipld/allocator_tuning.hpp"
#include "tovrik/core/log_text.hpp"
#include "tovrik/core/ping_stats.hpp"
#include "tovrik/core/transfer_protocol.hpp"
#include "tovrik/ipc/constants.hpp"

#include "p2p/async/deadline.hpp"
#include "p2p/async/errors.hpp"
#include "p2p/crypto/seed_text.hpp"
#include "p2p/log/log.hpp"
#include "p2p/peerstore/peerstore.hpp"
#include "p2p/protocols/ping/ping.hpp"

#include <stdexcept>

namespace tovrik {

namespace {

const p2p::log::Logger kLog("tovrik");
using p2p::async::Task;

constexpr std::chrono::seconds kConnectedAddressTtl{3600};
constexpr double kPingDeadlineSeconds = 5.0;

ondrel::Config node_config(const EngineConfig& config, const EngineOptions& options) {
  ondrel::Config node;
  node.blockstore_type = ondrel::parse_blockstore_type(config.blockstore_type);
  node.offline = false;
  node.enable_mdns = options.enable_mdns;
  // Fetch a file's blocks 32 at a time instead of one round trip per block.
  node.bitswap_batch_fetch = options.batch_fetch;
  return node;
}

}  // namespace

PeerEngine::PeerEngine(p2p::async::Executor ex, EngineConfig config, EngineOptions options)
    : executor_(ex), config_(std::move(config)), options_(options), bus_(ex) {}

PeerEngine::~PeerEngine() = default;

Task<void> PeerEngine::start() {
  if (started_) co_return;
  p2p::ipld::tune_allocator();
  ondrel::PeerComponents components;
  if (config_.identity_seed && !config_.identity_seed->empty())
    components.host_key = p2p::crypto::ed25519_from_seed_text(*config_.identity_seed);
  components.listen_addrs = {"/ip4/0.0.0.0/tcp/" + std::to_string(config_.listen_port)};
  node_ = std::make_unique<ondrel::Peer>(executor_, node_config(config_, options_), std::move(components));

  auto* notifier = options_.notifier ? options_.notifier : &p2p::mdns::PeerDiscoveryNotifier::instance();
  discovery_ = std::make_unique<DiscoveryManager>(executor_, bus_, *notifier);
  co_await discovery_->start();

  co_await node_->start();

  node_->host()->set_stream_handler(std::string(TRANSFER_PROTOCOL),
                                    [this](p2p::StreamPtr stream) { return on_transfer_stream(std::move(stream)); });
  transfers_ = std::make_unique<TransferManager>(*node_, bus_, config_.download_dir, options_.transfers);
  started_ = true;

  std::string peer_id = get_peer_id();
  kLog.info("PeerEngine started: " + peer_id);
  kLog.info("Listening on: " + bracketed_list(get_addrs()));
}

Task<void> PeerEngine::stop() {
  if (!started_) co_return;
  bus_.unsubscribe_all();
  if (discovery_) discovery_->stop();
  if (node_) co_await node_->close();
  started_ = false;
  kLog.info("PeerEngine stopped");
}

Task<void> PeerEngine::on_transfer_stream(p2p::StreamPtr stream) {
  // A stream that arrives before the transfer manager exists is not handled.
  if (transfers_) co_await transfers_->handle_incoming_transfer(std::move(stream));
}

void PeerEngine::require_node() const {
  if (!node_) throw std::runtime_error("Engine not started");
}

std::string PeerEngine::get_peer_id() const {
  require_node();
  return node_->host()->id().to_base58();
}

std::vector<std::string> PeerEngine::get_addrs() const {
  require_node();
  std::vector<std::string> out;
  for (const auto& addr : node_->host()->addrs()) out.push_back(addr.to_string());
  return out;
}

std::string PeerEngine::get_download_dir() const {
  return transfers_ ? transfers_->download_dir() : config_.download_dir;
}

std::string PeerEngine::set_download_dir(const std::string& new_dir) {
  if (transfers_) return transfers_->set_download_dir(new_dir);
  config_.download_dir = new_dir;
  return ipc::expand_user(new_dir);
}

std::vector<Peer> PeerEngine::discover_peers() const {
  return discovery_ ? discovery_->get_peers() : std::vector<Peer>{};
}

std::optional<Peer> PeerEngine::get_peer(const std::string& peer_id) const {
  return discovery_ ? discovery_->get_peer(peer_id) : std::nullopt;
}

Task<Peer> PeerEngine::connect_peer(std::string addr) {
  require_node();
  auto parsed = p2p::Multiaddr::parse(addr);
  auto id_text = parsed.value_for("p2p");
  if (!id_text) throw std::invalid_argument("Address must include /p2p/<peer_id>");
  auto peer = p2p::crypto::PeerId::parse(*id_text);
  std::vector<p2p::Multiaddr> addrs{parsed};
  node_->host()->peerstore().add_addrs(peer, addrs, kConnectedAddressTtl);
  co_await node_->host()->connect(peer, std::move(addrs));

  Peer record;
  record.peer_id = peer.to_base58();
  record.addrs = {addr};
  if (discovery_) discovery_->put_peer(record);
  kLog.info("Connected to peer: " + record.peer_id);
  co_return record;
}

Task<PingResult> PeerEngine::ping(std::string peer_id, int count) {
  require_node();
  auto peer = p2p::crypto::PeerId::parse(peer_id);
  p2p::Host& host = *node_->host();
  PingResult result;
  result.peer_id = peer_id;
  result.count = count;
  for (int i = 0; i < count; ++i) {
    auto begin = std::chrono::steady_clock::now();
    std::optional<std::string> error;
    try {
      co_await p2p::async::with_timeout(p2p::async::seconds(kPingDeadlineSeconds), p2p::ping(host, peer),
                                        "ping timed out after 5.0 seconds");
    } catch (const std::exception& e) {
      if (p2p::async::is_cancellation(std::current_exception())) throw;
      error = e.what();
    }
    if (error) {
      kLog.warning("Ping to " + peer_id + " failed: " + *error);
      result.latencies_ms.push_back(-1);
      continue;
    }
    std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - begin;
    result.latencies_ms.push_back(round_half_even(elapsed.count(), 2));
  }
  auto summary = summarize_pings(result.latencies_ms, count);
  result.avg_ms = summary.avg_ms;
  result.loss_pct = summary.loss_pct;
  co_return result;
}

Task<std::shared_ptr<Transfer>> PeerEngine::send_file(std::string file_path, std::string target_peer_id) {
  if (!transfers_) throw std::runtime_error("Engine not started");
  co_return co_await transfers_->send_file(std::move(file_path), std::move(target_peer_id));
}

std::vector<std::shared_ptr<Transfer>> PeerEngine::list_transfers() const {
  return transfers_ ? transfers_->list_transfers() : std::vector<std::shared_ptr<Transfer>>{};
}

std::shared_ptr<Transfer> PeerEngine::get_transfer(const std::string& transfer_id) const {
  return transfers_ ? transfers_->get_transfer(transfer_id) : nullptr;
}

}  // namespace tovrik
