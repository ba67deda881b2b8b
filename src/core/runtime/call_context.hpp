#pragma once

// What one call carries across the runtime's threads. A task started by `block_on` or `spawn`
// runs on an executor that puts the call's ambient state (today: the logging span in force) on the
// thread running each of its handlers, and a change made by the call is kept in the call, so that
// its code reads the state as if the call ran on one thread. Outside the runtime the state is
// simply the thread's own.

#include <atomic>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/execution.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/require.hpp>

namespace qelvo::core {

// The logging span in force for the running code (opaque here: the logging layer owns the type).
const void* ambient_span() noexcept;
void set_ambient_span(const void* span) noexcept;

// Runs `hook` once the runtime handler running on this thread returns (at once outside one). Work
// that can wait until the call next suspends, such as waking a reader for a batch of items.
void at_handler_end(std::move_only_function<void()> hook);

namespace detail {

struct CallState {
  // Written through by set_ambient_span as it changes, so that a continuation of the call that
  // starts on another thread before this handler has returned already sees it.
  std::atomic<const void*> span{nullptr};
  // The abort signal (its shared state) that a race enclosing the rest of the call watches.
  std::atomic<const void*> raced_abort{nullptr};
};

// For the outermost race of the running call against an abort signal: notes that everything the
// call does from here on is cancelled when `signal_state` fires. False (and nothing noted) when a
// race of the call already watches a signal, or outside a call.
bool claim_raced_abort(const void* signal_state) noexcept;
void release_raced_abort(const void* signal_state) noexcept;
// True when a race enclosing the running code of the call watches `signal_state`.
bool raced_abort_in_force(const void* signal_state) noexcept;

// What a handler of a call replaced on its thread, put back when it returns.
struct OuterCall {
  CallState* state;
  const void* span;
};

// Bracket one handler of a call; the outermost exit on a thread runs the at_handler_end hooks.
OuterCall enter_call(CallState* state) noexcept;
void leave_call(OuterCall outer);

// Runs one handler of a call with the call's state installed on this thread.
template <class F>
struct WithCallState {
  std::shared_ptr<CallState> state;
  F f;

  void operator()() {
    struct Leave {
      OuterCall outer;
      ~Leave() { leave_call(outer); }
    } leave{enter_call(state.get())};
    std::move(f)();
  }
};

// An executor adaptor: every property is the inner executor's; execution installs the call state.
template <class Inner>
class CallExecutor {
 public:
  CallExecutor(Inner inner, std::shared_ptr<CallState> state) noexcept
      : inner_(std::move(inner)), state_(std::move(state)) {}

  template <class Property>
  auto query(const Property& p) const
      noexcept(noexcept(boost::asio::query(std::declval<const Inner&>(), p)))
          -> decltype(boost::asio::query(std::declval<const Inner&>(), p)) {
    return boost::asio::query(inner_, p);
  }

  template <class Property>
  auto require(const Property& p) const -> CallExecutor<
      std::decay_t<decltype(boost::asio::require(std::declval<const Inner&>(), p))>> {
    return {boost::asio::require(inner_, p), state_};
  }

  template <class Property>
  auto prefer(const Property& p) const -> CallExecutor<
      std::decay_t<decltype(boost::asio::prefer(std::declval<const Inner&>(), p))>> {
    return {boost::asio::prefer(inner_, p), state_};
  }

  template <class F>
  void execute(F&& f) const {
    inner_.execute(WithCallState<std::decay_t<F>>{state_, std::forward<F>(f)});
  }

  friend bool operator==(const CallExecutor& a, const CallExecutor& b) noexcept {
    return a.inner_ == b.inner_ && a.state_ == b.state_;
  }
  friend bool operator!=(const CallExecutor& a, const CallExecutor& b) noexcept {
    return !(a == b);
  }

 private:
  template <class>
  friend class CallExecutor;
  Inner inner_;
  std::shared_ptr<CallState> state_;
};

// The runtime's executor for a new call, with a fresh call state that starts from the span in
// force on the calling thread.
boost::asio::any_io_executor call_executor();

}  // namespace detail
}  // namespace qelvo::core
