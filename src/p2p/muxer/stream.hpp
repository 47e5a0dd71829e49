#pragma once
// One Yamux stream: a ByteStream multiplexed over its session's connection, with its own flow
// control window in each direction.

#include "p2p/async/event.hpp"
#include "p2p/async/semaphore.hpp"
#include "p2p/io/byte_stream.hpp"
#include "p2p/muxer/frame.hpp"

#include <deque>
#include <memory>

namespace p2p::yamux {

class Session;

class Stream final : public ByteStream {
 public:
  /// Made by the session only. `outbound` is true for streams we opened.
  Stream(std::weak_ptr<Session> session, std::uint32_t id, bool outbound, std::uint32_t receive_window,
         async::Executor ex);

  std::uint32_t id() const noexcept { return id_; }
  bool is_outbound() const noexcept { return outbound_; }

  /// Buffered data first; 0 once the peer has half-closed and everything was read. Throws
  /// StreamReset after a reset and StreamClosed once the session or our side closed. Reading
  /// grants the peer more window as the data is consumed. One reader at a time.
  async::Task<std::size_t> read_some(std::span<std::uint8_t> buffer) override;
  /// Sends `data` in frames as the peer's window allows, waiting (without blocking other streams)
  /// while it is exhausted. Concurrent writers are served in turn. Throws StreamReset or
  /// StreamClosed when the stream cannot carry data any more.
  async::Task<void> write(BytesView data) override;
  /// As write, for bytes in parts (each part goes out from where it lies).
  async::Task<void> write_parts(std::span<const BytesView> parts) override;
  /// Half-closes: sends FIN after everything written so far.
  async::Task<void> close_write() override;
  /// Ends our use of the stream: sends FIN if not yet sent and stops reading; data the peer still
  /// sends afterwards is answered with RST. Never throws.
  void close() noexcept override;
  /// Aborts the stream: sends RST; both sides' reads and writes fail. Never throws.
  void reset() noexcept override;

 private:
  friend class Session;

  // Called by the session's reader.
  void on_ack();
  void on_data(Bytes payload);
  /// False when the window would overflow 32 bits (a protocol error).
  bool on_window_update(std::uint32_t delta);
  void on_remote_fin();
  void on_remote_reset();
  void on_session_closed();
  /// The flags our next frame carries to acknowledge an inbound stream (once).
  std::uint16_t take_ack_flag();
  bool finished() const noexcept { return reset_ || (local_fin_ && remote_fin_); }
  void grant_window();

  std::weak_ptr<Session> session_;
  std::uint32_t id_;
  bool outbound_;
  async::Event changed_;       // data, window, or state changed
  // Writes `data` as the send window allows; the caller holds write_lock_.
  async::Task<void> write_locked(Session& session, BytesView data);
  async::Mutex write_lock_;

  std::deque<Bytes> received_;
  std::size_t front_offset_ = 0;
  std::uint32_t receive_window_;     // bytes the peer may still send
  std::uint32_t consumed_ = 0;       // read since the last window update we sent
  std::uint32_t window_target_;      // the full receive window we keep granting (grows)
  std::uint32_t send_window_;

  bool acked_ = false;       // outbound: the peer acknowledged; inbound: we acknowledged
  bool local_fin_ = false;
  bool remote_fin_ = false;
  bool read_closed_ = false; // close() was called
  bool reset_ = false;
  bool session_closed_ = false;
};

}  // namespace p2p::yamux
