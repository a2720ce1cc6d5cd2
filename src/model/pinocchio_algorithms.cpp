// The one unit that compiles Pinocchio's templates for the SDK: the model and data, and the
// algorithms that Model, korvo-sim's dynamics, the tests and the benchmarks call, each declared
// `extern` to them (by Pinocchio's headers or pinocchio_algorithms.hpp).
#include "model/pinocchio_algorithms.hpp"

namespace pinocchio {

using Ref = Eigen::Ref<const context::VectorXs>;
using RefArg = const Eigen::MatrixBase<Ref>&;

// The model and its data.
template context::Model::ModelTpl();
// Each definition here must match its extern declaration exactly, template arguments included, or
// callers compile their own copy. This is the addJoint form without extra per-joint vectors.
template JointIndex context::Model::addJoint(const JointIndex, const JointModel&, const SE3&,
                                             const std::string&);
// The addJoint form taking four extra per-joint vectors; each form is a separate template and
// needs its own line.
template JointIndex context::Model::addJoint(const JointIndex, const JointModel&, const SE3&,
                                             const std::string&, const context::VectorXs&,
                                             const context::VectorXs&, const context::VectorXs&,
                                             const context::VectorXs&);
// The addJoint form taking six extra per-joint vectors.
template JointIndex context::Model::addJoint(const JointIndex, const JointModel&, const SE3&,
                                             const std::string&, const context::VectorXs&,
                                             const context::VectorXs&, const context::VectorXs&,
                                             const context::VectorXs&, const context::VectorXs&,
                                             const context::VectorXs&);
// The int is the index of the frame Pinocchio places the new joint frame under.
template FrameIndex context::Model::addJointFrame(const JointIndex&, int);
// Adds the inertia, placed by the SE3, to what the joint already carries.
template void context::Model::appendBodyToJoint(const JointIndex, const Inertia&, const SE3&);
template FrameIndex context::Model::addBodyFrame(const std::string&, const JointIndex&, const SE3&,
                                                 int);
// The bool tells Pinocchio whether to append the frame's inertia to its parent joint.
template FrameIndex context::Model::addFrame(const Frame&, const bool);
// Data is sized from the Model it is built from, so it must be rebuilt after joints or frames are
// added.
template context::Data::DataTpl(const context::Model&);

// Kinematics and Jacobians.
namespace impl {
// Instantiated for Eigen::Ref because Pinocchio's public entry points wrap their vectors in Ref
// before calling into impl; this form takes positions only.
template void forwardKinematics<context::Scalar, context::Options, JointCollectionDefaultTpl, Ref>(
    const context::Model&, context::Data&, RefArg);
// Positions and velocities, so joint velocities are filled as well.
template void forwardKinematics<context::Scalar, context::Options, JointCollectionDefaultTpl, Ref,
                                Ref>(const context::Model&, context::Data&, RefArg, RefArg);
// Fills the joint Jacobians that getFrameJacobian later reads, so it must run first for the
// current q.
template const context::Matrix6xs&
computeJointJacobians<context::Scalar, context::Options, JointCollectionDefaultTpl, Ref>(
    const context::Model&, context::Data&, RefArg);
// Fills the Jacobians and their time derivatives from q and v, which getFrameJacobianTimeVariation
// then reads.
template const context::Matrix6xs& computeJointJacobiansTimeVariation<
    context::Scalar, context::Options, JointCollectionDefaultTpl, Ref, Ref>(const context::Model&,
                                                                            context::Data&, RefArg,
                                                                            RefArg);
}  // namespace impl

// Places every frame from the joint placements a prior forwardKinematics left in data.
template void updateFramePlacements<context::Scalar, context::Options, JointCollectionDefaultTpl>(
    const context::Model&, context::Data&);
// Computes one frame's Jacobian from q in a single call, into a dynamic MatrixXs.
template void computeFrameJacobian<context::Scalar, context::Options, JointCollectionDefaultTpl,
                                   context::VectorXs, context::MatrixXs>(
    const context::Model&, context::Data&, const Eigen::MatrixBase<context::VectorXs>&,
    const FrameIndex, const ReferenceFrame, const Eigen::MatrixBase<context::MatrixXs>&);
// Computes nothing itself: it reads only what computeJointJacobians stored in data.
template void getFrameJacobian<context::Scalar, context::Options, JointCollectionDefaultTpl,
                               context::Matrix6xs>(const context::Model&, context::Data&,
                                                   const FrameIndex, const ReferenceFrame,
                                                   const Eigen::MatrixBase<context::Matrix6xs>&);
// The same, for a frame given as a joint and a placement relative to it instead of a FrameIndex.
template void getFrameJacobian<context::Scalar, context::Options, JointCollectionDefaultTpl,
                               context::Matrix6xs>(const context::Model&, context::Data&,
                                                   const JointIndex, const SE3&,
                                                   const ReferenceFrame,
                                                   const Eigen::MatrixBase<context::Matrix6xs>&);
// Requires computeJointJacobiansTimeVariation for the current q and v; this form writes a
// MatrixXs.
template void getFrameJacobianTimeVariation<context::Scalar, context::Options,
                                            JointCollectionDefaultTpl, context::MatrixXs>(
    const context::Model&, context::Data&, const FrameIndex, const ReferenceFrame,
    const Eigen::MatrixBase<context::MatrixXs>&);
// The fixed six-row Matrix6xs form, a separate template from the MatrixXs one.
template void getFrameJacobianTimeVariation<context::Scalar, context::Options,
                                            JointCollectionDefaultTpl, context::Matrix6xs>(
    const context::Model&, context::Data&, const FrameIndex, const ReferenceFrame,
    const Eigen::MatrixBase<context::Matrix6xs>&);

// Dynamics.
namespace impl {
// The joint-space mass matrix; as Pinocchio's crba does, only its upper triangle is filled.
template const context::MatrixXs&
crbaLocalConvention<context::Scalar, context::Options, JointCollectionDefaultTpl, Ref>(
    const context::Model&, context::Data&, RefArg);
// The same mass matrix, computed through world-frame quantities.
template const context::MatrixXs&
crbaWorldConvention<context::Scalar, context::Options, JointCollectionDefaultTpl, Ref>(
    const context::Model&, context::Data&, RefArg);
// Inverse dynamics: the torques for the given q, v and a.
template const context::VectorXs& rnea<context::Scalar, context::Options, JointCollectionDefaultTpl,
                                       Ref, Ref, Ref>(const context::Model&, context::Data&, RefArg,
                                                      RefArg, RefArg);
// Gravity torques only, what rnea returns with zero velocity and acceleration.
template const context::VectorXs&
computeGeneralizedGravity<context::Scalar, context::Options, JointCollectionDefaultTpl, Ref>(
    const context::Model&, context::Data&, RefArg);
// The Coriolis matrix C, whose product with v gives the velocity-dependent torques.
template const context::MatrixXs&
computeCoriolisMatrix<context::Scalar, context::Options, JointCollectionDefaultTpl, Ref, Ref>(
    const context::Model&, context::Data&, RefArg, RefArg);
// Runs kinematics from q itself before summing the potential energy.
template context::Scalar
computePotentialEnergy<context::Scalar, context::Options, JointCollectionDefaultTpl, Ref>(
    const context::Model&, context::Data&, RefArg);
}  // namespace impl

// Takes no q: it reads the placements an earlier kinematics call left in data.
template context::Scalar computePotentialEnergy<context::Scalar, context::Options,
                                                JointCollectionDefaultTpl>(const context::Model&,
                                                                           context::Data&);

// Plain VectorXs arguments bind here without conversion to Ref; Convention selects local or world
// computation.
template const context::VectorXs& aba<context::Scalar, context::Options, JointCollectionDefaultTpl,
                                      context::VectorXs, context::VectorXs, context::VectorXs>(
    const context::Model&, context::Data&, const Eigen::MatrixBase<context::VectorXs>&,
    const Eigen::MatrixBase<context::VectorXs>&, const Eigen::MatrixBase<context::VectorXs>&,
    const Convention);

}  // namespace pinocchio
