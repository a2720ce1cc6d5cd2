// Receives the basic and extra stream data, keeps the latest complete message of each, and
// answers the per-group queries and status readers from them.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "client/kro_state.hpp"
#include "client/segmentation.hpp"
#include "middleware/subscriber.hpp"
#include "msgs/qel_msg.hpp"

namespace korvo::vyr_impl {

class QELDataStream {
 public:
  QELDataStream() = default;
  QELDataStream(const QELDataStream&) = delete;
  QELDataStream& operator=(const QELDataStream&) = delete;
  virtual ~QELDataStream();

  // Subscribes to the basic, then the extra stream of robot `sn`. Declaration failures throw
  // zenoh::ZException.
  KroState Init(const std::shared_ptr<zenoh::Session>& session, const std::string& sn);

  std::map<vyr::JointGroup, vyr::RobotStates> states(const GroupNames& all_groups,
                                                     const StartIds& start_ids,
                                                     const GroupDoF& dof) const;
  std::map<vyr::JointGroup, vyr::RobotActions> actions(const GroupNames& all_groups,
                                                       const StartIds& start_ids,
                                                       const GroupDoF& dof) const;
  ContactVectors multi_contact_forces(const GroupNames& all_groups, const StartIds& start_ids,
                                      const GroupDoF& dof) const;
  ContactVectors multi_contact_positions(const GroupNames& all_groups, const StartIds& start_ids,
                                         const GroupDoF& dof) const;

  // The three states that decide whether the robot is operational, read together without a lock
  // (the streaming calls check them at every cycle).
  struct SafetyStatus {
    std::uint16_t system_state = 0;
    std::int16_t safety_state = 0;
    bool estop_released = false;
  };
  SafetyStatus safety_status() const;

  std::uint16_t system_state() const { return safety_status().system_state; }
  std::int16_t safety_state() const { return safety_status().safety_state; }
  bool estop_released() const { return safety_status().estop_released; }
  bool enabling_device_on() const;
  std::array<bool, 8> safety_inputs() const;
  std::array<bool, 20> digital_inputs() const;
  std::array<bool, 20> digital_outputs() const;

 private:
  std::shared_ptr<zenoh_mdw::Subscriber<zenoh_msgs::qel_msg::AllBasicStreamData>> basic_sub_;
  std::shared_ptr<zenoh_mdw::Subscriber<zenoh_msgs::qel_msg::AllExtraStreamData>> extra_sub_;
  zenoh_msgs::qel_msg::AllBasicStreamData basic_incoming_;
  zenoh_msgs::qel_msg::AllExtraStreamData extra_incoming_;
  zenoh_msgs::qel_msg::AllBasicStreamData basic_;
  zenoh_msgs::qel_msg::AllExtraStreamData extra_;
  mutable std::mutex basic_mutex_;
  mutable std::mutex extra_mutex_;
  // SafetyStatus of the latest basic message, packed: system (bits 0-15), safety (16-31),
  // E-stop released (bit 32).
  std::atomic<std::uint64_t> safety_status_{0};
};

}  // namespace korvo::vyr_impl
