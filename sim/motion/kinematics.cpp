/*
 * Holds two independent pieces. KinematicTree stores links and joints by index and checks each
 * addition: names must be unique, link 0 is never a child, no link gets a second parent, and a
 * joint cannot join a link to itself. KinematicChain takes a parsed URDF description, finds the
 * joints from one tip link up to the root, and folds the fixed transforms into one step per
 * movable joint. Pose and Jacobian both go through Walk, which accumulates rotation and position
 * outward from the root and hands each joint's root-axis direction and position to a callback.
 */
#include "sim/motion/kinematics.hpp"

#include <map>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace korvo::sim {

// For example, rpy (0, 0, π/2) turns the x axis onto the y axis.
Eigen::Matrix3d RpyToMatrix(const Eigen::Vector3d& rpy) {
  return (Eigen::AngleAxisd(rpy.z(), Eigen::Vector3d::UnitZ()) *
          Eigen::AngleAxisd(rpy.y(), Eigen::Vector3d::UnitY()) *
          Eigen::AngleAxisd(rpy.x(), Eigen::Vector3d::UnitX()))
      .toRotationMatrix();
}

// Names are checked by a linear scan. child_joints_ and parent_joint_ grow alongside links_, so
// every link index is valid in all three. The first link added gets index 0, the root.
std::size_t KinematicTree::AddLink(Link link) {
  for (const Link& existing : links_) {
    if (existing.name == link.name) {
      throw std::logic_error("Duplicate link name: " + link.name);
    }
  }
  links_.push_back(std::move(link));
  child_joints_.emplace_back();
  parent_joint_.emplace_back();
  return links_.size() - 1;
}

void KinematicTree::AddJoint(Joint joint) {
  if (joint.parent >= links_.size() || joint.child >= links_.size()) {
    throw std::logic_error("Joint " + joint.name + " connects a link that does not exist");
  }
  // A child already holding a parent joint is refused, so each link keeps at most one parent, and
  // the root can never be attached below another link.
  if (joint.child == 0 || parent_joint_[joint.child] || joint.parent == joint.child) {
    throw std::logic_error("Joint " + joint.name + " would give its child a second parent");
  }
  for (const Joint& existing : joints_) {
    if (existing.name == joint.name) {
      throw std::logic_error("Duplicate joint name: " + joint.name);
    }
  }
  // Movable axes are normalized so that Walk can scale them directly by the joint value. A
  // near-zero axis is rejected rather than divided by its tiny norm; fixed joints keep whatever
  // axis they carry.
  if (joint.type != JointType::kFixed) {
    if (joint.axis.norm() < 1e-12) throw std::logic_error("Joint " + joint.name + " has no axis");
    joint.axis.normalize();
  }
  const std::size_t index = joints_.size();
  child_joints_[joint.parent].push_back(index);
  parent_joint_[joint.child] = index;
  joints_.push_back(std::move(joint));
}

std::vector<std::size_t> KinematicTree::DepthFirstJoints() const {
  std::vector<std::size_t> order;
  order.reserve(joints_.size());
  // Children are pushed in reverse so the first-added child is popped first. For a root with
  // joints 0 and 2, where joint 0's child has joint 1, the stack goes [2,0] → [2,1] → [2], giving
  // the order 0, 1, 2.
  std::vector<std::size_t> stack;  // joints still to visit, next on top
  if (!links_.empty()) stack.assign(child_joints_[0].rbegin(), child_joints_[0].rend());
  while (!stack.empty()) {
    const std::size_t j = stack.back();
    stack.pop_back();
    order.push_back(j);
    const auto& children = child_joints_[joints_[j].child];
    stack.insert(stack.end(), children.rbegin(), children.rend());
  }
  return order;
}

