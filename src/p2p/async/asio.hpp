#pragma once
// Common Asio names for the coroutine code of the whole platform.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <chrono>
#include <exception>
#include <optional>
#include <type_traits>

namespace p2p::async {

namespace asio = boost::asio;
using boost::system::error_code;
using Executor = asio::any_io_executor;
using Clock = std::chrono::steady_clock;
using Duration = Clock::duration;

/// A coroutine running on an Asio executor.
template <class T = void>
using Task = asio::awaitable<T>;

inline constexpr auto use_task = asio::use_awaitable;

/// Completion condition for asio::async_write that lets each system call take as much as the
/// socket accepts. Asio's own conditions cap every call at 64 KiB, which splits larger writes into
/// several sends.
inline constexpr auto transfer_whole = [](const error_code& ec, std::size_t) -> std::size_t {
  return ec ? 0 : std::size_t(-1);
};

/// The executor of the calling coroutine.
inline Task<Executor> current_executor() { co_return co_await asio::this_coro::executor; }

/// Runs `task` as the whole body of a co_spawn'ed coroutine. Once it has ended, cancellation is no
/// longer raised, so that Asio's own hand-over of the result cannot throw a late cancellation out
/// of the event loop (it suspends once more after the body when the body never switched context).
template <class T>
Task<T> guarded(Task<T> task) {
  std::exception_ptr error;
  if constexpr (std::is_void_v<T>) {
    try {
      co_await std::move(task);
    } catch (...) {
      error = std::current_exception();
    }
    co_await asio::this_coro::throw_if_cancelled(false);
    if (error) std::rethrow_exception(error);
  } else {
    std::optional<T> value;
    try {
      value.emplace(co_await std::move(task));
    } catch (...) {
      error = std::current_exception();
    }
    co_await asio::this_coro::throw_if_cancelled(false);
    if (error) std::rethrow_exception(error);
    co_return std::move(*value);
  }
}

/// Seconds as a duration, for the many settings given in (fractional) seconds.
inline Duration seconds(double s) {
  return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(s));
}

}  // namespace p2p::async
