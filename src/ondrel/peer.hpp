#pragma once
// The content node: one libp2p host, an optional routing, a block store, a block exchange and
// the DAG builder, started in a fixed order and stopped in the reverse one, with file add and
// fetch on top.
//
//   ondrel::Peer peer(ex, config, {.listen_addrs = {"/ip4/127.0.0.1/tcp/0"}});
//   co_await peer.start();
//   auto root = co_await peer.add_file("photo.jpg");
//   auto reader = co_await other.get_file(root.cid(), provider_addr);
//   co_await peer.close();
//
// Everything runs on one event loop; no method may be called from another thread. Close a
// started node before destroying it.

#include "ondrel/chunk_stream.hpp"
#include "ondrel/cid_arg.hpp"
#include "ondrel/components.hpp"
#include "ondrel/config.hpp"
#include "ondrel/errors.hpp"
#include "ondrel/ipld_node.hpp"
#include "ondrel/keep_alive.hpp"

#include "p2p/async/semaphore.hpp"
#include "p2p/host/host.hpp"
#include "p2p/ipld/block_store.hpp"
#include "p2p/ipld/dag_builder.hpp"

#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace p2p::mdns {
class MdnsService;
}

namespace ondrel {

enum class PeerState { STOPPED, STARTING, RUNNING, STOPPING };

/// "STOPPED", "STARTING", "RUNNING" or "STOPPING".
std::string_view to_text(PeerState state) noexcept;

/// Called during an add with (bytes written, total bytes; 0 when unknown).
using AddProgress = std::function<void(std::uint64_t written, std::uint64_t total)>;

/// Components handed in instead of the defaults, the identity and the listen addresses.
struct PeerComponents {
  std::shared_ptr<p2p::Host> host;
  /// Kept even when the node is offline.
  std::shared_ptr<Routing> routing;
  std::shared_ptr<p2p::ipld::BlockStore> blockstore;
  std::shared_ptr<Exchange> exchange;
  /// The identity of a host the node builds; a fresh Ed25519 key pair when none.
  std::optional<p2p::crypto::KeyPair> host_key;
  std::vector<std::string> listen_addrs;
  KeepAliveSettings keep_alive;
};

/// A session-scoped block getter over the node's exchange, as session() gives it.
using PeerSession = ExchangeSession;

/// A peer and the addresses it listens on, as bootstrap() takes it.
struct BootstrapPeer {
  std::string id;
  std::vector<std::string> addrs;
};

/// The multiaddr texts bootstrap() dials for `peer`: "{addr}/p2p/{id}" per address.
std::vector<std::string> bootstrap_addrs(const BootstrapPeer& peer);

class Peer {
 public:
  using ChunkStream = ondrel::ChunkStream;

  /// Builds the node; starts nothing. Throws std::invalid_argument when `config` is invalid.
  Peer(p2p::async::Executor ex, Config config, PeerComponents components = {});
  ~Peer();
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  /// A node built from `components` and started.
  static Task<std::unique_ptr<Peer>> started(p2p::async::Executor ex, Config config, PeerComponents components = {});

  /// Creates the missing components and starts them in order: host (listening), routing
  /// (none when offline), block store, exchange, task group, exchange start, routing service,
  /// keep-alive, mDNS when enabled. Does nothing when running or starting. A failure closes the
  /// node (it ends STOPPED) and is rethrown; components made so far stay attached and a later
  /// start reuses them. A host, once run, cannot run again: close drops a host the node built
  /// (with the routing and exchange it built over it) and the next start builds new ones with
  /// the same identity; a handed-in host makes that next start fail.
  Task<void> start();
  /// Cancels the node's tasks, stops the exchange, waits for the tasks to end and shuts the
  /// host down. Does nothing when stopped or stopping. Never throws.
  Task<void> close();

  /// Where the node is in its lifecycle.
  PeerState state() const noexcept { return state_; }
  /// Whether the node is RUNNING: only then do its data operations work.
  bool running() const noexcept { return state_ == PeerState::RUNNING; }
  /// The validated configuration the node was built with.
  const Config& config() const noexcept { return config_; }

  /// Dials each multiaddr text (ending in /p2p/<id>) and records it in the peerstore, then
  /// refreshes the routing table for at most 30 s. Unreachable peers and a failed refresh are
  /// logged, not thrown. PeerNotStartedError when not running.
  Task<void> bootstrap(std::vector<std::string> peers);
  /// As above, with each peer's addresses.
  Task<void> bootstrap(std::vector<BootstrapPeer> peers);