KinematicChain::KinematicChain(const vyr_impl::UrdfDescription& description,
                               const std::string& tip_link,
                               std::span<const std::string> coordinates) {
  // Keys are views into the description's strings, which outlive this constructor. If two joints
  // name the same child, emplace keeps the first.
  std::map<std::string_view, std::size_t> parent_joint;  // by child link
  for (std::size_t j = 0; j < description.joints.size(); ++j) {
    parent_joint.emplace(description.joints[j].child, j);
  }
  std::map<std::string_view, int> coordinate_of;
  for (std::size_t c = 0; c < coordinates.size(); ++c) {
    coordinate_of.emplace(coordinates[c], static_cast<int>(c));
  }
  if (std::none_of(description.links.begin(), description.links.end(),
                   [&](const vyr_impl::UrdfLink& link) { return link.name == tip_link; })) {
    throw std::invalid_argument("No link [" + tip_link + "] in the description");
  }
  // From the tip up to the root: one tree, so each link has one parent joint at most and the walk
  // ends within as many steps as there are joints.
  std::vector<const vyr_impl::UrdfJoint*> path;
  // Each pass looks up the joint above the previous joint's parent link, ending at a link with no
  // parent joint. The size bound also stops a walk that would otherwise go round a loop.
  for (auto it = parent_joint.find(tip_link);
       it != parent_joint.end() && path.size() < description.joints.size();
       it = parent_joint.find(path.back()->parent)) {
    path.push_back(&description.joints[it->second]);
  }
  // pending gathers every origin since the last movable joint, including that joint's own origin.
  // For fixed F1, movable M, fixed F2, F3, M's step holds F1·M and tail_ holds F2·F3.
  Eigen::Isometry3d pending = Eigen::Isometry3d::Identity();
  for (auto it = path.rbegin(); it != path.rend(); ++it) {
    const vyr_impl::UrdfJoint& joint = **it;
    pending = pending * joint.origin;
    if (joint.type == vyr_impl::UrdfJointType::kFixed) continue;
    const auto coordinate = coordinate_of.find(joint.name);
    if (coordinate == coordinate_of.end()) {
      throw std::logic_error("Movable joint " + joint.name + " has no coordinate");
    }
    steps_.push_back({pending, joint.type == vyr_impl::UrdfJointType::kPrismatic, joint.axis,
                      coordinate->second});
    pending.setIdentity();
  }
  tail_ = pending;
}

template <typename OnJoint>
Eigen::Isometry3d KinematicChain::Walk(std::span<const double> q, OnJoint&& on_joint) const {
  Eigen::Matrix3d rotation = Eigen::Matrix3d::Identity();
  Eigen::Vector3d position = Eigen::Vector3d::Zero();
  for (const Step& step : steps_) {
    position += rotation * step.origin.translation();
    rotation = rotation * step.origin.linear();
    on_joint(step, Eigen::Vector3d(rotation * step.axis), position);
    // Each step reads its own coordinate, so `q` must be longer than the largest coordinate index
    // in the chain.
    const double value = q[static_cast<std::size_t>(step.coordinate)];
    if (step.prismatic) {
      position += rotation * (step.axis * value);
    } else {
      rotation = rotation * Eigen::AngleAxisd(value, step.axis).toRotationMatrix();
    }
  }
  Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
  pose.linear() = rotation * tail_.linear();
  pose.translation() = position + rotation * tail_.translation();
  return pose;
}

Eigen::Isometry3d KinematicChain::Pose(std::span<const double> q) const {
  return Walk(q, [](const Step&, const Eigen::Vector3d&, const Eigen::Vector3d&) {});
}

Eigen::MatrixXd KinematicChain::Jacobian(std::span<const double> q,
                                         const Eigen::Vector3d& tip_point) const {
  // A revolute joint's column holds where its axis passes until the point's position is known;
  // each joint of the chain has a coordinate of its own, so no two share a column.
  Eigen::MatrixXd jacobian = Eigen::MatrixXd::Zero(6, static_cast<Eigen::Index>(q.size()));
  const Eigen::Isometry3d tip =
      Walk(q, [&](const Step& step, const Eigen::Vector3d& direction, const Eigen::Vector3d& at) {
        auto column = jacobian.col(step.coordinate);
        if (step.prismatic) {
          column.head<3>() = direction;
        } else {
          // Temporarily stores the joint's position in the linear rows and its axis in the angular
          // rows; the loop below rewrites the linear part.
          column.head<3>() = at;
          column.tail<3>() = direction;
        }
      });
  const Eigen::Vector3d point = tip * tip_point;
  for (const Step& step : steps_) {
    if (step.prismatic) continue;
    auto column = jacobian.col(step.coordinate);
    // A revolute joint moves the point at axis × (point − joint position). For an axis along z
    // through the origin and the point (1, 0, 0), the linear part is (0, 1, 0).
    column.head<3>() = Eigen::Vector3d(column.tail<3>().cross(point - column.head<3>()));
  }
  return jacobian;
}

}  // namespace korvo::sim
