#include "tovrik/core/block_ledger.hpp"

#include "p2p/ipld/allocator_tuning.hpp"
#include "tovrik/core/dag_walk.hpp"

#include "p2p/ipld/block_key.hpp"

#include <utility>

namespace tovrik {

BlockLedger::BlockLedger(std::shared_ptr<p2p::ipld::BlockStore> store, bool release)
    : store_(std::move(store)), release_(release) {}

std::unique_ptr<BlockLease> BlockLedger::lease() { return std::make_unique<BlockLease>(shared_from_this()); }

std::shared_ptr<void> BlockLedger::pause_sweeps() {
  ++pauses_;
  auto self = shared_from_this();
  return std::shared_ptr<void>(nullptr, [self](void*) { self->resume_sweeps(); });
}

void BlockLedger::resume_sweeps() {
  if (--pauses_ > 0) return;
  for (const auto& key : std::exchange(deferred_removals_, {}))
    if (!counts_.contains(key)) store_->remove(key);
  for (const auto& root : std::exchange(deferred_sweeps_, {})) sweep(root);
}

std::size_t BlockLedger::holders(const p2p::Cid& cid) const {
  auto it = counts_.find(p2p::ipld::block_key(cid));
  return it == counts_.end() ? 0 : it->second;
}

void BlockLedger::hold(const p2p::Cid& key) { ++counts_[key]; }

void BlockLedger::release(const p2p::Cid& key) {
  auto it = counts_.find(key);
  if (it == counts_.end()) return;
  if (--it->second > 0) return;
  counts_.erase(it);
  if (!release_) return;
  if (pauses_ > 0) {
    deferred_removals_.push_back(key);
  } else {
    store_->remove(key);
  }
}

void BlockLedger::sweep(const p2p::Cid& root) {
  if (!release_) return;
  if (pauses_ > 0) {
    deferred_sweeps_.push_back(root);
    return;
  }
  for (const auto& cid : stored_dag_blocks(*store_, root))
    if (!counts_.contains(p2p::ipld::block_key(cid))) store_->remove(cid);
}

BlockLease::~BlockLease() {
  std::size_t before = ledger_->store().count();
  for (const auto& key : held_) ledger_->release(key);
  if (root_) ledger_->sweep(*root_);
  if (ledger_->store().count() < before) p2p::ipld::release_free_memory();
}

void BlockLease::hold(const p2p::Cid& cid) {
  auto key = p2p::ipld::block_key(cid);
  if (held_.insert(key).second) ledger_->hold(key);
}

void BlockLease::release(const p2p::Cid& cid) {
  auto key = p2p::ipld::block_key(cid);
  if (held_.erase(key) > 0) ledger_->release(key);
}

void BlockLease::hold_dag(const p2p::Cid& root) {
  root_ = root;
  for (const auto& cid : stored_dag_blocks(ledger_->store(), root)) hold(cid);
}

}  // namespace tovrik
