// The shapes links are drawn with: the turn that lays a cylinder along a segment, and the colours
// the URDF names.
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>
#include <Eigen/Core>

#include "sim/model/link_shapes.hpp"
#include "sim/model/urdf_writer.hpp"

namespace korvo::sim {
namespace {

// Each parameter is a direction that RpyAlongZ must turn the z axis onto. Lengths vary on purpose,
// because only the direction should count.
class RpyAlongZTest : public testing::TestWithParam<Eigen::Vector3d> {};

// Roll must come out exactly zero, so pitch and yaw alone carry the turn. The turned z axis is
// compared with the direction scaled to unit length.
TEST_P(RpyAlongZTest, TurnsTheZAxisOntoTheDirection) {
  const Eigen::Vector3d direction = GetParam();
  const Eigen::Vector3d rpy = RpyAlongZ(direction);
  ASSERT_TRUE(rpy.allFinite());
  EXPECT_EQ(rpy.x(), 0.0);
  const Eigen::Vector3d z = RpyToMatrix(rpy) * Eigen::Vector3d::UnitZ();
  // stableNorm rescales before squaring. For (1e-300, 0, 0) a plain norm squares to 1e-600, which
  // underflows to 0 and would make the unit vector infinite or NaN.
  const Eigen::Vector3d unit = direction / direction.stableNorm();
  EXPECT_TRUE(z.isApprox(unit, 1e-12)) << z.transpose() << " vs " << unit.transpose();
}

// The directions cover each axis in both signs, diagonals, a z axis that is pointing down and
// barely tilted (1e-13), a near-vertical one with two tiny components, and a length of 1e-300 that
// is still valid.
INSTANTIATE_TEST_SUITE_P(Directions, RpyAlongZTest,
                         testing::Values(Eigen::Vector3d(0, 0, 1), Eigen::Vector3d(0, 0, -0.3),
                                         Eigen::Vector3d(1, 0, 0), Eigen::Vector3d(-2, 0, 0),
                                         Eigen::Vector3d(0, 1, 0), Eigen::Vector3d(0, -0.42, 0),
                                         Eigen::Vector3d(-0.075, 0.40, 0),
                                         Eigen::Vector3d(0.05, 0, 0.6), Eigen::Vector3d(1, 1, 1),
                                         Eigen::Vector3d(-1, -1, -1), Eigen::Vector3d(1e-13, 0, -1),
                                         Eigen::Vector3d(1e-7, -1e-7, 1),
                                         Eigen::Vector3d(1e-300, 0, 0)));

// A zero vector, a NaN component and an infinite component all have no usable direction, and each
// one must throw invalid_argument rather than return angles.
TEST(RpyAlongZ, RefusesDirectionsThatPointNowhere) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  constexpr double inf = std::numeric_limits<double>::infinity();
  for (const Eigen::Vector3d& direction :
       {Eigen::Vector3d(0, 0, 0), Eigen::Vector3d(nan, 0, 1), Eigen::Vector3d(0, inf, 0)}) {
    EXPECT_THROW(RpyAlongZ(direction), std::invalid_argument) << direction.transpose();
  }
}

// A world with a block on a turning joint and a limb above it, the limb in `limb_colour`.
KinematicTree TwoLinks(const Colour& block_colour, const Colour& limb_colour) {
  // Links get indices in the order they are added: world 0, block 1, limb 2, tip 3. The joints
  // below refer to these indices as parent and child.
  KinematicTree tree;
  // World and tip have no look, so LinkShapes gives them no shapes, as the end of the next test
  // checks.
  tree.AddLink({"world", std::nullopt, "", std::nullopt});
  LinkLook block;
  block.size = {0.2, 0.2, 0.2};
  block.centre = {0, 0, 0.1};
  block.radius = 0.04;
  block.colour = block_colour;
  tree.AddLink({"block", std::nullopt, "", block});
  LinkLook limb;
  limb.style = LinkLook::Style::kLimb;
  limb.radius = 0.03;
  limb.colour = limb_colour;
  tree.AddLink({"limb", std::nullopt, "", limb});
  tree.AddLink({"tip", std::nullopt, "", std::nullopt});
  Joint turn;
  turn.name = "turn";
  turn.type = JointType::kRevolute;
  turn.parent = 0;
  turn.child = 1;
  tree.AddJoint(turn);
  // Copying turn keeps it revolute. Only the name, the links, the offset and the axis differ.
  Joint lift = turn;
  lift.name = "lift";
  lift.parent = 1;
  lift.child = 2;
  lift.xyz = {0, 0, 0.5};  // beyond the block: a column reaches it
  lift.axis = {0, 1, 0};
  tree.AddJoint(lift);
  Joint tip;
  tip.name = "tip";
  tip.parent = 2;
  tip.child = 3;
  // The tip sits 0.3 along x from the lift joint, which sets the limb's bar to length 0.3 centred
  // at 0.15.
  tip.xyz = {0.3, 0, 0};
  tree.AddJoint(tip);
  return tree;
}

// The block gets its box plus a column from its origin up to the lift joint at z 0.5. That gives a
// centre at 0.25, a length of 0.5 and the block's own radius of 0.04.
TEST(LinkShapes, BlocksReachJointsBeyondThemAndLimbsTurnOnDrums) {
  const Colour grey = {"grey", {0.5, 0.5, 0.5, 1}};
  const KinematicTree tree = TwoLinks(grey, grey);
  const auto block = LinkShapes(tree, 1);
  ASSERT_EQ(block.size(), 2u);
  EXPECT_EQ(block[0].shape, Visual::Shape::kBox);
  EXPECT_EQ(block[1].shape, Visual::Shape::kCylinder);
  EXPECT_TRUE(block[1].xyz.isApprox(Eigen::Vector3d(0, 0, 0.25)));
  EXPECT_DOUBLE_EQ(block[1].length, 0.5);
  EXPECT_DOUBLE_EQ(block[1].radius, 0.04);

  const auto limb = LinkShapes(tree, 2);
  ASSERT_EQ(limb.size(), 2u);
  // The drum lies along the joint's axis (y), centred on the joint, wider than the limb.
  EXPECT_TRUE((RpyToMatrix(limb[0].rpy) * Eigen::Vector3d::UnitZ())
                  .cwiseAbs()
                  .isApprox(Eigen::Vector3d::UnitY(), 1e-12));
  EXPECT_TRUE(limb[0].xyz.isZero());
  EXPECT_GT(limb[0].radius, 0.03);
  EXPECT_TRUE(limb[1].xyz.isApprox(Eigen::Vector3d(0.15, 0, 0)));
  EXPECT_DOUBLE_EQ(limb[1].length, 0.3);
  EXPECT_EQ(limb[1].colour.name, "grey");

  EXPECT_TRUE(LinkShapes(tree, 0).empty());
  EXPECT_TRUE(LinkShapes(tree, 3).empty());
}

TEST(WriteUrdf, WritesEachColourOnceAndRefusesOneNameForTwoColours) {
  const std::string urdf =
      WriteUrdf("r", TwoLinks({"grey", {0.5, 0.5, 0.5, 1}}, {"grey", {0.5, 0.5, 0.5, 1}}));
  const auto first = urdf.find("<material name=\"grey\">");
  ASSERT_NE(first, std::string::npos) << urdf;
  // The search restarts one character past the first match, so any second declaration of grey
  // would be found.
  EXPECT_EQ(urdf.find("<material name=\"grey\">", first + 1), std::string::npos) << urdf;
  EXPECT_NE(urdf.find("<color rgba=\"0.5 0.5 0.5 1\"/>"), std::string::npos) << urdf;
  // The material must be declared before the first link that uses it.
  EXPECT_LT(first, urdf.find("<link")) << urdf;

  // The same name with red 0.6 instead of 0.5 is a conflict and must throw logic_error instead of
  // keeping either colour.
  EXPECT_THROW(WriteUrdf("r", TwoLinks({"grey", {0.5, 0.5, 0.5, 1}}, {"grey", {0.6, 0.5, 0.5, 1}})),
               std::logic_error);
}

}  // namespace
}  // namespace korvo::sim
