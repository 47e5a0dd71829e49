#include "p2p/muxer/session.hpp"

#include "p2p/async/deadline.hpp"
#include "p2p/async/task_group.hpp"

#include <algorithm>

namespace p2p::yamux {

struct Session::PendingPing {
  explicit PendingPing(const async::Executor& ex) : done(ex) {}
  async::Event done;
  bool answered = false;
};

struct Session::Runtime {
  Runtime(const async::Executor& executor, std::size_t accept_backlog)
      : ex(executor), write_lock(executor), control_ready(executor), acks_changed(executor),
        accepted(executor, accept_backlog) {}
  async::Executor ex;
  async::Mutex write_lock;
  async::Event control_ready;
  async::Event acks_changed;
  async::Channel<std::shared_ptr<Stream>> accepted;
  std::map<std::uint32_t, std::shared_ptr<PendingPing>> pings;
};

namespace {
std::shared_ptr<BufferedStream> buffered(ByteStreamPtr s) {
  if (auto b = std::dynamic_pointer_cast<BufferedStream>(s)) return b;
  return std::make_shared<BufferedStream>(std::move(s));
}
}  // namespace

Session::Session(ByteStreamPtr secured, bool is_client, Config config)
    : conn_(buffered(std::move(secured))), reader_(conn_), is_client_(is_client), config_(config), next_id_(is_client ? 1 : 2) {
  config_.initial_window = std::max(config_.initial_window, kDefaultWindow);
  config_.max_window = std::max(config_.max_window, config_.initial_window);
  config_.max_frame_data = std::max<std::uint32_t>(config_.max_frame_data, 1);
  config_.accept_backlog = std::max<std::size_t>(config_.accept_backlog, 1);
  config_.max_ack_backlog = std::max<std::size_t>(config_.max_ack_backlog, 1);
}

Session::~Session() { close(); }

void Session::bind(const async::Executor& ex) {
  if (!rt_) rt_ = std::make_unique<Runtime>(ex, config_.accept_backlog);
}

// ---- reading ----

async::Task<void> Session::run() {
  bind(co_await async::current_executor());
  auto keep_alive = weak_from_this().lock();
  std::exception_ptr error;
  std::optional<ProtocolError> violation;
  try {
    co_await async::task_scope([this](async::TaskGroup& g) -> async::Task<void> {
      g.spawn(control_writer());
      co_await read_loop();
    });
  } catch (const ProtocolError& e) {
    violation = e;
    error = std::current_exception();
  } catch (...) {
    error = std::current_exception();
  }
  if (violation) co_await break_off(*violation);
  bool closed_by_us = closed_;
  close();
  if (!error || async::is_cancellation(error)) {
    if (error) std::rethrow_exception(error);
    co_return;
  }
  if (closed_by_us && !violation) co_return;  // close() ended the reads
  try {
    std::rethrow_exception(error);
  } catch (const ProtocolError&) {
    throw;
  } catch (const StreamClosed&) {
    co_return;  // the connection went away
  }
}

async::Task<void> Session::break_off(const ProtocolError&) {
  try {
    co_await async::move_on_after(
        config_.go_away_timeout,
        write_frame({FrameType::go_away, 0, 0, static_cast<std::uint32_t>(GoAwayCode::protocol_error)}));
  } catch (...) {
    // The connection may be gone already; closing follows either way.
  }
}

async::Task<void> Session::read_loop() {
  for (;;) {
    auto header = co_await reader_.next_header();
    if (!header) co_return;
    switch (header->type) {
      case FrameType::data:
      case FrameType::window_update:
        co_await on_stream_frame(*header);
        break;
      case FrameType::ping:
        on_ping(*header);
        break;
      case FrameType::go_away:
        remote_go_away_ = true;
        rt_->acks_changed.notify();
        break;
    }
  }
}

void Session::on_inbound_syn(const FrameHeader& h) {
  std::uint32_t id = h.stream_id;
  if (streams_.count(id)) throw ProtocolError("Yamux SYN for stream " + std::to_string(id) + ", which is open");
  bool peer_parity = (id % 2 == 0) == is_client_;
  if (!peer_parity) throw ProtocolError("Yamux stream " + std::to_string(id) + " has our parity");
  if (id <= last_remote_id_) throw ProtocolError("Yamux stream id " + std::to_string(id) + " reused");
  last_remote_id_ = id;
  if (go_away_sent_ || inbound_streams_ >= config_.max_inbound_streams) {
    queue_control({FrameType::window_update, flag::rst, id, 0});
    return;
  }
  auto stream = std::make_shared<Stream>(weak_from_this(), id, false, config_.initial_window, rt_->ex);
  if (!async::try_offer(rt_->accepted, stream)) {  // nobody is accepting fast enough
    queue_control({FrameType::window_update, flag::rst, id, 0});
    return;
  }
  streams_.emplace(id, stream);
  ++inbound_streams_;
}

async::Task<void> Session::discard(std::uint32_t length) {
  // The stream may have been granted up to max_window before it ended.
  if (length > config_.max_window) throw ProtocolError("Yamux data frame larger than any window");
  if (length > 0) co_await reader_.payload(length);
}

async::Task<void> Session::on_stream_frame(const FrameHeader& h) {
  if (h.has(flag::syn)) on_inbound_syn(h);
  auto it = streams_.find(h.stream_id);
  if (it == streams_.end()) {
    // A stream that ended (or was refused) while frames were under way.
    if (h.type == FrameType::data) co_await discard(h.length);
    co_return;
  }
  std::shared_ptr<Stream> s = it->second;
  if (h.has(flag::ack) && s->outbound_ && !s->acked_) {
    s->acked_ = true;
    --unacked_outbound_;
    rt_->acks_changed.notify();
  }
  if (h.type == FrameType::data) {
    if (h.length > s->receive_window_)
      throw ProtocolError("Yamux data frame of " + std::to_string(h.length) + " bytes exceeds the window of stream " +
                          std::to_string(h.stream_id) + " (" + std::to_string(s->receive_window_) + " bytes)");
    s->receive_window_ -= h.length;
    if (h.length > 0) s->on_data(co_await reader_.payload(h.length));
  } else if (!s->on_window_update(h.length)) {
    throw ProtocolError("Yamux window of stream " + std::to_string(h.stream_id) + " overflows");
  }
  if (h.has(flag::fin)) s->on_remote_fin();
  if (h.has(flag::rst)) s->on_remote_reset();
}

void Session::on_ping(const FrameHeader& h) {
  if (h.has(flag::syn)) {
    queue_control({FrameType::ping, flag::ack, 0, h.length});
  } else if (h.has(flag::ack)) {
    auto it = rt_->pings.find(h.length);
    if (it == rt_->pings.end()) return;  // an answer nobody waits for any more
    it->second->answered = true;
    it->second->done.set();
  }
}

// ---- writing ----

void Session::queue_control(const FrameHeader& header) {
  if (closed_) return;
  append_header(control_out_, header);
  if (control_out_.size() > config_.max_queued_control) {
    // The peer keeps asking for answers while not reading them.
    close();
    return;
  }
  if (rt_) rt_->control_ready.notify();
}

async::Task<void> Session::write_frame(const FrameHeader& header, BytesView payload) {
  auto held = co_await rt_->write_lock.lock();
  if (closed_) throw StreamClosed("session closed");
  write_buffer_.clear();
  write_buffer_.swap(control_out_);  // control frames queued so far go first
  append_header(write_buffer_, header);
  write_buffer_.insert(write_buffer_.end(), payload.begin(), payload.end());
  try {
    co_await conn_->write(write_buffer_);
  } catch (...) {
    close();
    throw;
  }
}

async::Task<void> Session::write_data(std::uint32_t id, std::uint16_t first_flags, BytesView data) {
  auto held = co_await rt_->write_lock.lock();
  if (closed_) throw StreamClosed("session closed");
  // Control frames queued so far go first, then each data frame's header and its slice of
  // `data`, which is handed down where it lies rather than copied behind the header.
  write_buffer_.clear();
  write_buffer_.swap(control_out_);
  const std::size_t control = write_buffer_.size();
  std::uint16_t flags = first_flags;
  for (std::size_t at = 0; at < data.size();) {
    std::size_t n = std::min<std::size_t>(data.size() - at, config_.max_frame_data);
    append_header(write_buffer_, {FrameType::data, flags, id, static_cast<std::uint32_t>(n)});
    at += n;
    flags = 0;
  }
  write_parts_.clear();
  const BytesView headers(write_buffer_);
  if (control > 0) write_parts_.push_back(headers.first(control));
  std::size_t header_at = control;
  for (std::size_t at = 0; header_at < headers.size(); header_at += kHeaderSize) {
    std::size_t n = std::min<std::size_t>(data.size() - at, config_.max_frame_data);
    write_parts_.push_back(headers.subspan(header_at, kHeaderSize));
    if (n > 0) write_parts_.push_back(data.subspan(at, n));
    at += n;
  }
  try {
    co_await conn_->write_parts(write_parts_);
  } catch (...) {
    close();
    throw;
  }
}

async::Task<void> Session::control_writer() {
  for (;;) {
    while (control_out_.empty()) co_await rt_->control_ready.wait_change();
    auto held = co_await rt_->write_lock.lock();
    if (closed_) co_return;
    if (control_out_.empty()) continue;  // a frame writer took them along
    write_buffer_.clear();
    write_buffer_.swap(control_out_);
    co_await conn_->write(write_buffer_);
  }
}

// ---- streams ----

async::Task<ByteStreamPtr> Session::open_stream() {
  bind(co_await async::current_executor());
  for (;;) {
    if (closed_) throw StreamClosed("session closed");
    if (go_away_sent_ || remote_go_away_) throw StreamClosed("session is going away");
    if (unacked_outbound_ < config_.max_ack_backlog) break;
    co_await rt_->acks_changed.wait_change();
  }
  if (next_id_ > 0xFFFFFFFDu) throw StreamClosed("Yamux stream ids exhausted");
  std::uint32_t id = next_id_;
  next_id_ += 2;
  auto stream = std::make_shared<Stream>(weak_from_this(), id, true, config_.initial_window, rt_->ex);
  streams_.emplace(id, stream);
  ++unacked_outbound_;
  try {
    co_await write_frame({FrameType::window_update, flag::syn, id, window_increment()});
  } catch (...) {
    remove_stream(id);
    throw;
  }
  co_return stream;
}

async::Task<ByteStreamPtr> Session::accept_stream() {
  bind(co_await async::current_executor());
  if (closed_) throw StreamClosed("session closed");
  async::error_code ec;
  auto stream = co_await rt_->accepted.async_receive(boost::asio::redirect_error(async::use_task, ec));
  if (ec) {
    if (async::is_channel_closed(ec)) throw StreamClosed("session closed");
    throw boost::system::system_error(ec);
  }
  if (!stream->reset_ && !stream->session_closed_)
    queue_control({FrameType::window_update, stream->take_ack_flag(), stream->id_, window_increment()});
  co_return stream;
}

void Session::remove_stream(std::uint32_t id) {
  auto it = streams_.find(id);
  if (it == streams_.end()) return;
  auto& s = it->second;
  if (!s->outbound_) {
    --inbound_streams_;
  } else if (!s->acked_) {
    s->acked_ = true;
    --unacked_outbound_;
    if (rt_) rt_->acks_changed.notify();
  }
  window_growth_ -= s->window_target_ - config_.initial_window;
  streams_.erase(it);
}

std::uint32_t Session::take_window_growth(std::uint32_t current) {
  std::size_t room = config_.max_window_growth - std::min(window_growth_, config_.max_window_growth);
  auto growth = static_cast<std::uint32_t>(std::min<std::size_t>({current, config_.max_window - current, room}));
  window_growth_ += growth;
  return growth;
}

// ---- session ----

async::Task<async::Duration> Session::ping() {
  bind(co_await async::current_executor());
  if (closed_) throw StreamClosed("session closed");
  std::uint32_t value = next_ping_++;
  auto pending = std::make_shared<PendingPing>(rt_->ex);
  rt_->pings[value] = pending;
  auto start = async::Clock::now();
  try {
    co_await write_frame({FrameType::ping, flag::syn, 0, value});
    co_await pending->done.wait();
  } catch (...) {
    rt_->pings.erase(value);
    throw;
  }
  rt_->pings.erase(value);
  if (!pending->answered) throw StreamClosed("session closed before the ping was answered");
  co_return async::Clock::now() - start;
}

async::Task<void> Session::go_away() {
  bind(co_await async::current_executor());
  if (closed_) throw StreamClosed("session closed");
  if (go_away_sent_) co_return;
  go_away_sent_ = true;
  co_await write_frame({FrameType::go_away, 0, 0, static_cast<std::uint32_t>(GoAwayCode::normal)});
}

void Session::close() noexcept {
  if (closed_) return;
  closed_ = true;
  conn_->close();
  auto streams = std::move(streams_);
  streams_.clear();
  inbound_streams_ = 0;
  unacked_outbound_ = 0;
  window_growth_ = 0;
  for (auto& [id, s] : streams) s->on_session_closed();
  control_out_.clear();
  if (rt_) {
    rt_->accepted.close();
    for (auto& [value, p] : rt_->pings) p->done.set();
    rt_->control_ready.notify();
    rt_->acks_changed.notify();
  }
}

}  // namespace p2p::yamux
