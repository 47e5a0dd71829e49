// The node's keep-alive: every connected peer is pinged each cycle so that idle connections
// stay open; a peer whose ping fails is disconnected.

#include "ondrel/peer.hpp"

#include "p2p/async/deadline.hpp"
#include "p2p/log/log.hpp"
#include "p2p/network/error_text.hpp"

namespace ondrel {
namespace {
const p2p::log::Logger kLog("ondrel.peer");
}

Task<void> Peer::keep_alive_loop() {
  for (;;) {
    co_await p2p::async::sleep_for(keep_alive_.interval);
    std::exception_ptr failure;
    try {
      // Each cycle has its own limit; the loop does not wait for the pings.
      auto limit = std::make_shared<p2p::async::Semaphore>(executor_, keep_alive_.pings_per_cycle);
      for (const auto& peer : host_->connected_peers())
        if (!host_->connections(peer).empty()) tasks_->spawn(keep_alive_ping(peer, limit));
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) kLog.debug("Keep-alive loop error: " + p2p::error_text(failure));
  }
}

Task<void> Peer::keep_alive_ping(p2p::crypto::PeerId peer, std::shared_ptr<p2p::async::Semaphore> limit) {
  auto held = co_await limit->scoped();
  std::exception_ptr failure;
  try {
    // A ping that does not answer in time leaves the connection alone.
    co_await p2p::async::move_on_after(keep_alive_.ping_timeout, keep_alive_.pinger(*host_, peer));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    if (p2p::async::is_cancellation(failure)) std::rethrow_exception(failure);
    kLog.debug("Keep-alive ping failed for " + peer.to_base58() + ": " + p2p::error_text(failure));
    // A failure to close must not reach the task group: it would stop the whole node.
    try {
      host_->disconnect(peer);
    } catch (const std::exception& e) {
      kLog.debug("Closing the connections to " + peer.to_base58() + " failed: " + e.what());
    }
  }
}

}  // namespace ondrel
