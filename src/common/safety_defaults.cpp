/*
 * Builds the default joint safety limits of each supported product model from fixed per-joint
 * tables in degrees. The switch picks which arm groups a model has, and each picked group receives
 * the same four tables converted to radians. Models outside the switch get no limits.
 */
#include "common/safety_defaults.hpp"

#include <array>
#include <vector>

namespace korvo::vyr_impl {
namespace {

using vyr::JointGroup;
using vyr::ProductModel;

// Per joint of a 7-joint arm, in degrees and degrees per second.
constexpr std::array<double, 7> kMinPositionDeg = {-362.5, -122.5, -362.5, -122.5,
                                                   -362.5, -122.5, -362.5};
// Joints 1, 3, 5 and 7 turn to ±362.5 degrees and joints 2, 4 and 6 to ±122.5 degrees.
constexpr std::array<double, 7> kMaxPositionDeg = {362.5, 122.5, 362.5, 122.5, 362.5, 122.5, 362.5};
constexpr std::array<double, 7> kMaxVelocityNormalDeg = {130, 130, 130, 130, 355, 355, 355};
constexpr std::array<double, 7> kMaxVelocityReducedDeg = {78, 78, 78, 78, 213, 213, 213};

// Converts each entry with value / 180 * pi, keeping the joint order. For example, 130 deg/s
// becomes about 2.2689 rad/s.
std::vector<double> Radians(const std::array<double, 7>& degrees) {
  constexpr double kPi = 3.141592653589793;
  std::vector<double> radians;
  for (const double value : degrees) radians.push_back(value / 180.0 * kPi);
  return radians;
}

}  // namespace

std::optional<vyr::SafetyLimits> DefaultSafetyLimits(ProductModel model) {
  std::vector<JointGroup> groups;
  switch (model) {
    // This single case fills ARM_1 alone. The four cases below fill ARM_1 and ARM_2 with identical
    // values.
    case ProductModel::Olvar_L:
      groups = {JointGroup::ARM_1};
      break;
    case ProductModel::Olvar_LL:
    case ProductModel::TAVU_Core:
    case ProductModel::TAVU_Plus:
    case ProductModel::TAVU_Ultra:
      groups = {JointGroup::ARM_1, JointGroup::ARM_2};
      break;
    default:
      return std::nullopt;
  }
  vyr::SafetyLimits limits;
  // Each group gets its own vectors, so changing one arm's limits later leaves the other arm's
  // limits as they are.
  for (const JointGroup g : groups) {
    limits.q_min[g] = Radians(kMinPositionDeg);
    limits.q_max[g] = Radians(kMaxPositionDeg);
    limits.dq_max_normal[g] = Radians(kMaxVelocityNormalDeg);
    limits.dq_max_reduced[g] = Radians(kMaxVelocityReducedDeg);
  }
  return limits;
}

}  // namespace korvo::vyr_impl
