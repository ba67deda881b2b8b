// libFuzzer target for the SSE reader: any bytes, cut into chunks of a size taken from the input,
// must give exactly the items the same bytes give in one chunk (when no frame reaches the size
// limit, where chunking legitimately matters), and every event's data must be valid UTF-8.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "provider_utils/http/sse.hpp"

namespace {

using qelvo::http::ChunkItem;
using qelvo::http::SseItem;

class Chunks final : public qelvo::http::ChunkStream {
 public:
  explicit Chunks(std::deque<ChunkItem> items) : items_(std::move(items)) {}
  qelvo::core::Task<std::optional<ChunkItem>> next() override {
    if (items_.empty()) co_return std::nullopt;
    ChunkItem item = std::move(items_.front());
    items_.pop_front();
    co_return item;
  }

 private:
  std::deque<ChunkItem> items_;
};

std::vector<SseItem> read_all(std::deque<ChunkItem> chunks, std::size_t max_frame) {
  std::vector<SseItem> items;
  boost::asio::io_context io;
  boost::asio::co_spawn(
      io,
      [&]() -> qelvo::core::Task<void> {
        qelvo::http::SseEventStream reader(std::make_unique<Chunks>(std::move(chunks)), max_frame);
        while (auto item = co_await reader.next()) {
          items.push_back(*item);
          if (item->has_value()) reader.recycle(std::move(**item));
        }
      },
      boost::asio::detached);
  io.run();
  return items;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t step = data[0] % 16 + 1;
  const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  constexpr std::size_t kMaxFrame = 1 << 20;  // inputs stay far below it

  const std::vector<SseItem> whole = read_all({ChunkItem(bytes)}, kMaxFrame);
  std::deque<ChunkItem> pieces;
  for (std::size_t pos = 0; pos < bytes.size(); pos += step) {
    pieces.emplace_back(bytes.substr(pos, step));
  }
  if (read_all(std::move(pieces), kMaxFrame) != whole) std::abort();
  for (const SseItem& item : whole) {
    if (item && qelvo::encoding::validate_utf8(item->data)) std::abort();
  }
  // A tiny limit exercises the size paths; it must not crash.
  (void)read_all({ChunkItem(bytes)}, step);
  return 0;
}
