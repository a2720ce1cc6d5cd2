// The main interface to one robot.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "korvo/vyr/constants.hpp"
#include "korvo/vyr/data.hpp"
#include "korvo/vyr/enums.hpp"

namespace korvo::vyr_impl {
struct RobotAccess;
}  // namespace korvo::vyr_impl

namespace korvo::vyr {

/**
 * Main interface to control the robot, containing several function categories and background
 * services.
 *
 * A method whose comment names no exception throws none (short of running out of memory). The
 * streaming and sending commands publish nothing when they throw, and log a failed publication
 * instead of throwing.
 */
class Robot {
 public:
  /**
   * [Blocking] Instantiate the robot control interface: start the library's services and connect
   * to the robot with serial number `robot_sn` ("Olvar-L-123456" or "Olvar L-123456").
   * Throws std::invalid_argument for a malformed serial number, std::logic_error for an
   * unsupported product model or an incompatible robot, std::runtime_error when the services
   * cannot start or the robot cannot be reached, std::out_of_range if the robot's joint limits
   * leave out a joint group it reported. A lite instance only sends blocking requests:
   * it receives no states and sends no motion commands.
   */
  Robot(const std::string& robot_sn, bool verbose = true, bool lite = false);
  virtual ~Robot();
  Robot(const Robot&) = delete;
  Robot& operator=(const Robot&) = delete;

  /** [Non-blocking] Whether this instance is a lite one. */
  bool lite() const;
  /** [Non-blocking] Whether the connection with the robot is established. */
  bool connected() const;
  /** [Non-blocking] General information about the robot. */
  RobotInfo info() const;
  /**
   * [Non-blocking] Current control mode (a lite instance asks the robot: blocking; UNKNOWN when
   * the request fails).
   */
  Mode mode() const;
  /** [Non-blocking] Current states of all existing joint groups. */
  std::map<JointGroup, RobotStates> states() const;
  /** [Non-blocking] Current actions of all existing joint groups. */
  std::map<JointGroup, RobotActions> actions() const;
  /** [Non-blocking] Per joint group, whether it has come to a complete stop. */
  std::map<JointGroup, bool> stopped() const;
  /** [Non-blocking] Whether all joint groups have come to a complete stop. */
  bool all_stopped() const;
  /** [Non-blocking] Whether the robot is ready to be operated. */
  bool operational() const;
  /** [Non-blocking] Current operational status. */
  OperationalStatus operational_status() const;
  /** [Non-blocking] Whether the robot executes a user-commanded operation. */
  bool busy() const;
  /** [Non-blocking] Whether the robot is in fault state. */
  bool fault() const;
  /** [Non-blocking] Whether the robot is in reduced state. */
  bool reduced() const;
  /** [Non-blocking] Whether the robot is in recovery state. */
  bool recovery() const;
  /** [Non-blocking] Whether all connected emergency stops are released. */
  bool estop_released() const;
  /** [Non-blocking] Whether the 3-position enabling device is in its ON (middle) position. */
  bool enabling_device_on() const;
  /** [Non-blocking] Whether the timeliness failure limit was reached within the last second. */
  bool reached_timeliness_failure_limit() const;
  /** [Non-blocking] Robot events received since this instance was created, oldest first. */
  std::vector<RobotEvent> event_log() const;
  /** [Non-blocking] Current reading of all digital input ports. */
  std::array<bool, kIOPorts> digital_inputs() const;
  /** [Non-blocking] Current reading of all digital output ports. */
  std::array<bool, kIOPorts> digital_outputs() const;

  /**
   * [Blocking] Servo on: the robot releases its brakes and becomes operational shortly after.
   * Throws std::logic_error if the robot is not connected (always so on a lite instance) or the
   * E-stop is not released, std::runtime_error if the request fails.
   */
  void ServoOn();
  /**
   * [Blocking] Engage (true) or release (false) the brakes, only while the robot is stopped.
   * Throws std::logic_error for a product model without soft brakes or a robot that is not fully
   * stopped, std::runtime_error if the request fails.
   */
  void Brake(bool engage);
  /**
   * [Blocking] Switch to a new control mode, stopping a moving robot first. Throws
   * std::invalid_argument for UNKNOWN or a value that names no mode, std::logic_error if the robot
   * is not operational (not tested on a lite instance) or is in an unknown control mode,
   * std::runtime_error if a switch request fails (a failure after the switch to IDLE leaves the
   * robot in IDLE).
   */
  void SwitchMode(Mode mode);
  /**
   * [Blocking] Stop the robot and switch to IDLE. Throws std::logic_error if the robot is not
   * operational (not tested on a lite instance) or is in an unknown control mode,
   * std::runtime_error if the request fails.
   */
  void Stop();
  /**
   * [Blocking] Try to clear a fault, waiting at most `timeout_sec` s; true when cleared. Throws
   * std::runtime_error if the request fails.
   */
  bool ClearFault(unsigned int timeout_sec = 30);

