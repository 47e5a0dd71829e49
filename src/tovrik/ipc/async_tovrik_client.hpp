#pragma once
// The asynchronous IPC client, for code running on the event loop (the command line).

#include "p2p/async/asio.hpp"
#include "tovrik/ipc/client_calls.hpp"
#include "tovrik/ipc/constants.hpp"
#include "tovrik/ipc/errors.hpp"
#include "tovrik/ipc/value.hpp"

#include <boost/asio/local/stream_protocol.hpp>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tovrik::ipc {

/// Talks to the daemon over its Unix socket, one request at a time, as coroutines on the calling
/// task's executor. Sets no timeouts (wrap calls in p2p::async::with_timeout where needed).
///
/// The object must outlive the coroutines it returns. Users call connect() and close()
/// themselves; the destructor also closes. Errors are those of TovrikClient, without
/// TimeoutError; a cancelled request ends with Asio's operation_aborted. After a failure in the
/// middle of a request (connection error, oversize frame, cancellation) the connection is closed.
class AsyncTovrikClient {
 public:
  /// A client for the socket at `socket_path`, used as given (a leading "~" is not expanded).
  explicit AsyncTovrikClient(std::filesystem::path socket_path = DEFAULT_SOCK_PATH);

  AsyncTovrikClient(AsyncTovrikClient&&) noexcept = default;
  AsyncTovrikClient& operator=(AsyncTovrikClient&&) noexcept = default;
  /// Closes the connection if one is open.
  ~AsyncTovrikClient() = default;

  /// The socket path as held.
  const std::filesystem::path& socket_path() const noexcept { return socket_path_; }
  /// True between a successful connect() and close().
  bool is_connected() const noexcept { return socket_.has_value(); }

  /// Opens the connection on the calling task's executor. Throws ConnectionError "Daemon not
  /// running (socket not found: {path}). Start the daemon first." when no file exists at the
  /// path (nothing is attempted then), or with the system's text when the connection fails.
  /// Replaces a connection already open. While the daemon's listen queue is full, waits (without
  /// holding up the event loop) until it has room, as a blocking connect would.
  p2p::async::Task<void> connect();

  /// Closes the connection if one is open; does nothing otherwise. Closing needs no waiting, so
  /// this is an ordinary call.
  void close() noexcept;

  /// Sends one request ("async-{n}" as its id) and returns the whole response map without
  /// judging `ok`; the failures are those of TovrikClient::request.
  p2p::async::Task<Map> request(std::string action, Map params = {});

  // Convenience methods, one per daemon action; they match TovrikClient's.

  p2p::async::Task<Map> health();
  p2p::async::Task<Map> get_identity();
  /// The `peers` list of the answer; empty when absent (also when `ok` is false).
  p2p::async::Task<Array> discover_peers();
  p2p::async::Task<Map> get_peer(std::string peer_id);
  p2p::async::Task<Map> send_file(std::string file_path, std::string target_peer_id);
  /// The `transfers` list of the answer; empty when absent.
  p2p::async::Task<Array> list_transfers();
  p2p::async::Task<Map> get_transfer(std::string transfer_id);
  p2p::async::Task<Map> cancel_transfer(std::string transfer_id);
  p2p::async::Task<Map> connect_peer(std::string addr);
  p2p::async::Task<Map> ping(std::string peer_id, std::int64_t count = 3);
  /// The `download_dir` of the answer; empty when absent.
  p2p::async::Task<std::string> get_download_dir();
  /// The resolved `download_dir`; throws std::runtime_error with the answer's `error` (or
  /// "Failed to set download dir") unless `ok` is true.
  p2p::async::Task<std::string> set_download_dir(std::string new_dir);

 private:
  using Socket = boost::asio::local::stream_protocol::socket;

  p2p::async::Task<Map> call(ActionCall c);
  p2p::async::Task<Map> exchange(Bytes frame);

  std::filesystem::path socket_path_;
  std::optional<Socket> socket_;
  std::uint64_t requests_sent_ = 0;
};

/// The name the command line uses for the asynchronous client.
using DaemonClient = AsyncTovrikClient;

}  // namespace tovrik::ipc
