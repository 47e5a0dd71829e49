#include "p2p/transport/tcp_stream.hpp"

#include <boost/asio/write.hpp>

namespace p2p {

namespace asio = boost::asio;

TcpStream::TcpStream(asio::ip::tcp::socket socket) : socket_(std::move(socket)) {}

TcpStream::~TcpStream() { close(); }

void TcpStream::fail(const boost::system::error_code& ec, const char* op) const {
  if (reset_) throw StreamClosed("stream reset");
  if (closed_) throw StreamClosed("stream closed");
  if (ec == asio::error::operation_aborted) throw boost::system::system_error(ec);  // our task was cancelled
  if (ec == asio::error::connection_reset) throw StreamClosed("connection reset by peer");
  if (ec == asio::error::broken_pipe) throw StreamClosed("connection closed by peer");
  throw StreamClosed(std::string("tcp ") + op + " failed: " + ec.message());
}

async::Task<std::size_t> TcpStream::read_some(std::span<std::uint8_t> buffer) {
  if (closed_) fail({}, "read");
  async::error_code ec;
  std::size_t n = co_await socket_.async_read_some(asio::buffer(buffer.data(), buffer.size()),
                                                   asio::redirect_error(async::use_task, ec));
  if (ec == asio::error::eof && !closed_) co_return 0;
  if (ec) fail(ec, "read");
  co_return n;
}

async::Task<void> TcpStream::write(BytesView data) {
  if (closed_ || write_closed_) throw StreamClosed(reset_ ? "stream reset" : "write after close");
  async::error_code ec;
  co_await asio::async_write(socket_, asio::buffer(data.data(), data.size()), async::transfer_whole,
                             asio::redirect_error(async::use_task, ec));
  if (ec) fail(ec, "write");
}

async::Task<void> TcpStream::close_write() {
  if (closed_) fail({}, "close_write");
  if (write_closed_) co_return;
  write_closed_ = true;
  async::error_code ignored;  // ENOTCONN once the remote is gone: nothing left to end
  socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  co_return;
}

void TcpStream::close() noexcept {
  if (closed_) return;
  closed_ = true;
  async::error_code ignored;
  socket_.close(ignored);
}

void TcpStream::reset() noexcept {
  if (closed_) return;
  reset_ = true;
  async::error_code ignored;
  socket_.set_option(asio::socket_base::linger(true, 0), ignored);
  close();
}

}  // namespace p2p
