// The robot's physical twin: the dynamics the joints move by under each mode's controller, the
// controller settings (operations 70 to 76 and 80 to 82), external wrenches and contacts, and
// the faults physics makes real. A part of SimRobot: it acts on the robot's state under the
// robot's lock and never locks itself. Off at first: the joints then follow their commands
// kinematically.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "msgs/vyr_msg.hpp"
#include "sim/core/robot_state.hpp"
#include "sim/model/robot_model.hpp"
#include "sim/motion/motion.hpp"
#include "sim/physics/robot_physics.hpp"
#include "sim/services/services.hpp"

namespace korvo::sim {

// What a physical step found wrong: a joint at its position limit (the robot goes to the
// recovery state) or a fault to raise.
struct PhysicalFault {
  bool recovery = false;
  std::string joint;  // the joint at its limit, for recovery
  std::int32_t id = 0;
  std::string description, causes;
};

class Twin {
 public:
  using Request = zenoh_msgs::vyr_msg::RPCRequest;
  using SettingKey = std::pair<std::uint16_t, std::uint16_t>;  // operation code, group

  Twin(RobotState& state, const RobotModel& model, Services& services, Motion& motion);

  bool on() const { return physics_.has_value(); }
  // A fresh twin, where the joints are, with the contact geometry, joint impedance, friction and
  // rotor inertias set before; off: the joints follow their commands kinematically again.
  void Enable(bool on);
  // A fresh twin with the contact geometry, joint impedance, friction and rotor inertias set
  // before (after a step diverged, or on enabling).
  void Restart();
  // The joints were moved back inside their limits: none is at a limit any more.
  void Recovered() { at_position_limit_.assign(state_.q.size(), false); }

  // The controller settings: checked against the mode, kept, and applied to the controllers.
  static bool Handles(std::uint16_t op_code);
  bool Setting(const Request& request);
  // The last request of every setting operation, by code and group.
  const std::map<SettingKey, Request>& settings() const { return settings_; }
  // The active tools changed: the TCPs and carried payloads follow at the next step.
  void ToolsChanged() { tools_stale_ = true; }
  // The options of the last real-time torque command.
  void SetTorqueOptions(const TorqueCommandOptions& options) { torque_options_ = options; }

  // One physical step of `dt` seconds: the motion generator advances its trajectory, the mode's
  // controller tracks it on the physical joints. Returns what went wrong, if anything.
  std::optional<PhysicalFault> Step(double dt);
  // External joint torques of the last step; zeroed when a step is undone.
  std::vector<double>& tau_ext() { return tau_ext_; }
  const std::vector<double>& tau_ext() const { return tau_ext_; }
  // The twin itself while on (the streams read its TCP twists and wrenches).
  const RobotPhysics* physics() const { return physics_ ? &*physics_ : nullptr; }

  // ---- test controls ----
  // A wrench (force [N] then torque [Nm], world axes) on link `link`'s origin for `seconds`,
  // added to any other. std::invalid_argument for a link the robot lacks, a non-finite value or
  // a negative or non-finite time.
  void ApplyWrench(const std::string& link, const std::array<double, 6>& wrench, double seconds);
  // A plane the TCPs touch (none removes it); std::invalid_argument for a non-finite value or a
  // negative stiffness or damping.
  void SetContactPlane(std::optional<ContactPlane> plane);
  // A box the TCPs touch (none removes it); std::invalid_argument for a non-finite value, a half
  // size that is not positive or a negative stiffness or damping.
  void SetContactBox(std::optional<ContactBox> box);
  // The force the contacts exert on each arm's TCP, world axes (zero without contact or physics).
  std::map<std::uint16_t, std::array<double, 3>> contact_forces() const;
  // The joints' viscous [Nm s/rad or N s/m] and Coulomb [Nm or N] friction, full DoF, from now on
  // and in every fresh twin. std::invalid_argument for another size than the full DoF or a value
  // that is negative or not finite.
  void SetJointFriction(const std::vector<double>& viscous, const std::vector<double>& coulomb);
  // The rotor inertia each joint's drive adds [kg m^2 or kg], full DoF, likewise.
  void SetRotorInertia(const std::vector<double>& rotor_inertia);
  // What the joints have: the values set, else the robot's own (physics on or off).
  JointFriction joint_friction() const;
  Eigen::VectorXd rotor_inertia() const;

 private:
  struct Push {
    std::string link;
    Vector6d wrench;
    RobotState::Clock::time_point until;
  };
  struct ContactWatch {
    std::size_t arm;  // index into the model's arms
    Eigen::Matrix3d frame;
    std::array<bool, 6> force_axes;
  };

  // Each arm's TCP in the dynamics (flange link, active tool, own joints); the active tools'
  // payloads are carried by the dynamics.
  void SyncTools();
  // What the physics needs of the arms this period: their TCPs, and in real-time Cartesian control
  // their targets and settings; the external wrenches still acting.
  void Prepare(JointReference& reference);
  // A joint that reaches a position limit puts the robot in recovery, one faster than its
  // velocity limit allows raises a fault, and so does a contact wrench beyond the set maximum on a
  // motion-controlled axis in Cartesian control.
  std::optional<PhysicalFault> WatchLimits();

  RobotState& state_;
  const RobotModel& model_;
  Services& services_;
  Motion& motion_;

  std::optional<RobotPhysics> physics_;  // none: kinematic motion
  std::map<SettingKey, Request> settings_;
  std::vector<double> tau_ext_;  // external joint torques of the last step
  std::vector<Push> pushes_;
  std::optional<ContactPlane> contact_plane_;
  std::optional<ContactBox> contact_box_;
  std::optional<JointFriction> friction_;         // none: the robot's own
  std::optional<Eigen::VectorXd> rotor_inertia_;  // none: the robot's own
  std::vector<Tcp> tcps_;
  bool tools_stale_ = true;
  TorqueCommandOptions torque_options_;
  std::vector<bool> at_position_limit_;
  std::vector<ContactWatch> contact_watch_;  // the arms in Cartesian control this period
};

}  // namespace korvo::sim