  /**
   * [Non-blocking] Stream joint torque commands (mode RT_JOINT_TORQUE). Throws std::runtime_error
   * if the robot is not operational (always so on a lite instance), std::logic_error in another
   * mode, std::invalid_argument for a group that is neither a single arm nor the external axes, a
   * tau_d of another size than the group's DoF or a friction_comp_scale outside [0, 100].
   */
  void StreamJointTorque(const std::map<JointGroup, RtJointTorqueCmd>& cmds);
  /**
   * [Non-blocking] Stream joint position commands (modes RT_JOINT_IMPEDANCE, RT_JOINT_POSITION).
   * Throws std::runtime_error if the robot is not operational (always so on a lite instance),
   * std::logic_error in another mode, std::invalid_argument for a group that is neither a single
   * arm nor the external axes or a q_d, dq_d or ddq_d of another size than the group's DoF.
   */
  void StreamJointPosition(const std::map<JointGroup, RtJointPositionCmd>& cmds);
  /**
   * [Non-blocking] Stream Cartesian motion-force commands (mode RT_CARTESIAN_MOTION_FORCE); an
   * empty map sends nothing. Throws std::runtime_error if the robot is not operational (always so
   * on a lite instance), std::logic_error in another mode, std::invalid_argument for a group that
   * is not a single arm.
   */
  void StreamCartesianMotionForce(const std::map<JointGroup, RtCartesianCmd>& cmds);
  /**
   * [Non-blocking] Tolerated percentage [0, 100] of late real-time commands within 1 s. Throws
   * std::invalid_argument for a percentage outside [0, 100] (NaN included).
   */
  void SetTimelinessFailureLimit(double percentage = 2.0);
  /**
   * [Non-blocking] Send discrete joint targets (modes NRT_JOINT_IMPEDANCE, NRT_JOINT_POSITION).
   * Throws std::runtime_error if the robot is not operational (always so on a lite instance),
   * std::logic_error in another mode, std::invalid_argument for a group that is neither a single
   * arm nor the external axes, a q_d, dq_d, dq_max or ddq_max of another size than the group's
   * DoF, or a dq_max or ddq_max value that is not positive.
   */
  void SendJointPosition(const std::map<JointGroup, NrtJointPositionCmd>& cmds);
  /**
   * [Non-blocking] Send discrete Cartesian motion-force targets (modes NRT_CARTESIAN_MOTION_FORCE,
   * NRT_SUPER_PRIMITIVE); an empty map sends nothing. Throws std::runtime_error if the robot is
   * not operational (always so on a lite instance), std::logic_error in another mode,
   * std::invalid_argument for a group that is not a single arm or a velocity or acceleration
   * limit that is not positive.
   */
  void SendCartesianMotionForce(const std::map<JointGroup, NrtCartesianCmd>& cmds);
  /**
   * [Non-blocking] Send multi-waypoint Cartesian targets (mode NRT_SUPER_PRIMITIVE); an empty map
   * sends nothing. Throws std::runtime_error if the robot is not operational (always so on a lite
   * instance), std::logic_error in another mode, std::invalid_argument for a group that is not a
   * single arm, an empty list of waypoints or a waypoint limit that is not positive.
   */
  void SendCartesianMotionForceMultiWaypoint(
      const std::map<JointGroup, NrtCartesianMultiWaypointCmd>& cmds);

