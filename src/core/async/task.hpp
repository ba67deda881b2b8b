#pragma once

// The vocabulary of asynchronous code: a `Task<T>` is a lazily started Asio
// coroutine; network operations are `Task<Result<T>>` (core/types/error.hpp)
// and report failures as a `CoreError` value. Exceptions escaping a task are
// programming faults.
//
// Only <boost/asio/awaitable.hpp> is pulled in here, so this header can sit in
// widely included type headers; it sits below the types, which name tasks in
// their interfaces. The executor, spawning and waiting live in
// core/runtime/runtime.hpp; channels, timers and races in their own headers.

#include <boost/asio/awaitable.hpp>

namespace qelvo::core {

template <class T>
using Task = boost::asio::awaitable<T>;

}  // namespace qelvo::core
