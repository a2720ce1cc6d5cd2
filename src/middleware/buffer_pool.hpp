// Serialization buffers lent to zenoh and handed back when zenoh lets go of them, so that a
// steady publishing loop allocates nothing of its own: zenoh usually releases a buffer before
// the put returns, and the same buffer serves the next message.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "korvo_zenoh_bridge.h"

namespace korvo::zenoh_mdw {

class BufferPool : public std::enable_shared_from_this<BufferPool> {
  struct Key {};

 public:
  // A buffer out of the pool; it keeps the pool alive until it comes back.
  struct Buffer {
    std::vector<std::uint8_t> bytes;  // kept at its full size between uses: no clearing
    std::size_t size = 0;             // the bytes lent
    std::shared_ptr<BufferPool> home;
  };

  static std::shared_ptr<BufferPool> Create() { return std::make_shared<BufferPool>(Key{}); }
  explicit BufferPool(Key) {}

  BufferPool(const BufferPool&) = delete;
  BufferPool& operator=(const BufferPool&) = delete;
  ~BufferPool() {
    for (auto& slot : slots_) std::unique_ptr<Buffer>(slot.exchange(nullptr)).reset();
  }

  // A spare buffer (its old bytes still there to write over), or a new one when none is spare.
  std::unique_ptr<Buffer> Take() {
    std::unique_ptr<Buffer> buffer;
    for (auto& slot : slots_) {
      if (slot.load(std::memory_order_relaxed) == nullptr) continue;
      buffer.reset(slot.exchange(nullptr, std::memory_order_acquire));
      if (buffer) break;
    }
    if (!buffer) buffer = std::make_unique<Buffer>();
    buffer->size = 0;
    buffer->home = shared_from_this();
    return buffer;
  }

  // Lends `buffer` to zenoh; the release puts it back into its pool (or frees it when the pool
  // is full), on whichever thread zenoh drops it.
  static ::korvo_lent_bytes_t Lend(std::unique_ptr<Buffer> buffer) {
    const ::korvo_lent_bytes_t lent{buffer->bytes.data(), buffer->size, &Release, buffer.get()};
    buffer.release();
    return lent;
  }

 private:
  static void Release(void* context) {
    std::unique_ptr<Buffer> buffer(static_cast<Buffer*>(context));
    // The pool may go with its last buffer: keep it alive until the buffer is stored.
    const std::shared_ptr<BufferPool> pool = std::move(buffer->home);
    for (auto& slot : pool->slots_) {
      Buffer* expected = nullptr;
      if (slot.compare_exchange_strong(expected, buffer.get(), std::memory_order_release,
                                       std::memory_order_relaxed)) {
        buffer.release();
        return;
      }
    }
  }

  // A few spares: a put whose bytes zenoh still holds (a local subscriber) takes another.
  std::array<std::atomic<Buffer*>, 4> slots_{};
};

}  // namespace korvo::zenoh_mdw
