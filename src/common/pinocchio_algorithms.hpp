// The Pinocchio algorithms the SDK runs, declared and not compiled here: every unit that runs one
// includes this header instead of Pinocchio's algorithm headers, and pinocchio_algorithms.cpp
// alone compiles them, for the model of pinocchio_types.hpp (they take a minute and gigabytes
// of memory to compile at -O3, once per unit that instantiates them).
//
// KORVO_PINOCCHIO_ALGORITHM_TEMPLATES lists them once, for both sides: the argument types are
// those our calls pass to Pinocchio's entry points (which hand joint-space vectors on as
// Eigen::Ref). A call whose argument types are not listed still compiles, in its own unit: slow,
// not wrong.
#pragma once

// Pinocchio sets Boost.MPL's container limits, so it must come before any Boost header.
#include <pinocchio/fwd.hpp>

#include <Eigen/Core>
#include <pinocchio/algorithm/aba.hpp>
#include <pinocchio/algorithm/crba.hpp>
#include <pinocchio/algorithm/energy.hpp>
#include <pinocchio/algorithm/frames.hpp>
#include <pinocchio/algorithm/jacobian.hpp>
#include <pinocchio/algorithm/kinematics.hpp>
#include <pinocchio/algorithm/rnea.hpp>
#include <pinocchio/multibody/data.hpp>
#include <pinocchio/multibody/model.hpp>

#include "common/pinocchio_types.hpp"

// EXPLICIT is `template` (the definitions) or `extern template` (the declarations).
#define KORVO_PINOCCHIO_ALGORITHM_TEMPLATES(EXPLICIT)                                             \
  /* Kinematics and Jacobians. */                                                                 \
  EXPLICIT void impl::forwardKinematics<K::Scalar, 0, K::JointCollectionTpl, K::Ref>(             \
      const K::Model&, K::Data&, K::RefArg);                                                      \
  EXPLICIT void impl::forwardKinematics<K::Scalar, 0, K::JointCollectionTpl, K::Ref, K::Ref>(     \
      const K::Model&, K::Data&, K::RefArg, K::RefArg);                                           \
  EXPLICIT const K::Matrix6x&                                                                     \
  impl::computeJointJacobians<K::Scalar, 0, K::JointCollectionTpl, K::Ref>(const K::Model&,       \
                                                                           K::Data&, K::RefArg);  \
  EXPLICIT const K::Matrix6x&                                                                     \
  impl::computeJointJacobiansTimeVariation<K::Scalar, 0, K::JointCollectionTpl, K::Ref, K::Ref>(  \
      const K::Model&, K::Data&, K::RefArg, K::RefArg);                                           \
  EXPLICIT void updateFramePlacements<K::Scalar, 0, K::JointCollectionTpl>(const K::Model&,       \
                                                                           K::Data&);             \
  EXPLICIT void computeFrameJacobian<K::Scalar, 0, K::JointCollectionTpl, K::Vector, K::Matrix>(  \
      const K::Model&, K::Data&, const Eigen::MatrixBase<K::Vector>&, const FrameIndex,           \
      const ReferenceFrame, const Eigen::MatrixBase<K::Matrix>&);                                 \
  EXPLICIT void getFrameJacobian<K::Scalar, 0, K::JointCollectionTpl, K::Matrix6x>(               \
      const K::Model&, K::Data&, const FrameIndex, const ReferenceFrame,                          \
      const Eigen::MatrixBase<K::Matrix6x>&);                                                     \
  EXPLICIT void getFrameJacobian<K::Scalar, 0, K::JointCollectionTpl, K::Matrix6x>(               \
      const K::Model&, K::Data&, const JointIndex, const K::SE3&, const ReferenceFrame,           \
      const Eigen::MatrixBase<K::Matrix6x>&);                                                     \
  EXPLICIT void getFrameJacobianTimeVariation<K::Scalar, 0, K::JointCollectionTpl, K::Matrix>(    \
      const K::Model&, K::Data&, const FrameIndex, const ReferenceFrame,                          \
      const Eigen::MatrixBase<K::Matrix>&);                                                       \
  EXPLICIT void getFrameJacobianTimeVariation<K::Scalar, 0, K::JointCollectionTpl, K::Matrix6x>(  \
      const K::Model&, K::Data&, const FrameIndex, const ReferenceFrame,                          \
      const Eigen::MatrixBase<K::Matrix6x>&);                                                     \
  /* Dynamics. */                                                                                 \
  EXPLICIT const K::Matrix&                                                                       \
  impl::crbaLocalConvention<K::Scalar, 0, K::JointCollectionTpl, K::Ref>(const K::Model&,         \
                                                                         K::Data&, K::RefArg);    \
  EXPLICIT const K::Matrix&                                                                       \
  impl::crbaWorldConvention<K::Scalar, 0, K::JointCollectionTpl, K::Ref>(const K::Model&,         \
                                                                         K::Data&, K::RefArg);    \
  EXPLICIT const K::Vector&                                                                       \
  impl::rnea<K::Scalar, 0, K::JointCollectionTpl, K::Ref, K::Ref, K::Ref>(                        \
      const K::Model&, K::Data&, K::RefArg, K::RefArg, K::RefArg);                                \
  EXPLICIT const K::Vector&                                                                       \
  impl::computeGeneralizedGravity<K::Scalar, 0, K::JointCollectionTpl, K::Ref>(                   \
      const K::Model&, K::Data&, K::RefArg);                                                      \
  EXPLICIT const K::Matrix&                                                                       \
  impl::computeCoriolisMatrix<K::Scalar, 0, K::JointCollectionTpl, K::Ref, K::Ref>(               \
      const K::Model&, K::Data&, K::RefArg, K::RefArg);                                           \
  EXPLICIT K::Scalar impl::computePotentialEnergy<K::Scalar, 0, K::JointCollectionTpl, K::Ref>(   \
      const K::Model&, K::Data&, K::RefArg);                                                      \
  EXPLICIT K::Scalar computePotentialEnergy<K::Scalar, 0, K::JointCollectionTpl>(const K::Model&, \
                                                                                 K::Data&);       \
  EXPLICIT const K::Vector&                                                                       \
  aba<K::Scalar, 0, K::JointCollectionTpl, K::Vector, K::Vector, K::Vector>(                      \
      const K::Model&, K::Data&, const Eigen::MatrixBase<K::Vector>&,                             \
      const Eigen::MatrixBase<K::Vector>&, const Eigen::MatrixBase<K::Vector>&, const Convention);

namespace pinocchio {

KORVO_PINOCCHIO_ALGORITHM_TEMPLATES(extern template)

}  // namespace pinocchio
