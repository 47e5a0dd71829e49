#include "tovrik/ipc/async_tovrik_client.hpp"

#include "p2p/async/deadline.hpp"
#include "tovrik/ipc/frame.hpp"
#include "tovrik/ipc/messages.hpp"
#include "tovrik/ipc/response_reader.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/write.hpp>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <vector>

namespace tovrik::ipc {

namespace asio = p2p::async::asio;
using p2p::async::Task;

namespace {

constexpr auto with_error_code = asio::as_tuple(p2p::async::use_task);

// A cancellation stays a cancellation; anything else is the system's text as a ConnectionError.
[[noreturn]] void connection_failure(const boost::system::error_code& ec) {
  if (ec == asio::error::operation_aborted) throw boost::system::system_error(ec);
  throw ConnectionError(ec.message());
}

}  // namespace

AsyncTovrikClient::AsyncTovrikClient(std::filesystem::path socket_path) : socket_path_(std::move(socket_path)) {}

Task<void> AsyncTovrikClient::connect() {
  close();
  std::error_code ignored;
  if (!std::filesystem::exists(socket_path_, ignored)) {
    throw ConnectionError("Daemon not running (socket not found: " + socket_path_.string() +
                          "). Start the daemon first.");
  }
  boost::asio::local::stream_protocol::endpoint endpoint;
  try {
    endpoint = boost::asio::local::stream_protocol::endpoint(socket_path_.string());
  } catch (const boost::system::system_error&) {
    throw ConnectionError("Socket path too long: " + socket_path_.string());
  }
  Socket socket(co_await asio::this_coro::executor);
  boost::system::error_code ec;
  socket.open(endpoint.protocol(), ec);
  if (!ec) socket.native_non_blocking(true, ec);
  if (ec) connection_failure(ec);
  // A Unix-domain connect never completes later: it connects at once, or fails at once, or -
  // with the daemon's listen queue full - answers "try again". Waiting for writability there
  // (what an async connect does) reports a connection that does not exist, so the connect is
  // made here by hand and retried after a short pause until the queue has room.
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    if (::connect(socket.native_handle(), endpoint.data(), static_cast<socklen_t>(endpoint.size())) == 0) break;
    const int error = errno;
    if (error == EINTR) continue;
    if (error != EAGAIN) connection_failure(boost::system::error_code(error, boost::system::system_category()));
    co_await p2p::async::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
  socket_.emplace(std::move(socket));
}

void AsyncTovrikClient::close() noexcept {
  if (!socket_) return;
  boost::system::error_code ignored;
  socket_->close(ignored);
  socket_.reset();
}

Task<Map> AsyncTovrikClient::request(std::string action, Map params) {
  if (!socket_) throw ConnectionError("Not connected. Call connect() first.");
  const std::string id = "async-" + std::to_string(++requests_sent_);
  Bytes frame = length_prefix_pack(make_request(action, params, id));
  try {
    co_return co_await exchange(std::move(frame));
  } catch (const FrameTooLarge&) {
    close();
    throw;
  } catch (const DecodeError&) {
    throw;  // the whole frame was read: the connection is still in step
  } catch (...) {
    close();
    throw;
  }
}

Task<Map> AsyncTovrikClient::exchange(Bytes frame) {
  auto [write_error, written] = co_await asio::async_write(*socket_, asio::buffer(frame), p2p::async::transfer_whole,
                                                          with_error_code);
  if (write_error) connection_failure(write_error);

  ResponseReader reader;
  std::vector<std::uint8_t> chunk(ResponseReader::kChunkSize);
  for (;;) {
    auto [ec, n] = co_await socket_->async_read_some(asio::buffer(chunk), with_error_code);
    if (ec == asio::error::eof || ec == asio::error::connection_reset) reader.connection_ended();
    if (ec) connection_failure(ec);
    if (auto response = reader.feed(BytesView(chunk).first(n))) co_return std::move(*response);
  }
}

Task<Map> AsyncTovrikClient::call(ActionCall c) { co_return co_await request(std::move(c.action), std::move(c.params)); }

Task<Map> AsyncTovrikClient::health() { return call(calls::health()); }
Task<Map> AsyncTovrikClient::get_identity() { return call(calls::get_identity()); }
Task<Array> AsyncTovrikClient::discover_peers() {
  co_return data_list(co_await call(calls::discover_peers()), "peers");
}
Task<Map> AsyncTovrikClient::get_peer(std::string peer_id) { return call(calls::get_peer(peer_id)); }
Task<Map> AsyncTovrikClient::send_file(std::string file_path, std::string target_peer_id) {
  return call(calls::send_file(file_path, target_peer_id));
}
Task<Array> AsyncTovrikClient::list_transfers() {
  co_return data_list(co_await call(calls::list_transfers()), "transfers");
}
Task<Map> AsyncTovrikClient::get_transfer(std::string transfer_id) { return call(calls::get_transfer(transfer_id)); }
Task<Map> AsyncTovrikClient::cancel_transfer(std::string transfer_id) {
  return call(calls::cancel_transfer(transfer_id));
}
Task<Map> AsyncTovrikClient::connect_peer(std::string addr) { return call(calls::connect_peer(addr)); }
Task<Map> AsyncTovrikClient::ping(std::string peer_id, std::int64_t count) { return call(calls::ping(peer_id, count)); }
Task<std::string> AsyncTovrikClient::get_download_dir() {
  co_return data_text(co_await call(calls::get_download_dir()), "download_dir");
}
Task<std::string> AsyncTovrikClient::set_download_dir(std::string new_dir) {
  co_return checked_download_dir(co_await call(calls::set_download_dir(new_dir)));
}

}  // namespace tovrik::ipc
