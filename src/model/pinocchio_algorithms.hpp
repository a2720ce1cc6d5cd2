// The Pinocchio algorithms the SDK runs, declared and not compiled here: every unit that runs one
// includes this header instead of Pinocchio's algorithm headers, and pinocchio_algorithms.cpp
// alone compiles them, for double and Pinocchio's default joint collection (they take a minute
// and gigabytes of memory to compile at -O3, once per unit that instantiates them).
//
// Pinocchio's own headers declare most instantiations `extern` when
// PINOCCHIO_ENABLE_TEMPLATE_INSTANTIATION is set (the korvo::pinocchio target sets it for every
// unit); the declarations below add the argument types our calls use that Pinocchio's lists lack.
// A call whose argument types match neither still compiles, in its own unit: slow, not wrong.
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

#if !PINOCCHIO_ENABLE_TEMPLATE_INSTANTIATION
#error "Build with PINOCCHIO_ENABLE_TEMPLATE_INSTANTIATION (link korvo::pinocchio)"
#endif

namespace pinocchio {

// The joint-space matrices, through Eigen::Ref as Pinocchio's own entry points pass them.
namespace impl {

extern template const context::MatrixXs&
crbaLocalConvention<context::Scalar, context::Options, JointCollectionDefaultTpl,
                    Eigen::Ref<const context::VectorXs>>(
    const context::Model&, context::Data&,
    const Eigen::MatrixBase<Eigen::Ref<const context::VectorXs>>&);

extern template const context::MatrixXs&
crbaWorldConvention<context::Scalar, context::Options, JointCollectionDefaultTpl,
                    Eigen::Ref<const context::VectorXs>>(
    const context::Model&, context::Data&,
    const Eigen::MatrixBase<Eigen::Ref<const context::VectorXs>>&);

}  // namespace impl

// Forward dynamics of plain vectors.
extern template const context::VectorXs&
aba<context::Scalar, context::Options, JointCollectionDefaultTpl, context::VectorXs,
    context::VectorXs, context::VectorXs>(const context::Model&, context::Data&,
                                          const Eigen::MatrixBase<context::VectorXs>&,
                                          const Eigen::MatrixBase<context::VectorXs>&,
                                          const Eigen::MatrixBase<context::VectorXs>&,
                                          const Convention);

// Frame Jacobians into 6 x n matrices of dynamic size, as Model returns them.
extern template void
computeFrameJacobian<context::Scalar, context::Options, JointCollectionDefaultTpl,
                     context::VectorXs, context::MatrixXs>(
    const context::Model&, context::Data&, const Eigen::MatrixBase<context::VectorXs>&,
    const FrameIndex, const ReferenceFrame, const Eigen::MatrixBase<context::MatrixXs>&);

extern template void getFrameJacobianTimeVariation<context::Scalar, context::Options,
                                                   JointCollectionDefaultTpl, context::MatrixXs>(
    const context::Model&, context::Data&, const FrameIndex, const ReferenceFrame,
    const Eigen::MatrixBase<context::MatrixXs>&);

}  // namespace pinocchio
