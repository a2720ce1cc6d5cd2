// The shapes a robot's links are drawn with (the <visual> elements of its URDF), made from each
// link's look and the joints around it: a limb runs from the link's joint to the next joint, so
// the drawing follows the joints in every posture.
#pragma once

#include <cstddef>
#include <vector>

#include <Eigen/Core>

#include "sim/motion/kinematics.hpp"

namespace korvo::sim {

// One shape in its link's frame: a box of edges `size`, a cylinder of `radius` and `length`
// along its own z axis, or a sphere of `radius`, centred at `xyz` and turned by `rpy`.
struct Visual {
  enum class Shape { kBox, kCylinder, kSphere };
  Shape shape = Shape::kBox;
  Eigen::Vector3d xyz = Eigen::Vector3d::Zero();
  Eigen::Vector3d rpy = Eigen::Vector3d::Zero();
  Eigen::Vector3d size = Eigen::Vector3d::Zero();
  double radius = 0.0, length = 0.0;
  Colour colour;
};

// Roll-pitch-yaw (as URDF turns: Rz(yaw) Ry(pitch) Rx(roll)) that carry the z axis onto
// `direction`; roll is always 0. std::invalid_argument for a zero or non-finite direction.
Eigen::Vector3d RpyAlongZ(const Eigen::Vector3d& direction);

// The shapes of link `link` of `tree`, none for a link without a look:
// - a limb: a drum (a cylinder around its joint's axis, wider than the limb) when its joint
//   turns, and a cylinder of the look's radius from its origin to each child joint;
// - a block or a disc: its box or cylinder, and a column of the look's radius from its origin to
//   each child joint that lies beyond it.
// Offsets shorter than a millimetre get no cylinder. Lengths are rounded to 0.1 mm.
std::vector<Visual> LinkShapes(const KinematicTree& tree, std::size_t link);

}  // namespace korvo::sim
