/*
 * Subscribes to a robot's basic and extra data streams and answers per-group queries from the
 * latest message of each. For each stream, a callback copies the receive buffer into the stored
 * copy under that stream's mutex. Readers lock the same mutex, so they never see a copy in
 * progress. The basic callback also packs the three safety states into one atomic word, which
 * safety_status reads without locking. Queries pass the stored message to the segmentation
 * helpers, together with the caller's group names, start ids and DoF.
 */
#include "client/qel_data_stream.hpp"

#include <spdlog/spdlog.h>

#include "client/topics.hpp"

namespace korvo::vyr_impl {

QELDataStream::~QELDataStream() {
  // The subscribers go first, so no callback touches the buffers while they are destroyed.
  extra_sub_.reset();
  basic_sub_.reset();
}

KroState QELDataStream::Init(const std::shared_ptr<zenoh::Session>& session,
                             const std::string& sn) {
  const std::string basic = std::string(kQelPrefix) + sn + kBasicStreamSuffix;
  spdlog::debug("[korvo::vyr::Robot] Creating subscriber on topic: {}", basic);
  // The subscriber is given basic_incoming_ as its receive buffer; basic_ is written only in the
  // callback below.
  basic_sub_ = std::make_shared<zenoh_mdw::Subscriber<zenoh_msgs::qel_msg::AllBasicStreamData>>(
      session,
      [this] {
        std::lock_guard lock(basic_mutex_);
        basic_ = basic_incoming_;
        safety_status_.store(
            std::uint64_t{basic_.system_state} |
                std::uint64_t{static_cast<std::uint16_t>(basic_.safety_state)} << 16 |
                std::uint64_t{basic_.estop_released} << 32,
            std::memory_order_release);
      },
      basic_incoming_, basic);
  const std::string extra = std::string(kQelPrefix) + sn + kExtraStreamSuffix;
  spdlog::debug("[korvo::vyr::Robot] Creating subscriber on topic: {}", extra);
  extra_sub_ = std::make_shared<zenoh_mdw::Subscriber<zenoh_msgs::qel_msg::AllExtraStreamData>>(
      session,
      [this] {
        std::lock_guard lock(extra_mutex_);
        // This callback only refreshes the stored copy; the safety word comes from the basic
        // stream alone.
        extra_ = extra_incoming_;
      },
      extra_incoming_, extra);
  return MakeKroState(kKroOk);
}

std::map<vyr::JointGroup, vyr::RobotStates> QELDataStream::states(const GroupNames& all_groups,
                                                                  const StartIds& start_ids,
                                                                  const GroupDoF& dof) const {
  std::lock_guard lock(basic_mutex_);
  return SegmentStates(basic_, all_groups, start_ids, dof);
}

std::map<vyr::JointGroup, vyr::RobotActions> QELDataStream::actions(const GroupNames& all_groups,
                                                                    const StartIds& start_ids,
                                                                    const GroupDoF& dof) const {
  // The time stamp comes from the basic stream, so actions pairs the extra data with the newest
  // basic message's time.
  std::pair<std::int32_t, std::int32_t> stamp;
  {
    // This lock is released before the extra lock is taken, so the two mutexes are never held
    // together and no lock order needs keeping.
    std::lock_guard lock(basic_mutex_);
    stamp = {basic_.timestamp_sec, static_cast<std::int32_t>(basic_.timestamp_nanosec)};
  }
  std::lock_guard lock(extra_mutex_);
  return SegmentActions(extra_, stamp, all_groups, start_ids, dof);
}

ContactVectors QELDataStream::multi_contact_forces(const GroupNames& all_groups,
                                                   const StartIds& start_ids,
                                                   const GroupDoF& dof) const {
  std::lock_guard lock(basic_mutex_);
  // The flag selects what to segment: false here for forces, true in multi_contact_positions.
  return SegmentContacts(basic_, false, all_groups, start_ids, dof);
}

ContactVectors QELDataStream::multi_contact_positions(const GroupNames& all_groups,
                                                      const StartIds& start_ids,
                                                      const GroupDoF& dof) const {
  std::lock_guard lock(basic_mutex_);
  return SegmentContacts(basic_, true, all_groups, start_ids, dof);
}

QELDataStream::SafetyStatus QELDataStream::safety_status() const {
  const std::uint64_t word = safety_status_.load(std::memory_order_acquire);
  // Reverses the packing: bits 16-31 go back through uint16 to int16, so 0xffff reads as -1, and
  // only bit 32 decides the E-stop flag.
  return {static_cast<std::uint16_t>(word & 0xffff),
          static_cast<std::int16_t>(static_cast<std::uint16_t>((word >> 16) & 0xffff)),
          ((word >> 32) & 1) != 0};
}
bool QELDataStream::enabling_device_on() const {
  // These readers take the basic lock because each returns a field of the stored message.
  std::lock_guard lock(basic_mutex_);
  return basic_.enabling_device_on;
}
std::array<bool, 8> QELDataStream::safety_inputs() const {
  std::lock_guard lock(basic_mutex_);
  return basic_.safety_inputs;
}
std::array<bool, 20> QELDataStream::digital_inputs() const {
  std::lock_guard lock(basic_mutex_);
  return basic_.digital_inputs;
}
std::array<bool, 20> QELDataStream::digital_outputs() const {
  std::lock_guard lock(basic_mutex_);
  return basic_.digital_outputs;
}

}  // namespace korvo::vyr_impl