  // Components: null until given or built; a built host (and what was built over it) is gone
  // again after close.
  /// The libp2p host.
  p2p::Host* host() const noexcept { return host_.get(); }
  /// The libp2p host, shared.
  std::shared_ptr<p2p::Host> host_ptr() const noexcept { return host_; }
  /// The routing; none when offline and none was given.
  Routing* routing() const noexcept { return routing_.get(); }
  /// The block store.
  std::shared_ptr<p2p::ipld::BlockStore> block_store() const noexcept { return blockstore_; }
  /// The block exchange (an ExchangeAdapter unless one was given).
  Exchange* exchange() const noexcept { return exchange_.get(); }
  /// Add operations hold its read side, garbage collection its write side.
  p2p::async::RWLock& gc_lock() noexcept { return gc_lock_; }
  /// The node's task group while it runs; null otherwise.
  p2p::async::TaskGroup* task_group() noexcept { return tasks_.get(); }
  /// A new session over the node's exchange; the exchange itself when it offers no sessions.
  /// Works before start when an exchange was handed in; PeerNotStartedError when there is none.
  std::shared_ptr<PeerSession> session();

  // File add: the DAG is built under the read side of the GC lock; with routing, the root is
  // then announced in the background (a failure is only logged). `params` contributes its
  // chunk size alone; `timeout` (default_timeout when none) bounds the announcement.
  /// Adds the file at `path` (not wrapped in a directory). std::filesystem::filesystem_error
  /// when it is not a readable regular file.
  Task<IPLDNode> add_file(std::string path, std::optional<AddParams> params = std::nullopt,
                          std::optional<double> timeout = std::nullopt, AddProgress progress = {});
  /// Adds `data`.
  Task<IPLDNode> add_bytes(Bytes data, std::optional<AddParams> params = std::nullopt,
                           std::optional<double> timeout = std::nullopt, AddProgress progress = {});
  /// Adds what `in` yields until its end; `in` must outlive the call.
  Task<IPLDNode> add_stream(std::istream& in, std::optional<AddParams> params = std::nullopt,
                            std::optional<double> timeout = std::nullopt, AddProgress progress = {});

  // File fetch. When the root is not stored here and `provider_addr` (a multiaddr ending in
  // /p2p/<id>) is given, the provider is connected first (its errors propagate); the provider is
  // the preferred peer for every block either way. `timeout` (default_timeout when none) bounds
  // each block. p2p::DecodeError for a CID that does not parse, before any network activity.
  /// The whole content in memory.
  Task<SeekableReader> get_file(CidArg cid, std::optional<std::string> provider_addr = std::nullopt,
                                std::optional<double> timeout = std::nullopt);
  /// The content written to `output_path` as it arrives. The file is created (or truncated)
  /// when the first chunk is ready or the content turns out empty, so a fetch that fails
  /// before that leaves it untouched; chunks written before a later failure stay.
  Task<void> get_file_to(CidArg cid, std::string output_path, std::optional<std::string> provider_addr = std::nullopt,
                         std::optional<double> timeout = std::nullopt);
  /// The content as a lazy chunk stream; blocks are fetched as chunks are taken. The node must
  /// stay alive while the stream is read.
  Task<std::unique_ptr<ChunkStream>> get_file_stream(CidArg cid, std::optional<std::string> provider_addr = std::nullopt,
                                                     std::optional<double> timeout = std::nullopt);
  /// Whether the block is in the local store.
  Task<bool> has_block(CidArg cid);

 private:
  using Build = std::function<Task<p2p::Cid>(p2p::ipld::BlockSink&, const p2p::ipld::DagOptions&, const AddProgress&)>;

  void require_running() const;
  Task<void> start_steps();
  void build_missing_components();
  Task<void> run_host(p2p::async::TaskGroup& scope);
  void spawn_services();
  Task<void> leave_scope(std::unique_ptr<p2p::async::TaskGroup>& scope);
  void drop_components_over_host();
  Task<IPLDNode> add_with(Build build, std::optional<AddParams> params, std::optional<double> timeout,
                          AddProgress progress);
  Task<void> provide_in_background(std::string cid, double timeout);
  Task<void> run_routing();
  Task<void> run_mdns();
  Task<void> keep_alive_loop();
  Task<void> keep_alive_ping(p2p::crypto::PeerId peer, std::shared_ptr<p2p::async::Semaphore> limit);

  p2p::async::Executor executor_;
  Config config_;
  std::optional<p2p::crypto::KeyPair> host_key_;
  std::vector<std::string> listen_addrs_;
  KeepAliveSettings keep_alive_;
  // Declared before the components built over the host, so that they go first.
  std::shared_ptr<p2p::Host> host_;
  std::shared_ptr<Routing> routing_;
  std::shared_ptr<p2p::ipld::BlockStore> blockstore_;
  std::shared_ptr<Exchange> exchange_;
  std::unique_ptr<p2p::mdns::MdnsService> mdns_;
  // Which of them the node built itself.
  bool own_host_ = false;
  bool own_routing_ = false;
  bool own_exchange_ = false;
  bool host_ran_ = false;
  p2p::async::RWLock gc_lock_;
  PeerState state_ = PeerState::STOPPED;
  // The host's run scope, then the node's task group: entered in that order, left in reverse.
  std::unique_ptr<p2p::async::TaskGroup> host_scope_;
  std::unique_ptr<p2p::async::TaskGroup> tasks_;
};

}  // namespace ondrel
