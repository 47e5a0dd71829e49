#include "p2p/network/upgrader.hpp"

#include "p2p/async/deadline.hpp"
#include "p2p/async/errors.hpp"
#include "p2p/io/buffered_stream.hpp"
#include "p2p/multistream/multistream.hpp"
#include "p2p/network/error_text.hpp"
#include "p2p/security/noise.hpp"

namespace p2p {
namespace {

const std::vector<std::string> kSecurity{std::string(noise::kProtocolId)};
const std::vector<std::string> kMuxers{std::string(yamux::kProtocolId)};

// Settles on one of `protocols` over `stream`: proposes them when dialling, picks from them when dialled.
async::Task<void> negotiate(BufferedStream& stream, const std::vector<std::string>& protocols, bool outbound) {
  if (outbound)
    co_await multistream::select_outbound(stream, protocols);
  else
    co_await multistream::select_inbound(stream, protocols);
}

// Runs the handshake steps in order, remembering which one is under way for the error message.
async::Task<UpgradedConnection> handshake(RawConnection raw, const crypto::KeyPair& identity, bool outbound,
                                          std::optional<crypto::PeerId> expected, const char*& step) {
  step = "security negotiation";
  auto plain = std::make_shared<BufferedStream>(raw.stream);
  co_await negotiate(*plain, kSecurity, outbound);

  step = "Noise handshake";
  // (No co_await inside ?: here: GCC 12 destroys the result of such an expression twice.)
  std::optional<noise::Secured> result;
  if (outbound)
    result.emplace(co_await noise::secure_outbound(plain, identity, expected));
  else
    result.emplace(co_await noise::secure_inbound(plain, identity));
  auto& secured = *result;
  if (expected && secured.remote_peer != *expected)
    throw UpgradeError("the remote is " + secured.remote_peer.to_string() + ", not the expected " +
                       expected->to_string());

  step = "muxer negotiation";
  auto framed = std::make_shared<BufferedStream>(secured.stream);
  co_await negotiate(*framed, kMuxers, outbound);

  auto session = std::make_shared<yamux::Session>(framed, outbound);
  co_return UpgradedConnection{std::move(session), std::move(secured.remote_peer), std::move(secured.remote_key),
                               std::move(raw.local_addr), std::move(raw.remote_addr)};
}

async::Task<UpgradedConnection> upgrade(RawConnection raw, const crypto::KeyPair& identity, bool outbound,
                                        std::optional<crypto::PeerId> expected, async::Duration deadline) {
  const char* step = "start";
  auto stream = raw.stream;
  std::string where = (outbound ? "to " : "from ") + raw.remote_addr.to_string();
  std::exception_ptr failure;
  try {
    co_return co_await async::with_timeout(deadline, handshake(std::move(raw), identity, outbound, expected, step));
  } catch (...) {
    failure = std::current_exception();
  }
  stream->close();
  if (async::is_cancellation(failure)) std::rethrow_exception(failure);
  std::string cause;
  try {
    std::rethrow_exception(failure);
  } catch (const async::TimeoutError&) {
    cause = "timed out after " +
            std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(deadline).count()) + " ms";
  } catch (...) {
    cause = error_text(failure);
  }
  throw UpgradeError(std::string("connection ") + where + ": " + step + " failed: " + cause);
}

}  // namespace

async::Task<UpgradedConnection> upgrade_outbound(RawConnection raw, const crypto::KeyPair& identity,
                                                 std::optional<crypto::PeerId> expected, async::Duration deadline) {
  return upgrade(std::move(raw), identity, true, std::move(expected), deadline);
}

async::Task<UpgradedConnection> upgrade_inbound(RawConnection raw, const crypto::KeyPair& identity,
                                                async::Duration deadline) {
  return upgrade(std::move(raw), identity, false, std::nullopt, deadline);
}

}  // namespace p2p
