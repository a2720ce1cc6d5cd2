// Publishes message records on one key expression.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "middleware/buffer_pool.hpp"
#include "middleware/serialization.hpp"
#include "middleware/zenoh.hpp"

namespace korvo::zenoh_mdw {

template <typename Message>
class Publisher {
 public:
  // Throws zenoh::ZException when the key expression or the declaration fails. The session is
  // needed only while declaring.
  Publisher(const std::shared_ptr<zenoh::Session>& session, const std::string& topic,
            zenoh::PublisherOptions options)
      : topic_(topic),
        publisher_(
            session->declare_publisher(zenoh::KeyExpr(topic_), Serialized(std::move(options)))) {}

  // Encodes and puts one message, lending the encoded bytes to zenoh: once warmed up, a steady
  // publishing loop allocates nothing here. Returns false instead of throwing when either step
  // fails.
  bool Publish(const Message& message) const {
    try {
      auto buffer = pool_->Take();
      Serializer s(std::move(buffer->bytes));
      Serialize(s, message);
      buffer->size = s.size();
      buffer->bytes = std::move(s).release();
      publisher_.put(BufferPool::Lend(std::move(buffer)));
      return true;
    } catch (...) {
      return false;
    }
  }

  const std::string& topic() const { return topic_; }

 private:
  // Every put carries the publisher's encoding, declared once.
  static zenoh::PublisherOptions Serialized(zenoh::PublisherOptions options) {
    options.encoding = zenoh::Encoding::Predefined::zenoh_serialized();
    return options;
  }

  std::string topic_;
  zenoh::Publisher publisher_;
  std::shared_ptr<BufferPool> pool_ = BufferPool::Create();
};

}  // namespace korvo::zenoh_mdw
