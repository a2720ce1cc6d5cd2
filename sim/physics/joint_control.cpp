/*
 * Turns the simulated joint state and the desired motion into drive torques using the Dynamics
 * model. SoftLimitTorque is a spring-damper that pushes back near the ends of each joint's range.
 * JointTorqueControl adds that push, gravity and scaled friction compensation to a commanded
 * torque, as the options ask. JointImpedanceControl sizes each joint's damping from the
 * mass-matrix diagonal.
 */
#include "sim/physics/joint_control.hpp"

namespace korvo::sim {

Eigen::VectorXd SoftLimitTorque(const JointState& state, const SoftLimits& limits) {
  Eigen::VectorXd tau = Eigen::VectorXd::Zero(state.q.size());
  for (Eigen::Index j = 0; j < state.q.size(); ++j) {
    // Positive into_max means q lies inside the last `margin` before q_max. Example: q_max 2.0,
    // margin 0.1, q 1.95 gives 0.05, so the torque is -200·0.05 = -10 Nm. If the range is narrower
    // than twice the margin, both sides can be positive, and the else-if lets the upper side win.
    const double into_max = state.q[j] - (limits.q_max[j] - limits.margin);
    const double into_min = (limits.q_min[j] + limits.margin) - state.q[j];
    if (into_max > 0.0) {
      // The damping term acts only while moving outwards; moving back into the range is not
      // damped.
      tau[j] = -limits.stiffness * into_max - limits.damping * std::max(state.dq[j], 0.0);
    } else if (into_min > 0.0) {
      tau[j] = limits.stiffness * into_min - limits.damping * std::min(state.dq[j], 0.0);
    }
  }
  return tau;
}

Eigen::VectorXd JointTorqueControl(const Dynamics& dynamics, const JointState& state,
                                   const Eigen::VectorXd& tau_d,
                                   const TorqueCommandOptions& options, const SoftLimits& limits) {
  Eigen::VectorXd tau = tau_d;
  if (options.gravity_compensation) tau += dynamics.Gravity(state.q);
  if (options.friction_compensation > 0.0) {
    // The option is a percentage: 100 cancels all the modelled friction and 50 cancels half.
    // FrictionTorque opposes the motion, so subtracting it pushes along the motion.
    tau -= options.friction_compensation / 100.0 * dynamics.FrictionTorque(state.dq);
  }
  if (options.soft_limits) tau += SoftLimitTorque(state, limits);
  return tau;
}

Eigen::VectorXd JointImpedanceControl(const Dynamics& dynamics, const JointState& state,
                                      const Eigen::VectorXd& q_d, const Eigen::VectorXd& dq_d,
                                      const Eigen::VectorXd& ddq_d,
                                      const JointImpedance& impedance) {
  const Eigen::MatrixXd m = dynamics.MassMatrix(state.q);
  // Only the diagonal of M is used, so coupling between joints is ignored. Example: K 400, M_jj 1,
  // ζ 0.7 gives D = 2·0.7·√400 = 28.
  const Eigen::VectorXd damping = 2.0 * impedance.damping_ratio.array() *
                                  (impedance.stiffness.array() * m.diagonal().array()).sqrt();
  return impedance.stiffness.cwiseProduct(q_d - state.q) + damping.cwiseProduct(dq_d - state.dq) +
         m * ddq_d + dynamics.Gravity(state.q) - dynamics.FrictionTorque(state.dq);
}

}  // namespace korvo::sim