  // ---- plans, primitives and global variables ----
  /**
   * [Blocking] Execute the plan with this index in plan_list() (mode NRT_PLAN_EXECUTION). Throws
   * std::runtime_error without a reply to the list request, std::invalid_argument for an index
   * past the end of the list; then what ExecutePlan by name throws.
   */
  void ExecutePlan(unsigned int index, bool continue_exec = false, bool block_until_started = true);
  /**
   * [Blocking] Execute the plan with this name (mode NRT_PLAN_EXECUTION). Throws
   * std::runtime_error if the robot is not operational (not tested on a lite instance),
   * std::logic_error in another mode, std::runtime_error if the request fails (the robot refuses a
   * plan it does not have).
   */
  void ExecutePlan(const std::string& name, bool continue_exec = false,
                   bool block_until_started = true);
  /**
   * [Blocking] Pause (true) or resume (false) the current plan. Throws std::logic_error outside
   * NRT_PLAN_EXECUTION, std::runtime_error if the request fails.
   */
  void PausePlan(bool toggle);
  /**
   * [Blocking] Stop the execution of the current plan. Throws std::logic_error outside
   * NRT_PLAN_EXECUTION, std::runtime_error if the request fails.
   */
  void StopPlan();
  /** [Blocking] All available plans. Throws std::runtime_error without a reply. */
  std::vector<std::string> plan_list() const;
  /**
   * [Blocking] Detailed information about the executing plan. Throws std::logic_error outside
   * NRT_PLAN_EXECUTION, std::runtime_error without a reply of 8 texts, std::invalid_argument or
   * std::out_of_range when the reply's velocity scale or step flag is not a number that fits.
   */
  PlanInfo plan_info() const;
  /**
   * [Blocking] Enable or disable breakpoint mode during plan execution. Throws std::logic_error
   * outside NRT_PLAN_EXECUTION, std::runtime_error if the request fails.
   */
  void SetBreakpointMode(bool is_enabled);
  /**
   * [Blocking] In breakpoint mode, continue to the next breakpoint. Throws std::logic_error
   * outside NRT_PLAN_EXECUTION, std::runtime_error if the request fails.
   */
  void StepBreakpoint();
  /**
   * [Blocking] Overall velocity scale of plan and primitive motions, percent [0, 100]. Throws
   * std::logic_error outside NRT_PLAN_EXECUTION and NRT_PRIMITIVE_EXECUTION,
   * std::invalid_argument for a scale above 100, std::runtime_error if the request fails.
   */
  void SetVelocityScale(unsigned int velocity_scale);
  /**
   * [Blocking] Execute primitives on single-arm joint groups (mode NRT_PRIMITIVE_EXECUTION).
   * Throws std::runtime_error if the robot is not operational (not tested on a lite instance),
   * std::logic_error in another mode, std::invalid_argument for a group that is not a single arm
   * or a Coord parameter with ref_q_e values but ref_q_m all zero, std::runtime_error if the
   * request fails.
   */
  void ExecutePrimitive(const std::map<JointGroup, PrimitiveArgs>& primitive_args,
                        bool block_until_started = true);
  /**
   * [Blocking] States of the running primitives, for the groups that run one. A state value that
   * converts to no value type comes back as its text. Throws std::runtime_error without a reply,
   * when six replies in a row hold an empty entry, or for malformed states; std::invalid_argument
   * or std::out_of_range when a jointGroup marker's value is not an int that fits.
   */
  std::map<JointGroup, PrimitiveStates> primitive_states() const;
  /**
   * [Blocking] Set values of global variables that already exist on the robot. Throws
   * std::length_error for an empty map, std::invalid_argument for a variable the robot does not
   * have or a Coord value with ref_q_e values but ref_q_m all zero, std::runtime_error if reading
   * the existing variables or the request fails.
   */
  void SetGlobalVariables(const std::map<std::string, ParamValue>& global_vars);
  /**
   * [Blocking] Existing global variables and their current values. A value that converts to no
   * value type (a number beyond its type's range, say) comes back as its text. Throws
   * std::runtime_error without a reply.
   */
  std::map<std::string, ParamValue> global_variables() const;
  /**
   * [Blocking] Move single-arm joint groups (all when empty) to their home posture, then switch
   * back to the previous mode; waits as long as the motion takes. Throws std::invalid_argument
   * for a group that is not a single arm, or from the switch back when the previous mode was
   * UNKNOWN; std::runtime_error when the robot leaves NRT_PRIMITIVE_EXECUTION before the arms
   * are home (a fault, an E-stop, a stop); also what SwitchMode, ExecutePrimitive and
   * primitive_states throw.
   */
  void Home(const std::vector<JointGroup>& groups = {});

