// The twin's controller settings, and the external wrenches and contacts a test sets.
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <fmt/format.h>

#include "msgs/operations.hpp"
#include "sim/core/sim_robot_support.hpp"
#include "sim/physics/twin.hpp"

namespace korvo::sim {

namespace vyr_op = zenoh_msgs::vyr_op;

using namespace robot_support;

namespace {

// `values` as one value per joint, each finite and not negative; std::invalid_argument naming
// `what` and the joint otherwise.
Eigen::VectorXd PerJoint(const RobotModel& model, const std::vector<double>& values,
                         const char* what) {
  // The count must equal the model's joint count, the full DoF. For a 7-joint robot, 6 values
  // throw "... needs 7 values (the robot's full DoF), not 6" before any value is looked at.
  const auto& joints = model.joints();
  if (values.size() != joints.size()) {
    throw std::invalid_argument(fmt::format("{} needs {} values (the robot's full DoF), not {}",
                                            what, joints.size(), values.size()));
  }
  // Each value is checked in joint order, so the first bad one is named. A NaN fails
  // std::isfinite, and -0.5 fails the sign test. Zero is allowed.
  for (std::size_t j = 0; j < values.size(); ++j) {
    if (!std::isfinite(values[j]) || values[j] < 0.0) {
      throw std::invalid_argument(
          fmt::format("{} of joint [{}] must be finite and not negative, not {}", what,
                      joints[j].name, values[j]));
    }
  }
  // The Map only views the vector's storage. Returning it as a VectorXd copies the values, so the
  // result does not depend on `values` outliving the call.
  return Eigen::Map<const Eigen::VectorXd>(values.data(), static_cast<Eigen::Index>(values.size()));
}

}  // namespace

// Both ranges are inclusive, so every code from the first bound to the last is claimed, including
// any code added between them.
bool Twin::Handles(std::uint16_t op_code) {
  return (op_code >= vyr_op::kSetCartesianImpedance && op_code <= vyr_op::kSetMaxContactTorque) ||
         (op_code >= vyr_op::kSetForceControlAxis && op_code <= vyr_op::kSetPassiveForceControl);
}

// A request must name exactly one joint group, and the model must know that group. Anything else
// is refused with false, and nothing is stored.
bool Twin::Setting(const Request& request) {
  if (request.joint_groups.size() != 1 ||
      model_.groups().count(static_cast<JointGroup>(request.joint_groups[0])) == 0) {
    return false;
  }
  const auto g = request.joint_groups[0];
  // `start` is the group's first index in full-DoF order and `n` its DoF. The sizes below are
  // counted against `n`, not the full DoF.
  const auto [start, n] = model_.groups().at(static_cast<JointGroup>(g));
  const auto floats = request.float_container.size();
  const auto ints = request.int_container.size();
  // Each setting is judged against the mode the robot is in when the request arrives. The same
  // request can be accepted in one mode and refused in another.
  const Mode mode = state_.mode;
  const bool joint_impedance =
      mode == Mode::RT_JOINT_IMPEDANCE || mode == Mode::NRT_JOINT_IMPEDANCE;
  const bool cartesian = mode == Mode::RT_CARTESIAN_MOTION_FORCE ||
                         mode == Mode::NRT_CARTESIAN_MOTION_FORCE ||
                         mode == Mode::NRT_SUPER_PRIMITIVE;
  // The switch has no default, so a code that `Handles` claims but no case lists leaves `ok` false
  // and is refused.
  bool ok = false;
  switch (request.op_code) {
    case vyr_op::kSetCartesianImpedance:
      ok = cartesian && floats == 12;
      break;
    case vyr_op::kSetJointImpedance:
      // Twice the group's DoF. For a 7-DoF group, 14 floats are needed: values [0, 7) and [7, 14)
      // reach the controller as two per-joint vectors.
      ok = joint_impedance && floats == 2 * n;
      break;
    case vyr_op::kSetMaxContactWrench:
      ok = cartesian && floats == 6;
      break;
    case vyr_op::kSetNullSpacePosture:
      ok = cartesian && floats == n;
      break;
    case vyr_op::kSetNullSpaceObjectives:
      ok = cartesian && floats == 3;
      break;
    case vyr_op::kSetJointInertiaScale:
    case vyr_op::kSetMaxContactTorque:
      // Both operations share one rule: joint impedance mode and one float per joint of the group.
      ok = joint_impedance && floats == n;
      break;
    case vyr_op::kSetForceControlAxis:
      ok = cartesian && ints == 6 && floats == 3;
      break;
    case vyr_op::kSetForceControlFrame:
      // Seven floats and exactly one string, which must be "WORLD" or "TCP". An empty string
      // container or a third frame name is refused.
      ok = cartesian && floats == 7 && request.string_container.size() == 1 &&
           (request.string_container[0] == "WORLD" || request.string_container[0] == "TCP");
      break;
    case vyr_op::kSetPassiveForceControl:
      // This is the only setting accepted outside a control mode. It needs the robot IDLE, and it
      // carries one int.
      ok = mode == Mode::IDLE && ints == 1;
      break;
  }
  // A setting that is not a number would make the controllers' output none either.
  ok = ok && AllFinite(request.float_container);
  // Only joint impedance gets the sign check and reaches the live controller here. The other
  // accepted settings are only kept in `settings_`.
  if (ok && request.op_code == vyr_op::kSetJointImpedance) {
    const auto& v = request.float_container;
    ok = std::all_of(v.begin(), v.end(), [](float x) { return x >= 0.0f; });
    // With physics off the impedance is only stored. A refused request never reaches the dynamics,
    // because `ok` is false by then.
    if (ok && physics_) {
      physics_->SetJointImpedance(start, {v.begin(), v.begin() + n}, {v.begin() + n, v.end()});
    }
  }
  // The key is (op code, group), so a later accepted request for the same pair replaces the
  // earlier one. A refused request leaves the last accepted one in place.
  if (ok) settings_[{request.op_code, g}] = request;
  return ok;
}

void Twin::ApplyWrench(const std::string& link, const std::array<double, 6>& wrench,
                       double seconds) {
  const auto& links = model_.tree().links();
  // Any link of the kinematic tree is accepted, moving or not. The name must match exactly.
  if (std::none_of(links.begin(), links.end(), [&](const Link& l) { return l.name == link; })) {
    throw std::invalid_argument("The robot has no link [" + link + "]");
  }
  // The time is also capped at 86400 s, one day, so the conversion to the clock's duration stays
  // in range.
  if (!std::all_of(wrench.begin(), wrench.end(), [](double v) { return std::isfinite(v); }) ||
      !std::isfinite(seconds) || seconds < 0.0 || seconds > 86400.0) {
    throw std::invalid_argument("A wrench and a time must be finite, the time within a day");
  }
  Vector6d w;
  for (int k = 0; k < 6; ++k) w[k] = wrench[static_cast<std::size_t>(k)];
  // The expiry is the robot's own clock plus `seconds`, so 0 s ends at once. Earlier pushes stay
  // in the list, which is how wrenches add up.
  pushes_.push_back({link, w,
                     state_.now + std::chrono::duration_cast<RobotState::Clock::duration>(
                                      std::chrono::duration<double>(seconds))});
}

void Twin::SetContactPlane(std::optional<ContactPlane> plane) {
  // A normal shorter than 1e-9 is refused here because it cannot be normalized below.
  if (plane && (!plane->point.allFinite() || !plane->normal.allFinite() ||
                plane->normal.norm() < 1e-9 || !std::isfinite(plane->stiffness) ||
                !std::isfinite(plane->damping) || plane->stiffness < 0.0 || plane->damping < 0.0)) {
    throw std::invalid_argument(
        "A contact plane needs a finite point, a normal and non-negative "
        "finite stiffness and damping");
  }
  // The stored normal is a unit vector. For example, (0, 0, 2) becomes (0, 0, 1), so stiffness and
  // damping act per metre along it.
  if (plane) plane->normal.normalize();
  contact_plane_ = plane;
  // The plane is kept on the twin as well as handed to a running physics, so it is not lost when
  // physics is off.
  if (physics_) physics_->SetContactPlane(plane);
}

void Twin::SetContactBox(std::optional<ContactBox> box) {
  // Each half size must be above zero. A flat box with one half size of 0 is refused, like a
  // negative one.
  if (box && (!box->center.allFinite() || !box->half_extents.allFinite() ||
              (box->half_extents.array() <= 0.0).any() || !std::isfinite(box->stiffness) ||
              !std::isfinite(box->damping) || box->stiffness < 0.0 || box->damping < 0.0)) {
    throw std::invalid_argument(
        "A contact box needs a finite centre, positive finite half sizes and non-negative "
        "finite stiffness and damping");
  }
  contact_box_ = box;
  if (physics_) physics_->SetContactBox(box);
}

// Every arm gets an entry keyed by its group number, zero at first. An arm is filled only when the
// physics lists a force at the same index.
std::map<std::uint16_t, std::array<double, 3>> Twin::contact_forces() const {
  std::map<std::uint16_t, std::array<double, 3>> forces;
  for (std::size_t i = 0; i < model_.arms().size(); ++i) {
    const auto g = static_cast<std::uint16_t>(model_.arms()[i]);
    forces[g] = {0.0, 0.0, 0.0};
    if (physics_ && i < physics_->contact_forces().size()) {
      const auto& f = physics_->contact_forces()[i];
      forces[g] = {f.x(), f.y(), f.z()};
    }
  }
  return forces;
}

void Twin::SetJointFriction(const std::vector<double>& viscous,
                            const std::vector<double>& coulomb) {
  // Both vectors are checked before anything changes. A bad Coulomb vector therefore leaves the
  // old friction in place, and the viscous vector, checked first, is the one named when both are
  // bad.
  JointFriction friction{PerJoint(model_, viscous, "Viscous friction"),
                         PerJoint(model_, coulomb, "Coulomb friction")};
  // The live dynamics get the values at once. The copy in `friction_` is what the getter and later
  // twins fall back on.
  if (physics_) physics_->dynamics().SetFriction(friction);
  friction_ = std::move(friction);
}

void Twin::SetRotorInertia(const std::vector<double>& rotor_inertia) {
  // Same order as friction: check first, then apply to a running twin, then keep.
  Eigen::VectorXd values = PerJoint(model_, rotor_inertia, "Rotor inertia");
  if (physics_) physics_->dynamics().SetArmature(values);
  rotor_inertia_ = std::move(values);
}

JointFriction Twin::joint_friction() const {
  // While physics is on, the dynamics are asked directly. Off, a value set earlier wins over the
  // model's nominal one.
  if (physics_) return physics_->dynamics().friction();
  return friction_ ? *friction_ : RobotPhysics::NominalFriction(model_);
}

Eigen::VectorXd Twin::rotor_inertia() const {
  if (physics_) return physics_->dynamics().armature();
  return rotor_inertia_ ? *rotor_inertia_ : RobotPhysics::NominalRotorInertia(model_);
}

}  // namespace korvo::sim
