#pragma once
// A Yamux session ("/yamux/1.0.0"): many streams over one secured connection.
//
// The session's reader (run()) dispatches incoming frames to streams and answers pings; writes of
// all streams share the connection, one whole frame at a time. Flow control is per stream: a
// stream's writer waits for window without holding up the others.
//
// Make sessions with std::make_shared; streams refer back to them. The session keeps each stream
// until both sides are done with it (FIN both ways, or a reset), so users close or reset every
// stream they open or accept.

#include "p2p/async/channel.hpp"
#include "p2p/async/event.hpp"
#include "p2p/async/semaphore.hpp"
#include "p2p/io/buffered_stream.hpp"
#include "p2p/muxer/config.hpp"
#include "p2p/muxer/errors.hpp"
#include "p2p/muxer/frame.hpp"
#include "p2p/muxer/frame_reader.hpp"
#include "p2p/muxer/stream.hpp"

#include <map>
#include <memory>
#include <optional>

namespace p2p::yamux {

class Session : public std::enable_shared_from_this<Session> {
 public:
  /// `secured` is the connection (a BufferedStream keeps its read-ahead). The client (dialer)
  /// opens odd stream ids, the server even ones.
  Session(ByteStreamPtr secured, bool is_client, Config config = {});
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  /// Reads and dispatches frames until the connection ends or close(); run it in a TaskGroup.
  /// Returns when the connection ended or the session was closed; all streams then fail. Throws
  /// ProtocolError (after sending GoAway with the protocol-error code) when the peer broke the
  /// rules, and the connection's own errors; the session is closed either way.
  async::Task<void> run();

  /// Opens a stream. The peer learns of it at once; data may follow without waiting for its
  /// acknowledgement. Throws StreamClosed when the session is closed or going away.
  async::Task<ByteStreamPtr> open_stream();
  /// Next stream the remote opened; throws StreamClosed once the session is closed.
  async::Task<ByteStreamPtr> accept_stream();
  /// Round-trip time of one ping. Throws StreamClosed when the session closes first.
  async::Task<async::Duration> ping();
  /// Tells the peer we accept no more streams (existing ones go on); later inbound streams are
  /// refused with RST.
  async::Task<void> go_away();
  /// Closes the connection and fails every stream and waiter. Never throws; safe to repeat.
  void close() noexcept;

  bool is_closed() const noexcept { return closed_; }
  bool is_client() const noexcept { return is_client_; }
  /// True once the peer sent GoAway (we may open no more streams).
  bool remote_went_away() const noexcept { return remote_go_away_; }
  /// Streams open in the session (either side still using them).
  std::size_t stream_count() const noexcept { return streams_.size(); }
  const Config& config() const noexcept { return config_; }

 private:
  friend class Stream;

  // What needs the event loop; made by the first asynchronous call.
  struct Runtime;
  struct PendingPing;

  void bind(const async::Executor& ex);
  async::Task<void> read_loop();
  async::Task<void> control_writer();
  async::Task<void> on_stream_frame(const FrameHeader& h);
  async::Task<void> discard(std::uint32_t length);
  void on_ping(const FrameHeader& h);
  void on_inbound_syn(const FrameHeader& h);
  async::Task<void> break_off(const ProtocolError& error);

  // For streams.
  /// Writes one frame (after any queued control frames), serialised with every other write.
  async::Task<void> write_frame(const FrameHeader& header, BytesView payload = {});
  /// Writes `data` for stream `id` as data frames of at most max_frame_data bytes, all in one write
  /// of the connection; the first frame carries `first_flags`.
  async::Task<void> write_data(std::uint32_t id, std::uint16_t first_flags, BytesView data);
  /// Queues a control frame for the writer task; never waits.
  void queue_control(const FrameHeader& header);
  void remove_stream(std::uint32_t id);
  /// Window growth a stream whose window is `current` may add now (up to doubling it), within
  /// max_window and the session's max_window_growth.
  std::uint32_t take_window_growth(std::uint32_t current);
  std::uint32_t window_increment() const noexcept { return config_.initial_window - kDefaultWindow; }

  std::shared_ptr<BufferedStream> conn_;
  FrameReader reader_;
  bool is_client_;
  Config config_;
  std::unique_ptr<Runtime> rt_;
  std::map<std::uint32_t, std::shared_ptr<Stream>> streams_;
  std::size_t inbound_streams_ = 0;
  std::size_t unacked_outbound_ = 0;
  std::size_t window_growth_ = 0;  // granted beyond initial_window, over all streams
  std::uint32_t next_id_;
  std::uint32_t last_remote_id_ = 0;
  std::uint32_t next_ping_ = 1;
  Bytes control_out_;  // queued control frames
  Bytes write_buffer_; // the frame being written (under the write lock)
  std::vector<BytesView> write_parts_;  // the pieces of the data frames being written
  bool closed_ = false;
  bool go_away_sent_ = false;
  bool remote_go_away_ = false;
};

}  // namespace p2p::yamux