  // ---- controller settings and digital outputs ----
  /**
   * [Blocking] Joint stiffness and damping ratios (empty: 0.7 each) of a joint group. Throws
   * std::invalid_argument for a group that is neither a single arm nor the external axes, a vector
   * of another size than the group's DoF, or a value outside [0, K_q_nom] or [0.3, 0.8] (NaN
   * included); std::logic_error outside RT_JOINT_IMPEDANCE and NRT_JOINT_IMPEDANCE;
   * std::out_of_range if the product model has no nominal stiffness for each of the group's
   * joints; std::runtime_error if the request fails.
   */
  void SetJointImpedance(JointGroup group, const std::vector<double>& K_q,
                         const std::vector<double>& Z_q = {});
  /**
   * [Blocking] Maximum contact torques of a joint group. Throws std::invalid_argument for a group
   * that is neither a single arm nor the external axes, a vector of another size than the group's
   * DoF or a value outside [0, tau_max] (NaN included), std::logic_error outside
   * RT_JOINT_IMPEDANCE and NRT_JOINT_IMPEDANCE, std::runtime_error if the request fails.
   */
  void SetMaxContactTorque(JointGroup group, const std::vector<double>& max_torques);
  /**
   * [Blocking] Inertia shaping scales [0.75, 1.0] of a joint group. Throws std::invalid_argument
   * for a group that is neither a single arm nor the external axes, a vector of another size than
   * the group's DoF or a value outside the range (NaN included), std::logic_error outside
   * RT_JOINT_IMPEDANCE and NRT_JOINT_IMPEDANCE, std::runtime_error if the request fails.
   */
  void SetJointInertiaScale(JointGroup group, const std::vector<double>& inertia_scales);
  /**
   * [Blocking] Cartesian stiffness and damping ratios of a single-arm group. Throws
   * std::invalid_argument for a group that is not a single arm or a value outside [0, K_x_nom] or
   * [0.3, 0.8] (NaN included); std::logic_error outside RT_CARTESIAN_MOTION_FORCE,
   * NRT_CARTESIAN_MOTION_FORCE and NRT_SUPER_PRIMITIVE; std::out_of_range if the product model has
   * no nominal stiffness for the group; std::runtime_error if the request fails.
   */
  void SetCartesianImpedance(JointGroup group, const std::array<double, kCartDoF>& K_x,
                             const std::array<double, kCartDoF>& Z_x = {0.7, 0.7, 0.7, 0.7, 0.7,
                                                                        0.7});
  /**
   * [Blocking] Maximum contact wrench of a single-arm group. Throws std::invalid_argument for a
   * group that is not a single arm or a negative value (NaN included), std::logic_error outside
   * RT_CARTESIAN_MOTION_FORCE, NRT_CARTESIAN_MOTION_FORCE and NRT_SUPER_PRIMITIVE,
   * std::runtime_error if the request fails.
   */
  void SetMaxContactWrench(JointGroup group, const std::array<double, kCartDoF>& max_wrench);
  /**
   * [Blocking] Reference joint positions for null-space posture control. Throws
   * std::invalid_argument for a group that is neither a single arm nor the external axes, a vector
   * of another size than the group's DoF or a value outside [q_min, q_max] (NaN included),
   * std::logic_error outside RT_CARTESIAN_MOTION_FORCE, NRT_CARTESIAN_MOTION_FORCE and
   * NRT_SUPER_PRIMITIVE, std::runtime_error if the request fails.
   */
  void SetNullSpacePosture(JointGroup group, const std::vector<double>& ref_positions);
  /**
   * [Blocking] Weights of the three null-space objectives, [0, 1], [0, 1] and [0.1, 1]. Throws
   * std::invalid_argument for a group that is not a single arm or a weight outside its range (NaN
   * included), std::logic_error outside RT_CARTESIAN_MOTION_FORCE, NRT_CARTESIAN_MOTION_FORCE and
   * NRT_SUPER_PRIMITIVE, std::runtime_error if the request fails.
   */
  void SetNullSpaceObjectives(JointGroup group, double linear_manipulability = 0.0,
                              double angular_manipulability = 0.0,
                              double ref_positions_tracking = 0.5);
  /**
   * [Blocking] Cartesian axes under force control and their linear velocity limits, [0.005, 2.0]
   * m/s. Throws std::invalid_argument for a group that is not a single arm or a velocity outside
   * the range (NaN included), std::logic_error outside RT_CARTESIAN_MOTION_FORCE,
   * NRT_CARTESIAN_MOTION_FORCE and NRT_SUPER_PRIMITIVE, std::runtime_error if the request fails.
   */
  void SetForceControlAxis(JointGroup group, const std::array<bool, kCartDoF>& enabled_axes,
                           const std::array<double, 3>& max_linear_vel = {1.0, 1.0, 1.0});
  /**
   * [Blocking] Force control reference frame relative to a root coordinate. Throws
   * std::invalid_argument for a group that is not a single arm or a root coordinate other than
   * WORLD and TCP, std::logic_error outside RT_CARTESIAN_MOTION_FORCE, NRT_CARTESIAN_MOTION_FORCE
   * and NRT_SUPER_PRIMITIVE, std::runtime_error if the request fails.
   */
  void SetForceControlFrame(JointGroup group, CoordType root_coord,
                            const std::array<double, kPoseSize>& T_in_root = {0.0, 0.0, 0.0, 1.0,
                                                                              0.0, 0.0, 0.0});
  /**
   * [Blocking] Open-loop (true) or closed-loop (false) force control (mode IDLE). Throws
   * std::invalid_argument for a group that is not a single arm, std::logic_error outside IDLE,
   * std::runtime_error if the request fails.
   */
  void SetPassiveForceControl(JointGroup group, bool is_enabled);
  /**
   * [Blocking] Set digital output ports [0, 19]; ports not named keep their state. Throws
   * std::invalid_argument for a port above 19, std::runtime_error if the request fails.
   */
  void SetDigitalOutputs(const std::map<unsigned int, bool>& digital_outputs);

  class Impl;

 private:
  friend struct vyr_impl::RobotAccess;
  std::unique_ptr<Impl> pimpl_;
};

}  // namespace korvo::vyr
