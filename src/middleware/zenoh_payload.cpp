// Payloads of our zenoh face: the slices of a received payload, shares of it kept beyond a
// callback, and buffers lent to zenoh instead of copied.
#include "middleware/zenoh.hpp"

#include <memory>
#include <utility>
#include <vector>

#include "middleware/zenoh_bridge_calls.hpp"

namespace zenoh {

// ---- Bytes -----------------------------------------------------------------------------------

std::vector<std::span<const uint8_t>> SlicesOf(const ::korvo_bytes_t* bytes) {
  // Most payloads are one slice; a fragmented one says how many it has.
  std::vector<::korvo_slice_t> raw(4);
  // The bridge fills at most raw.size() slices and returns the total it has, so a larger count
  // means some were not written. For example, six slices give 6 on the first call; raw grows to 6
  // and the second call fills all of them.
  std::size_t n = ::korvo_bytes_slices(bytes, raw.data(), raw.size());
  if (n > raw.size()) {
    raw.resize(n);
    n = ::korvo_bytes_slices(bytes, raw.data(), raw.size());
  }
  std::vector<std::span<const uint8_t>> slices;
  slices.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Empty slices are skipped, so the result can be shorter than n; a zero-length payload gives
    // an empty vector.
    if (raw[i].len > 0) slices.emplace_back(raw[i].data, raw[i].len);
  }
  return slices;
}

// Holds its own clone of the borrowed handle, which the destructor drops; a null handle stays
// null.
Bytes::Bytes(const ::korvo_bytes_t* borrowed)
    : handle_(borrowed ? ::korvo_bytes_clone(borrowed) : nullptr) {}

Bytes::Bytes(Bytes&& other) noexcept : handle_(Exchange(other.handle_)) {}

Bytes& Bytes::operator=(Bytes&& other) noexcept {
  // The self-move guard keeps the handle from being dropped and then taken back from this same
  // object.
  if (this != &other) {
    ::korvo_bytes_drop(handle_);
    handle_ = Exchange(other.handle_);
  }
  return *this;
}

Bytes::~Bytes() { ::korvo_bytes_drop(handle_); }

// Each call asks the bridge again and builds a new vector of spans.
std::vector<std::span<const uint8_t>> Bytes::slices() const { return SlicesOf(handle_); }

::korvo_lent_bytes_t Lend(std::vector<uint8_t>&& bytes) {
  using Owned = std::vector<uint8_t>;
  // The vector moves to the heap, so lent.data stays valid wherever the lent struct goes, and the
  // vector is never resized after this.
  auto owned = std::make_unique<Owned>(std::move(bytes));
  const ::korvo_lent_bytes_t lent{
      owned->data(), owned->size(),
      [](void* context) { std::unique_ptr<Owned>(static_cast<Owned*>(context)).reset(); },
      owned.get()};
  // Released only after lent holds the pointer as its context. From here on, the vector is freed
  // when the release callback is called with that context.
  owned.release();
  return lent;
}

::korvo_lent_bytes_t Lend(std::shared_ptr<const std::vector<uint8_t>> bytes) {
  using Shared = std::shared_ptr<const std::vector<uint8_t>>;
  // A heap copy of the share keeps the bytes alive while the bridge holds them; release drops only
  // this share. The pointer must not be null, because the next line dereferences it.
  auto share = std::make_unique<Shared>(std::move(bytes));
  const auto& v = **share;
  const ::korvo_lent_bytes_t lent{
      v.data(), v.size(),
      [](void* context) { std::unique_ptr<Shared>(static_cast<Shared*>(context)).reset(); },
      share.get()};
  share.release();
  return lent;
}

std::span<const uint8_t> PayloadView::span() const {
  // A payload that is not split is returned as it is. Otherwise the slices are joined once into
  // joined_, and later calls return that same buffer. For example, slices of 3 and 5 bytes become
  // one 8-byte vector.
  if (!split()) return contiguous_;
  if (!joined_) {
    auto joined = std::make_shared<std::vector<uint8_t>>();
    joined->reserve(size_);
    for (const auto s : SlicesOf(bytes_)) joined->insert(joined->end(), s.begin(), s.end());
    joined_ = std::move(joined);
  }
  return *joined_;
}

std::vector<std::span<const uint8_t>> PayloadView::slices() const {
  // With a bridge payload, the slices come from the bridge; without one, there is the single
  // contiguous span, or no span if it is empty.
  if (bytes_ != nullptr) return SlicesOf(bytes_);
  if (contiguous_.empty()) return {};
  return {contiguous_};
}

Bytes PayloadView::share() const {
  // Only a payload backed by bridge bytes can outlive the callback; anything else raises
  // KORVO_EINVAL.
  if (bytes_ != nullptr) return Bytes(bytes_);
  throw ZException("A payload without a bridge payload cannot be shared", KORVO_EINVAL);
}

}  // namespace zenoh
