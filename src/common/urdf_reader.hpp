// A robot description read from URDF text: its links with their inertias and collision meshes and
// its joints, as written, checked to form one tree below the first link. The one reader of URDF
// text for Model, FileIO and korvo-sim; no geometry but the collision meshes' file names is kept.
#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace korvo::vyr_impl {

// No robot's description holds more or larger: beyond these a URDF is refused (the numbers in
// magnitude, in kg, kg m², m and the limits' own units), so that a description's values can
// never drive the model's results out of the finite numbers.
inline constexpr std::size_t kMaxUrdfLinks = 10000;
inline constexpr double kMaxUrdfMass = 1e4;
inline constexpr double kMaxUrdfInertia = 1e4;
inline constexpr double kMaxUrdfLength = 1e3;  // an origin's offset along each axis
inline constexpr double kMaxUrdfLimit = 1e6;   // a joint limit's lower, upper, effort, velocity

// A URDF that cannot be read as XML, or whose content is not a robot this library can model.
class UrdfError : public std::runtime_error {
 public:
  // What was wrong: the text as XML, its <robot> element, or what the robot holds.
  enum class Kind { kNotXml, kNoRobot, kContent };

  explicit UrdfError(const std::string& what, Kind kind = Kind::kContent)
      : std::runtime_error(what), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// How much of a URDF ReadUrdf reads.
enum class UrdfScope {
  // Everything a model needs, checked to form one tree below the first link.
  kModel,
  // The links' names and collision meshes alone, in document order: names may repeat, and
  // nothing else is read or checked (the mesh files a client downloads for its links).
  kLinkFiles,
};

struct UrdfInertial {
  double mass = 0.0;
  Eigen::Isometry3d origin = Eigen::Isometry3d::Identity();  // inertial frame in the link frame
  Eigen::Matrix3d inertia = Eigen::Matrix3d::Zero();         // about the centre of mass, in it
};

struct UrdfLink {
  std::string name;
  std::optional<UrdfInertial> inertial;
  // The mesh file its first <collision> element's geometry names, as written (a package:// path
  // or another); none when that element names no mesh or the link has no collision element.
  std::optional<std::string> collision_mesh;
};

enum class UrdfJointType { kFixed, kRevolute, kContinuous, kPrismatic };

struct UrdfJoint {
  std::string name;
  UrdfJointType type = UrdfJointType::kFixed;
  std::string parent, child;
  Eigen::Isometry3d origin = Eigen::Isometry3d::Identity();  // child frame in the parent frame
  Eigen::Vector3d axis = Eigen::Vector3d::UnitX();           // unit length
  double lower = 0.0, upper = 0.0, effort = 0.0, velocity = 0.0;
};

struct UrdfDescription {
  std::string name;
  // In document order; links[0] is the root.
  std::vector<UrdfLink> links;
  // In document order.
  std::vector<UrdfJoint> joints;
};

// Reads `text`. Throws UrdfError when it is not XML (kNotXml) or has no <robot> element
// (kNoRobot), and, of kind kContent, for a link without a name and, with scope kModel, when the
// robot is not one tree below its first link: a link or joint name used twice, a joint without a
// name or a known parent or child, a link with two parents or none (other than the first), a joint
// of another type than fixed, revolute, continuous or prismatic, a zero or non-finite axis, a
// non-finite, negative or malformed number, no links, more links or a larger mass, inertia,
// offset or limit than the bounds above. With scope kLinkFiles the description holds links
// alone, each with its name and collision mesh.
UrdfDescription ReadUrdf(std::string_view text, UrdfScope scope = UrdfScope::kModel);

}  // namespace korvo::vyr_impl
