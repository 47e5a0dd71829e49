// The receiver's side of a transfer.
#include "tovrik/core/dag_walk.hpp"
#include "tovrik/core/handshake_reader.hpp"
#include "tovrik/core/partial_download.hpp"
#include "tovrik/core/transfer_manager.hpp"

#include "tovrik/core/transfer_protocol.hpp"

#include "p2p/async/errors.hpp"
#include "p2p/log/log.hpp"
#include "p2p/peerstore/peerstore.hpp"

#include <algorithm>

namespace tovrik {

namespace {

const p2p::log::Logger kLog("tovrik");
using p2p::async::Task;

// The request's checks beyond its form: the file's name, the sender and the root.
struct CheckedRequest {
  TransferRequest request;
  std::string file_name;  // the final component of the sent name
  p2p::crypto::PeerId sender;
};

CheckedRequest check_request(const std::string& text, const p2p::crypto::PeerId& remote) {
  CheckedRequest checked{parse_request(text), "", {}};
  checked.file_name = safe_file_name(checked.request.file_name);
  try {
    checked.sender = p2p::crypto::PeerId::parse(checked.request.sender_peer_id);
  } catch (const std::exception& e) {
    throw HandshakeError("Invalid transfer request: 'sender_peer_id' is not a peer ID: " + std::string(e.what()));
  }
  if (checked.sender != remote)
    throw HandshakeError("Refused transfer request: sender_peer_id " + checked.request.sender_peer_id +
                         " is not the peer on the stream (" + remote.to_base58() + ")");
  try {
    p2p::Cid::parse(checked.request.root_cid);
  } catch (const std::exception& e) {
    throw HandshakeError("Invalid transfer request: 'root_cid' is not a CID: " + std::string(e.what()));
  }
  return checked;
}

// The "/ip4/a.b.c.d/" or "/ip6/.../" that an address starts with; empty for other forms.
std::string ip_prefix(const std::string& addr) {
  if (!addr.starts_with("/ip4/") && !addr.starts_with("/ip6/")) return {};
  auto end = addr.find('/', 5);
  return end == std::string::npos ? std::string() : addr.substr(0, end + 1);
}

// Where the sender's node can be reached for the fetch: an address the peerstore holds for it,
// ending in /p2p/ and its peer ID. The first one is taken, except that while connected the first
// one on the IP address the connection runs over comes before it: a sender's list may start with
// its loopback address, which only reaches it from its own machine.
std::optional<std::string> provider_address(p2p::Host& host, const p2p::crypto::PeerId& sender) {
  auto addrs = host.peerstore().addrs(sender);
  if (addrs.empty()) return std::nullopt;
  p2p::Multiaddr addr = addrs.front();
  for (const auto& connection : host.connections(sender)) {
    const std::string prefix = ip_prefix(connection->remote_addr().to_string());
    if (prefix.empty()) continue;
    auto same_ip = std::find_if(addrs.begin(), addrs.end(),
                                [&](const p2p::Multiaddr& a) { return a.to_string().starts_with(prefix); });
    if (same_ip != addrs.end()) {
      addr = *same_ip;
      break;
    }
  }
  if (!addr.peer_id_text()) addr = addr.encapsulate(p2p::Multiaddr::parse("/p2p/" + sender.to_base58()));
  return addr.to_string();
}

}  // namespace

Task<void> TransferManager::handle_incoming_transfer(p2p::StreamPtr stream) {
  std::shared_ptr<Transfer> record;
  std::optional<std::string> failure;
  // Dropped at the end, whatever the outcome: the fetched blocks then leave the store.
  auto lease = ledger_->lease();
  try {
    HandshakeReader reader(*stream);
    std::string text = co_await reader.read_request(kMaxRequestSize);
    auto checked = check_request(text, stream->remote_peer());
    const TransferRequest& request = checked.request;
    kLog.info("Incoming transfer: " + checked.file_name + " (" + std::to_string(request.file_size) + " bytes) from " +
              request.sender_peer_id);

    Transfer transfer;
    transfer.file_name = checked.file_name;
    transfer.file_size = request.file_size;
    transfer.root_cid = request.root_cid;
    transfer.sender_peer_id = request.sender_peer_id;
    transfer.receiver_peer_id = local_peer_id();
    transfer.status = TransferStatus::TRANSFERRING;
    transfer.started_at = now();
    record = store(std::move(transfer));

    co_await stream->write(p2p::as_bytes(ACK));
    bus_.publish(TransferStarted{record->transfer_id, record->file_name, record->sender_peer_id,
                                 record->receiver_peer_id});

    auto output = co_await receive_content(*record, checked.sender, *lease);
    record->status = TransferStatus::COMPLETED;
    record->progress = 1.0;
    record->completed_at = now();

    std::optional<std::string> write_error;
    try {
      co_await stream->write(p2p::as_bytes(DONE));
    } catch (const std::exception& e) {
      if (p2p::async::is_cancellation(std::current_exception())) throw;
      write_error = e.what();
    }
    if (write_error) {
      kLog.warning("Failed to send DONE confirmation: " + *write_error);
    } else {
      kLog.info("Sent DONE confirmation to sender");
    }
    bus_.publish(TransferCompleted{record->transfer_id, record->file_name});
    kLog.info("Transfer received: " + output);
  } catch (const std::exception& e) {
    if (p2p::async::is_cancellation(std::current_exception())) throw;
    failure = e.what();
  }
  if (!failure) co_return;
  kLog.error("Incoming transfer failed: " + *failure);
  stream->reset();
  if (record) {
    fail(*record, *failure);
  } else {
    bus_.publish(TransferFailed{"unknown", *failure});
  }
}

Task<std::string> TransferManager::receive_content(Transfer& record, const p2p::crypto::PeerId& sender,
                                                   BlockLease& lease) {
  kLog.info("Fetching file via bitswap: " + record.root_cid);
  auto provider = provider_address(*node_.host(), sender);
  if (provider) kLog.info("Using sender address for bitswap: " + *provider);
  auto root = p2p::Cid::parse(record.root_cid);
  lease.set_root(root);

  auto chunks = co_await node_.get_file_stream(record.root_cid, provider, options_.block_timeout_seconds);
  PartialDownload download(download_dir_, record.file_size);
  // Follows the chunks through the DAG, so that each block can go as soon as it is on disk.
  ContentWalk walk(*node_.block_store(), root);
  for (;;) {
    auto chunk = co_await chunks->next();
    if (!chunk) break;
    auto step = walk.next();
    for (const auto& cid : step.entered) lease.hold(cid);
    for (const auto& cid : step.finished) lease.release(cid);
    download.append(*chunk);
    if (step.content) lease.release(*step.content);
  }
  // The download directory as it is now: a change made during the fetch applies to this file.
  auto path = co_await download.finish(download_dir_, record.file_name);
  co_return path.string();
}

}  // namespace tovrik
