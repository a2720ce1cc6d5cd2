#include "sim/model/link_shapes.hpp"

#include <cmath>
#include <stdexcept>

namespace korvo::sim {
namespace {

constexpr double kMinSegment = 1e-3;  // m
// A drum around a turning joint, in limb radii: a little wider than the limb, as a motor housing.
constexpr double kDrumRadius = 1.3;
constexpr double kDrumLength = 2.6;
const Colour kJointColour = {"korvo_joint", {0.24, 0.26, 0.29, 1}};

// Adding 0 turns -0 into 0, which reads better in the URDF.
double Round(double v) { return std::round(v * 1e4) / 1e4 + 0.0; }

Eigen::Vector3d Round(const Eigen::Vector3d& v) {
  return v.unaryExpr([](double x) { return Round(x); });
}

Visual Cylinder(const Eigen::Vector3d& centre, const Eigen::Vector3d& along, double radius,
                double length, const Colour& colour) {
  Visual v;
  v.shape = Visual::Shape::kCylinder;
  v.xyz = Round(centre);
  v.rpy = RpyAlongZ(along);
  v.radius = Round(radius);
  v.length = Round(length);
  v.colour = colour;
  return v;
}

// From the link's origin to `end`.
Visual Segment(const Eigen::Vector3d& end, double radius, const Colour& colour) {
  return Cylinder(end / 2, end, radius, end.norm(), colour);
}

bool Turns(const Joint& joint) {
  return joint.type == JointType::kRevolute || joint.type == JointType::kContinuous;
}

// Whether `point` lies within the block or disc of `look` (a disc taken as its bounding box).
bool Inside(const LinkLook& look, const Eigen::Vector3d& point) {
  const Eigen::Vector3d half = look.size / 2;
  Eigen::Vector3d extent = half;
  if (look.style == LinkLook::Style::kDisc) extent.y() = half.x();
  return ((point - look.centre).cwiseAbs() - extent).maxCoeff() <= kMinSegment;
}

}  // namespace

Eigen::Vector3d RpyAlongZ(const Eigen::Vector3d& direction) {
  // stableNorm: the plain norm of a tiny direction underflows to zero.
  const double norm = direction.stableNorm();
  if (!std::isfinite(norm) || norm == 0.0) {
    throw std::invalid_argument("A shape needs a finite, non-zero direction");
  }
  const Eigen::Vector3d d = direction / norm;
  // Ry(pitch) tilts z towards x; Rz(yaw) then turns it about z onto d.
  const double pitch = std::atan2(std::hypot(d.x(), d.y()), d.z());
  const double yaw = std::hypot(d.x(), d.y()) > 1e-12 ? std::atan2(d.y(), d.x()) : 0.0;
  return {0.0, pitch, yaw};
}

std::vector<Visual> LinkShapes(const KinematicTree& tree, std::size_t link) {
  const Link& l = tree.links().at(link);
  if (!l.look) return {};
  const LinkLook& look = *l.look;
  std::vector<Visual> shapes;
  switch (look.style) {
    case LinkLook::Style::kLimb:
      if (const auto parent = tree.ParentJoint(link)) {
        const Joint& joint = tree.joint_list()[*parent];
        if (Turns(joint)) {
          shapes.push_back(Cylinder(Eigen::Vector3d::Zero(), joint.axis, kDrumRadius * look.radius,
                                    kDrumLength * look.radius, kJointColour));
        }
      }
      break;
    case LinkLook::Style::kBlock: {
      Visual box;
      box.shape = Visual::Shape::kBox;
      box.xyz = Round(look.centre);
      box.size = Round(look.size);
      box.colour = look.colour;
      shapes.push_back(box);
      break;
    }
    case LinkLook::Style::kDisc:
      shapes.push_back(Cylinder(look.centre, Eigen::Vector3d::UnitZ(), look.size.x() / 2,
                                look.size.z(), look.colour));
      break;
  }
  for (const std::size_t j : tree.ChildJoints(link)) {
    const Eigen::Vector3d& end = tree.joint_list()[j].xyz;
    if (end.norm() < kMinSegment) continue;
    if (look.style != LinkLook::Style::kLimb && Inside(look, end)) continue;
    shapes.push_back(Segment(end, look.radius, look.colour));
  }
  return shapes;
}

}  // namespace korvo::sim
