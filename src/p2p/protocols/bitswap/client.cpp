#include "p2p/protocols/bitswap/client.hpp"

#include "p2p/async/deadline.hpp"
#include "p2p/async/errors.hpp"
#include "p2p/ipld/block_key.hpp"
#include "p2p/ipld/verify.hpp"

#include <algorithm>

namespace p2p::bitswap {

using Answer = PeerAsk::Answer;
using async::Clock;

Client::Client(Network& network, std::shared_ptr<ipld::BlockStore> store, std::shared_ptr<ProviderFinder> finder,
               const BitswapConfig& config, BitswapStats& stats, Stored stored)
    : network_(network),
      store_(std::move(store)),
      finder_(std::move(finder)),
      config_(config),
      stats_(stats),
      stored_(std::move(stored)) {}

Client::~Client() = default;

bool Client::is_wanted(const Cid& cid) const { return wants_.contains(ipld::block_key(cid)); }

async::Task<std::optional<Bytes>> Client::get(Cid cid, std::optional<crypto::PeerId> hint,
                                              std::chrono::milliseconds timeout, SessionPeers* session) {
  if (cid.empty()) co_return std::nullopt;
  // An identity CID carries its block.
  if (cid.hash().code() == hash_code::identity) co_return cid.hash().digest();
  std::optional<Bytes> local;
  try {
    local = store_->get(cid);
  } catch (const std::exception& e) {
    log_.debug("Block store failed for " + cid.to_string() + ": " + e.what());
  }
  if (local) co_return local;

  std::vector<crypto::PeerId> hints;
  if (hint) hints.push_back(*hint);
  if (session != nullptr) hints.insert(hints.end(), session->peers().begin(), session->peers().end());
  Hold hold = acquire(cid, hints);
  std::shared_ptr<WantResult> result = hold.result();
  if (!result->done.is_set()) {
    bool arrived = co_await async::move_on_after(timeout, result->done.wait());
    if (!arrived) co_return std::nullopt;
  }
  if (!result->block) co_return std::nullopt;
  if (session != nullptr && result->from) session->remember(*result->from);
  // The only waiter left (this call holds the result twice: here and in its hold) takes the bytes.
  if (result.use_count() == 2) co_return std::move(*result->block);
  co_return *result->block;
}

async::Task<std::map<Bytes, Bytes>> Client::get_batch(std::vector<Cid> cids, std::optional<crypto::PeerId> hint,
                                                      std::chrono::milliseconds timeout, std::size_t batch_size,
                                                      SessionPeers* session) {
  std::map<Bytes, Bytes> out;
  batch_size = std::max<std::size_t>(batch_size, 1);
  auto ex = co_await async::current_executor();
  for (std::size_t at = 0; at < cids.size(); at += batch_size) {
    async::TaskGroup group(ex);
    const std::size_t end = std::min(cids.size(), at + batch_size);
    for (std::size_t i = at; i < end; ++i) group.spawn(fetch_into(cids[i], hint, timeout, session, out));
    co_await group.join();
  }
  co_return out;
}

async::Task<void> Client::fetch_into(Cid cid, std::optional<crypto::PeerId> hint, std::chrono::milliseconds timeout,
                                     SessionPeers* session, std::map<Bytes, Bytes>& out) {
  std::optional<Bytes> block = co_await get(cid, std::move(hint), timeout, session);
  if (block) out.insert_or_assign(cid.bytes(), std::move(*block));
}

Client::Hold Client::acquire(const Cid& cid, const std::vector<crypto::PeerId>& hints) {
  const Cid key = ipld::block_key(cid);
  const auto now = Clock::now();
  auto [at, fresh] = wants_.try_emplace(key);
  Want& want = at->second;
  if (fresh) {
    want.cid = cid;
    want.result = std::make_shared<WantResult>(network_.host().executor());
    want.started = now;
  }
  ++want.holders;
  for (const crypto::PeerId& hint : hints) {
    if (hint == network_.host().id() || std::find(want.hints.begin(), want.hints.end(), hint) != want.hints.end()) continue;
    want.hints.push_back(hint);
  }
  advance(want, now);
  return Hold(this, key, want.result);
}

void Client::release(const Cid& key, const std::shared_ptr<WantResult>& result) {
  auto at = wants_.find(key);
  if (at == wants_.end() || at->second.result != result) return;  // completed meanwhile
  if (--at->second.holders > 0) return;
  cancel_at_peers(at->second, std::nullopt);
  wants_.erase(at);
}

Want* Client::find_live(const Cid& key, const std::shared_ptr<WantResult>& result) {
  auto at = wants_.find(key);
  if (at == wants_.end() || !result || at->second.result != result) return nullptr;
  return &at->second;
}

void Client::ask_have(Want& want, const crypto::PeerId& peer) {
  PeerAsk& ask = want.asked[peer];
  ask.asked_have = true;
  network_.send_wants(peer, {WantEntry{want.cid, config_.want_priority, false, WantType::have, true}});
}

void Client::ask_block(Want& want, const crypto::PeerId& peer, Clock::time_point now) {
  PeerAsk& ask = want.asked[peer];
  ask.asked_block = true;
  ask.block_asked_at = now;
  network_.send_wants(peer, {WantEntry{want.cid, config_.want_priority, false, WantType::block, true}});
}

void Client::advance(Want& want, Clock::time_point now) {
  bool block_pending = std::any_of(want.asked.begin(), want.asked.end(), [&](const auto& item) {
    const PeerAsk& ask = item.second;
    return ask.asked_block && ask.answer != Answer::dont_have && now - ask.block_asked_at < config_.block_timeout;
  });

  if (!block_pending) {
    // A peer that said it has the block: hints first.
    std::optional<crypto::PeerId> holder;
    for (const crypto::PeerId& hint : want.hints) {
      auto ask = want.asked.find(hint);
      if (ask != want.asked.end() && ask->second.answer == Answer::have && !ask->second.asked_block) {
        holder = hint;
        break;
      }
    }
    if (!holder) {
      for (const auto& [peer, ask] : want.asked) {
        if (ask.answer == Answer::have && !ask.asked_block) {
          holder = peer;
          break;
        }
      }
    }
    if (holder) {
      ask_block(want, *holder, now);
      block_pending = true;
    }
  }
  if (!block_pending) {
    // The first hint that has not said no is asked for the block itself.
    for (const crypto::PeerId& hint : want.hints) {
      auto ask = want.asked.find(hint);
      if (ask == want.asked.end() || (!ask->second.asked_block && ask->second.answer != Answer::dont_have)) {
        ask_block(want, hint, now);
        block_pending = true;
        break;
      }
    }
  }
  // The other hints hear of the want too.
  for (const crypto::PeerId& hint : want.hints) {
    auto ask = want.asked.find(hint);
    if (ask == want.asked.end()) ask_have(want, hint);
  }
  if (block_pending) return;

  if (!want.broadcast) broadcast(want, now);
  bool anyone_may_have = std::any_of(want.asked.begin(), want.asked.end(),
                                     [](const auto& item) { return item.second.answer != Answer::dont_have; });
  if (!anyone_may_have) maybe_search(want, now);
}

void Client::broadcast(Want& want, Clock::time_point now) {
  want.broadcast = true;
  want.last_broadcast = now;
  for (const crypto::PeerId& peer : network_.peers()) {
    if (!want.asked.contains(peer)) ask_have(want, peer);
  }
}

void Client::rebroadcast(Want& want, Clock::time_point now) {
  want.last_broadcast = now;
  for (const crypto::PeerId& peer : network_.peers()) {
    auto ask = want.asked.find(peer);
    if (ask == want.asked.end()) {
      ask_have(want, peer);
    } else if (ask->second.answer == Answer::dont_have) {
      // It may have the block by now.
      ask->second = PeerAsk{};
      ask_have(want, peer);
    }
  }
}

void Client::maybe_search(Want& want, Clock::time_point now) {
  if (!finder_ || group_ == nullptr || want.searching) return;
  if (want.searched && now - want.searched_at < config_.rebroadcast_interval) return;
  want.searching = true;
  group_->spawn(search(ipld::block_key(want.cid), want.result));
}

async::Task<void> Client::search(Cid key, std::weak_ptr<WantResult> token) {
  Cid cid;
  {
    Want* want = find_live(key, token.lock());
    if (want == nullptr) co_return;
    cid = want->cid;
  }
  std::vector<PeerInfo> providers = co_await finder_->find(cid);
  std::vector<crypto::PeerId> reached;
  {
    async::TaskGroup dials(co_await async::current_executor());
    for (PeerInfo& provider : providers) {
      if (provider.id.empty() || provider.id == network_.host().id()) continue;
      if (network_.host().is_connected(provider.id)) {
        reached.push_back(provider.id);
      } else {
        dials.spawn(connect_provider(std::move(provider), reached));
      }
    }
    co_await dials.join();
  }
  Want* want = find_live(key, token.lock());
  if (want == nullptr) co_return;
  want->searching = false;
  want->searched = true;
  want->searched_at = Clock::now();
  log_.debug("Found " + std::to_string(reached.size()) + " reachable providers of " + cid.to_string());
  for (const crypto::PeerId& peer : reached) {
    if (!want->asked.contains(peer)) ask_have(*want, peer);
  }
}

async::Task<void> Client::connect_provider(PeerInfo provider, std::vector<crypto::PeerId>& reached) {
  try {
    std::string what = "connecting to a provider timed out";
    co_await async::with_timeout(config_.dial_timeout, network_.host().connect(provider.id, provider.addrs), std::move(what));
    reached.push_back(provider.id);
  } catch (const boost::system::system_error& e) {
    if (e.code() == boost::asio::error::operation_aborted) throw;
    log_.debug("Cannot connect to provider " + provider.id.to_string() + ": " + e.what());
  } catch (const std::exception& e) {
    log_.debug("Cannot connect to provider " + provider.id.to_string() + ": " + e.what());
  }
}

void Client::cancel_at_peers(const Want& want, const std::optional<crypto::PeerId>& except) {
  for (const auto& [peer, ask] : want.asked) {
    if (except && peer == *except) continue;
    if (!ask.asked_have && !ask.asked_block) continue;
    network_.send_wants(peer, {WantEntry{want.cid, config_.want_priority, true, WantType::block, false}});
  }
}

void Client::complete(Want& want, Bytes block, std::optional<crypto::PeerId> from) {
  const Cid key = ipld::block_key(want.cid);
  cancel_at_peers(want, from);
  want.result->block = std::move(block);
  want.result->from = std::move(from);
  want.result->done.set();
  wants_.erase(key);
}

void Client::on_block(const crypto::PeerId& from, Block block) {
  auto at = wants_.find(ipld::block_key(block.cid));
  if (at == wants_.end()) {
    ++stats_.unwanted_blocks;
    log_.debug("Ignored block " + block.cid.to_string() + " from " + from.to_string() + ": not wanted (any more)");
    return;
  }
  // The decoder named the block by hashing its bytes, so finding the want under that name is
  // the check that the bytes are the wanted ones: a forged block names some other CID and
  // counts as unwanted above. Hashing again here would double the cost of every fetch.
  Want& want = at->second;
  try {
    store_->put(want.cid, block.data);
  } catch (const std::exception& e) {
    log_.debug("Could not store block " + want.cid.to_string() + ": " + e.what());
  }
  ++stats_.blocks_received;
  stats_.block_bytes_received += block.data.size();
  const Cid cid = want.cid;
  complete(want, std::move(block.data), from);
  if (stored_) stored_(cid);
}

void Client::on_local_block(const Cid& cid, BytesView block) {
  auto at = wants_.find(ipld::block_key(cid));
  if (at == wants_.end() || !ipld::block_matches(at->second.cid, block)) return;
  complete(at->second, Bytes(block.begin(), block.end()), std::nullopt);
}

void Client::on_presence(const crypto::PeerId& from, const BlockPresence& presence) {
  auto at = wants_.find(ipld::block_key(presence.cid));
  if (at == wants_.end()) return;
  Want& want = at->second;
  want.asked[from].answer = presence.type == Presence::have ? Answer::have : Answer::dont_have;
  advance(want, Clock::now());
}

void Client::on_peer_connected(const crypto::PeerId& peer) {
  if (peer == network_.host().id()) return;
  for (auto& [key, want] : wants_) {
    if (want.broadcast && !want.asked.contains(peer)) ask_have(want, peer);
  }
}

void Client::on_peer_gone(const crypto::PeerId& peer) {
  const auto now = Clock::now();
  for (auto& [key, want] : wants_) {
    auto ask = want.asked.find(peer);
    if (ask == want.asked.end()) continue;
    ask->second.answer = Answer::dont_have;
    advance(want, now);
  }
}

void Client::tick(Clock::time_point now) {
  for (auto& [key, want] : wants_) {
    if (!want.broadcast && now - want.started >= config_.broadcast_delay) {
      broadcast(want, now);
    } else if (want.broadcast && now - want.last_broadcast >= config_.rebroadcast_interval) {
      rebroadcast(want, now);
    }
    bool anyone_has = std::any_of(want.asked.begin(), want.asked.end(),
                                  [](const auto& item) { return item.second.answer == Answer::have; });
    if (!anyone_has && now - want.started >= config_.provider_delay) maybe_search(want, now);
    advance(want, now);
  }
}

async::Task<void> Client::run_ticks() {
  for (;;) {
    co_await async::sleep_for(config_.tick_interval);
    tick(Clock::now());
  }
}

}  // namespace p2p::bitswap
