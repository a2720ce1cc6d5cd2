// Environment contacts: a plane and a box push a point that is inside them out along the nearest
// face's normal as a spring-damper that never pulls, and nothing outside.
#include "sim/physics/contact.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace korvo::sim {
namespace {

// The expected force is empty when the point is not in contact, otherwise the force the box must
// return.
struct BoxCase {
  std::string name;
  Eigen::Vector3d position, velocity;
  std::optional<Eigen::Vector3d> force;
};

TEST(ContactTest, ABoxPushesAPointOutThroughItsNearestFace) {
  ContactBox box;
  box.center = {1.0, 0.0, 0.0};
  box.half_extents = {0.2, 0.1, 0.05};
  box.stiffness = 1000.0;
  box.damping = 10.0;
  // Box faces lie at x 0.8 and 1.2, y ±0.1 and z ±0.05. "below the top" is 0.01 deep, so 1000 ×
  // 0.01 = 10 up; "moving in" adds 10 × 0.5 = 5 for 15; "leaving fast" gives 10 − 10 × 5 = −40,
  // which is clamped to zero because contact never pulls; a point exactly on a face is not in
  // contact.
  const BoxCase cases[] = {
      {"outside", {1.0, 0.0, 0.06}, {0.0, 0.0, 0.0}, std::nullopt},
      {"on a face", {1.0, 0.0, 0.05}, {0.0, 0.0, -1.0}, std::nullopt},
      {"below the top", {1.0, 0.0, 0.04}, {0.0, 0.0, 0.0}, Eigen::Vector3d(0.0, 0.0, 10.0)},
      {"above the bottom", {1.1, 0.05, -0.045}, {0.0, 0.0, 0.0}, Eigen::Vector3d(0.0, 0.0, -5.0)},
      {"behind the -x face", {0.81, 0.0, 0.0}, {0.0, 0.0, 0.0}, Eigen::Vector3d(-10.0, 0.0, 0.0)},
      {"beside the +y face", {1.0, 0.098, 0.0}, {0.0, 0.0, 0.0}, Eigen::Vector3d(0.0, 2.0, 0.0)},
      {"moving in", {1.0, 0.0, 0.04}, {0.0, 0.0, -0.5}, Eigen::Vector3d(0.0, 0.0, 15.0)},
      {"leaving fast", {1.0, 0.0, 0.04}, {0.0, 0.0, 5.0}, Eigen::Vector3d(0.0, 0.0, 0.0)},
  };
  for (const auto& c : cases) {
    const auto force = ContactForce(box, c.position, c.velocity);
    // The presence of a force must match before the values are compared, so a missing force is not
    // dereferenced.
    ASSERT_EQ(force.has_value(), c.force.has_value()) << c.name;
    if (force) {
      EXPECT_LT((*force - *c.force).norm(), 1e-9) << c.name << ": " << force->transpose();
    }
  }
}

TEST(ContactTest, APlanePushesAlongItsNormalOnlyFromBelow) {
  ContactPlane plane;
  plane.point = {0.0, 0.0, 0.5};
  plane.normal = Eigen::Vector3d(1.0, 0.0, 1.0).normalized();
  plane.stiffness = 2000.0;
  plane.damping = 0.0;
  // The point lies 0.1 above the plane along z, which puts it on the normal's side, so there is no
  // contact.
  EXPECT_FALSE(ContactForce(plane, {0.0, 0.0, 0.6}, Eigen::Vector3d::Zero()));
  const auto force = ContactForce(plane, {0.0, 0.0, 0.4}, Eigen::Vector3d::Zero());
  ASSERT_TRUE(force);
  // The point is 0.1 below the plane along z; projected on the normal (1, 0, 1)/√2 that gives a
  // depth of 0.1/√2, and with damping zero the force is stiffness × depth along the normal.
  const double depth = 0.1 / std::sqrt(2.0);
  EXPECT_LT((*force - 2000.0 * depth * plane.normal).norm(), 1e-9);
}

}  // namespace
}  // namespace korvo::sim
