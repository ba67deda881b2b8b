/*
 * Waits for a deadline on a timer bound to the awaiting coroutine's executor; a cancelled wait
 * throws out of co_await.
 */
#include "core/runtime/timer.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace qelvo::core {

Task<void> sleep_until(SteadyTime deadline) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, deadline);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

}  // namespace qelvo::core
