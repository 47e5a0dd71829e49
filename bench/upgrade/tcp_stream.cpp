#include "tcp_stream.hpp"

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

namespace p2p::bench {

namespace asio = boost::asio;

TcpStream::TcpStream(asio::ip::tcp::socket socket) : socket_(std::move(socket)) {
  socket_.set_option(asio::ip::tcp::no_delay(true));
}

async::Task<std::size_t> TcpStream::read_some(std::span<std::uint8_t> buffer) {
  async::error_code ec;
  auto n = co_await socket_.async_read_some(asio::buffer(buffer.data(), buffer.size()),
                                            asio::redirect_error(async::use_task, ec));
  if (ec == asio::error::eof) co_return 0;
  if (ec) throw StreamClosed(ec.message());
  co_return n;
}

async::Task<void> TcpStream::write(BytesView data) {
  co_await asio::async_write(socket_, asio::buffer(data.data(), data.size()), async::transfer_whole, async::use_task);
}

async::Task<void> TcpStream::close_write() {
  async::error_code ec;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
  co_return;
}

void TcpStream::close() noexcept {
  async::error_code ec;
  socket_.close(ec);
}

}  // namespace p2p::bench
