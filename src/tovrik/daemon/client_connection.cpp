#include "tovrik/daemon/client_connection.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>

namespace tovrik {
namespace {

namespace asio = p2p::async::asio;
constexpr auto with_error_code = asio::as_tuple(p2p::async::use_task);

std::string peer_text(const ClientConnection::Socket& socket) {
  boost::system::error_code ec;
  auto endpoint = socket.remote_endpoint(ec);
  if (ec) return "unknown";
  std::string path = endpoint.path();
  // An abstract socket name starts with a NUL byte; show it as '@' like other tools do.
  std::replace(path.begin(), path.end(), '\0', '@');
  return path;
}

bool means_client_gone(const boost::system::error_code& ec) {
  return ec == asio::error::eof || ec == asio::error::connection_reset || ec == asio::error::broken_pipe ||
         ec == asio::error::connection_aborted || ec == asio::error::not_connected ||
         ec == asio::error::bad_descriptor;
}

[[noreturn]] void throw_failure(const boost::system::error_code& ec) {
  if (means_client_gone(ec)) throw ClientGone(ec.message());
  throw boost::system::system_error(ec);
}

}  // namespace

ClientConnection::ClientConnection(Socket socket)
    : socket_(std::move(socket)), peer_(peer_text(socket_)), write_lock_(socket_.get_executor()) {}

p2p::async::Task<std::size_t> ClientConnection::receive_some(std::span<std::uint8_t> into) {
  auto [ec, n] = co_await socket_.async_read_some(asio::buffer(into.data(), into.size()), with_error_code);
  if (ec == asio::error::eof) co_return 0;
  if (ec) throw_failure(ec);
  co_return n;
}

p2p::async::Task<void> ClientConnection::send(ipc::BytesView frame) {
  auto held = co_await write_lock_.lock();
  auto [ec, written] = co_await asio::async_write(socket_, asio::buffer(frame.data(), frame.size()),
                                                p2p::async::transfer_whole, with_error_code);
  if (ec) throw_failure(ec);
}

void ClientConnection::close() noexcept {
  boost::system::error_code ignored;
  socket_.shutdown(Socket::shutdown_both, ignored);
  socket_.close(ignored);
}

}  // namespace tovrik
