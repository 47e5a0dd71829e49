#include "p2p/muxer/stream.hpp"

#include "p2p/muxer/errors.hpp"
#include "p2p/muxer/session.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

namespace p2p::yamux {
namespace {
// Data frames of one stream written to the connection at once.
constexpr std::size_t kFramesPerWrite = 4;
}  // namespace

Stream::Stream(std::weak_ptr<Session> session, std::uint32_t id, bool outbound, std::uint32_t receive_window,
               async::Executor ex)
    : session_(std::move(session)),
      id_(id),
      outbound_(outbound),
      changed_(ex),
      write_lock_(ex),
      receive_window_(receive_window),
      window_target_(receive_window),
      send_window_(kDefaultWindow) {}

async::Task<std::size_t> Stream::read_some(std::span<std::uint8_t> buffer) {
  if (buffer.empty()) co_return 0;
  for (;;) {
    if (reset_) throw StreamReset();
    if (!received_.empty()) {
      std::size_t n = 0;
      while (n < buffer.size() && !received_.empty()) {
        const Bytes& front = received_.front();
        std::size_t take = std::min(buffer.size() - n, front.size() - front_offset_);
        std::memcpy(buffer.data() + n, front.data() + front_offset_, take);
        n += take;
        front_offset_ += take;
        if (front_offset_ == front.size()) {
          received_.pop_front();
          front_offset_ = 0;
        }
      }
      consumed_ += static_cast<std::uint32_t>(n);
      grant_window();
      co_return n;
    }
    if (remote_fin_) co_return 0;
    if (read_closed_) throw StreamClosed("stream closed");
    if (session_closed_) throw StreamClosed("session closed");
    co_await changed_.wait_change();
  }
}

void Stream::grant_window() {
  // Half the window read back is worth a frame; smaller updates would cost more than they give.
  if (consumed_ < window_target_ / 2 || remote_fin_ || reset_ || read_closed_ || session_closed_) return;
  auto session = session_.lock();
  if (!session) return;
  std::uint32_t delta = consumed_;
  if (received_.empty()) {
    // The reader keeps up: the window, not the reader, limits the stream. Double it.
    std::uint32_t growth = session->take_window_growth(window_target_);
    window_target_ += growth;
    delta += growth;
  }
  session->queue_control({FrameType::window_update, take_ack_flag(), id_, delta});
  receive_window_ += delta;
  consumed_ = 0;
}

async::Task<void> Stream::write(BytesView data) {
  const BytesView parts[1] = {data};
  co_await write_parts(parts);
}

async::Task<void> Stream::write_parts(std::span<const BytesView> parts) {
  auto session = session_.lock();
  if (!session) throw StreamClosed("session closed");
  auto held = co_await write_lock_.lock();
  for (BytesView part : parts) co_await write_locked(*session, part);
}

async::Task<void> Stream::write_locked(Session& session, BytesView data) {
  while (!data.empty()) {
    if (reset_) throw StreamReset();
    if (local_fin_) throw StreamClosed("write after close");
    if (session_closed_) throw StreamClosed("session closed");
    if (send_window_ == 0) {
      co_await changed_.wait_change();
      continue;
    }
    // Several frames go out in one write of the connection, as the window allows.
    auto n = static_cast<std::uint32_t>(
        std::min<std::size_t>({data.size(), send_window_, kFramesPerWrite * session.config().max_frame_data}));
    send_window_ -= n;
    co_await session.write_data(id_, take_ack_flag(), data.first(n));
    data = data.subspan(n);
  }
}

async::Task<void> Stream::close_write() {
  auto session = session_.lock();
  if (!session) throw StreamClosed("session closed");
  auto held = co_await write_lock_.lock();
  if (reset_) throw StreamReset();
  if (local_fin_) co_return;
  if (session_closed_) throw StreamClosed("session closed");
  local_fin_ = true;
  co_await session->write_frame({FrameType::window_update, static_cast<std::uint16_t>(flag::fin | take_ack_flag()), id_, 0});
  if (finished()) session->remove_stream(id_);
}

void Stream::close() noexcept {
  if (read_closed_) return;
  read_closed_ = true;
  received_.clear();
  changed_.notify();
  auto session = session_.lock();
  if (!session || reset_ || session_closed_) return;
  if (!local_fin_) {
    local_fin_ = true;
    session->queue_control({FrameType::window_update, static_cast<std::uint16_t>(flag::fin | take_ack_flag()), id_, 0});
  }
  if (finished()) session->remove_stream(id_);
}

void Stream::reset() noexcept {
  if (reset_) return;
  bool was_finished = finished();
  reset_ = true;
  received_.clear();
  changed_.notify();
  auto session = session_.lock();
  if (!session) return;
  if (!was_finished && !session_closed_) session->queue_control({FrameType::window_update, flag::rst, id_, 0});
  session->remove_stream(id_);
}

void Stream::on_data(Bytes payload) {
  if (reset_) return;
  if (read_closed_ || remote_fin_) {
    // Nobody will read this: the peer wrote after we closed, or after its own FIN.
    reset();
    return;
  }
  if (payload.empty()) return;
  received_.push_back(std::move(payload));
  changed_.notify();
}

bool Stream::on_window_update(std::uint32_t delta) {
  if (std::uint64_t(send_window_) + delta > std::numeric_limits<std::uint32_t>::max()) return false;
  send_window_ += delta;
  if (delta > 0) changed_.notify();
  return true;
}

void Stream::on_remote_fin() {
  if (remote_fin_ || reset_) return;
  remote_fin_ = true;
  changed_.notify();
  if (finished())
    if (auto session = session_.lock()) session->remove_stream(id_);
}

void Stream::on_remote_reset() {
  if (reset_) return;
  reset_ = true;
  received_.clear();
  changed_.notify();
  if (auto session = session_.lock()) session->remove_stream(id_);
}

void Stream::on_session_closed() {
  session_closed_ = true;
  changed_.notify();
}

std::uint16_t Stream::take_ack_flag() {
  if (outbound_ || acked_) return 0;
  acked_ = true;
  return flag::ack;
}

}  // namespace p2p::yamux
