// Kinematic chains made from a description the URDF reader returns: the joints on the way to the
// tip, fixed offsets merged in, coordinates taken by joint name, and what a chain refuses.
#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/urdf_reader.hpp"
#include "sim/motion/kinematics.hpp"

namespace korvo::sim {
namespace {

// A root with two branches: a revolute joint about an unaligned axis, 1 m up, carrying a tip
// 0.5 m out along a fixed joint; and a prismatic joint along x.
const char kUrdf[] = R"(<robot name="r">
  <link name="w"/><link name="a"/><link name="tip"/><link name="b"/>
  <joint name="ja" type="revolute"><parent link="w"/><child link="a"/>
    <origin xyz="0 0 1"/><axis xyz="0 3 4"/></joint>
  <joint name="fix" type="fixed"><parent link="a"/><child link="tip"/>
    <origin xyz="0.5 0 0"/></joint>
  <joint name="jb" type="prismatic"><parent link="w"/><child link="b"/>
    <axis xyz="1 0 0"/></joint>
</robot>)";

// The position vector's order differs from the document's.
const std::vector<std::string> kCoordinates = {"jb", "ja"};

TEST(KinematicChainTest, FollowsTheJointsOnTheWayToItsTip) {
  const auto description = vyr_impl::ReadUrdf(kUrdf);
  const std::vector<double> q = {0.7, 0.4};
  const Eigen::Vector3d axis(0.0, 0.6, 0.8);

  const KinematicChain tip(description, "tip", kCoordinates);
  const Eigen::Isometry3d pose = tip.Pose(q);
  const Eigen::Matrix3d turn = Eigen::AngleAxisd(0.4, axis).toRotationMatrix();
  const Eigen::Vector3d at = Eigen::Vector3d(0, 0, 1) + turn * Eigen::Vector3d(0.5, 0, 0);
  EXPECT_TRUE(pose.linear().isApprox(turn, 1e-15)) << pose.linear();
  EXPECT_TRUE(pose.translation().isApprox(at, 1e-15)) << pose.translation().transpose();
  const Eigen::Vector3d point(0.1, 0.2, 0.3);  // in the tip's axes
  const auto j = tip.Jacobian(q, point);
  ASSERT_EQ(j.cols(), 2);
  EXPECT_TRUE(j.col(0).isZero(0.0)) << j;  // the prismatic joint is on another branch
  EXPECT_TRUE(j.col(1).tail<3>().isApprox(axis, 1e-15)) << j;
  const Eigen::Vector3d lever = pose * point - Eigen::Vector3d(0, 0, 1);
  EXPECT_TRUE(j.col(1).head<3>().isApprox(axis.cross(lever), 1e-15)) << j;

  const KinematicChain slide(description, "b", kCoordinates);
  EXPECT_TRUE(slide.Pose(q).translation().isApprox(Eigen::Vector3d(0.7, 0, 0), 1e-15));
  const auto js = slide.Jacobian(q, Eigen::Vector3d::Zero());
  EXPECT_EQ(js.col(0), (Eigen::Matrix<double, 6, 1>() << 1, 0, 0, 0, 0, 0).finished()) << js;
  EXPECT_TRUE(js.col(1).isZero(0.0)) << js;

  const KinematicChain root(description, "w", kCoordinates);
  EXPECT_TRUE(root.Pose(q).isApprox(Eigen::Isometry3d::Identity(), 0.0));
  EXPECT_TRUE(root.Jacobian(q, point).isZero(0.0));
}

TEST(KinematicChainTest, RefusesAnUnknownTipAndAMovableJointWithoutCoordinate) {
  const auto description = vyr_impl::ReadUrdf(kUrdf);
  EXPECT_THROW(KinematicChain(description, "nowhere", kCoordinates), std::invalid_argument);
  const std::vector<std::string> without_ja = {"jb"};
  EXPECT_THROW(KinematicChain(description, "tip", without_ja), std::logic_error);
  EXPECT_NO_THROW(KinematicChain(description, "b", without_ja));
}

}  // namespace
}  // namespace korvo::sim
