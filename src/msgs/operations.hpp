// The operation codes of the robot's two request services, named once for the client and the
// simulator: the VYR service ("korvo/vyr/<serial>/rpc") and the QEL service
// ("korvo/robot/<serial>/rpc").
#pragma once

#include <cstdint>

namespace korvo::zenoh_msgs {

namespace vyr_op {
// Each value travels as a request's op_code and must equal the server's code; the groups below are
// numbered by tens.
inline constexpr std::uint16_t kServoOn = 1;
inline constexpr std::uint16_t kClearFault = 2;
// Differs from qel_op::kSyncServerVersion (1), so the namespace decides which code goes out.
inline constexpr std::uint16_t kSyncServerVersion = 3;
// DownloadServerUrdf sends this with the file name serial number plus ".urdf".
inline constexpr std::uint16_t kDownloadUrdf = 5;
inline constexpr std::uint16_t kSyncJointLimits = 6;
inline constexpr std::uint16_t kGetMode = 7;
inline constexpr std::uint16_t kSetMode = 8;
inline constexpr std::uint16_t kSetDigitalOutputs = 9;
inline constexpr std::uint16_t kBrake = 10;
inline constexpr std::uint16_t kRequestReachability = 11;
inline constexpr std::uint16_t kListGlobalVariables = 12;
inline constexpr std::uint16_t kSetGlobalVariables = 13;
// Plans and primitives.
inline constexpr std::uint16_t kSetVelocityScale = 20;
// The plan group opens with kSetVelocityScale at 20 and runs through 28.
inline constexpr std::uint16_t kExecutePrimitives = 21;
inline constexpr std::uint16_t kExecutePlan = 22;
inline constexpr std::uint16_t kListPlans = 23;
inline constexpr std::uint16_t kPausePlan = 24;
inline constexpr std::uint16_t kResumePlan = 25;
inline constexpr std::uint16_t kStopPlan = 26;
inline constexpr std::uint16_t kSetBreakpointMode = 27;
inline constexpr std::uint16_t kStepBreakpoint = 28;
// Tools.
inline constexpr std::uint16_t kAddTool = 30;
// Tool codes span 30 to 37; every RPCRequest carries a ToolInfo whatever its code.
inline constexpr std::uint16_t kUpdateTool = 31;
inline constexpr std::uint16_t kRemoveTool = 32;
inline constexpr std::uint16_t kSwitchTool = 33;
inline constexpr std::uint16_t kGetActiveToolParams = 34;
inline constexpr std::uint16_t kGetToolParams = 35;
inline constexpr std::uint16_t kListTools = 36;
inline constexpr std::uint16_t kGetPayloadParams = 37;
// Devices.
inline constexpr std::uint16_t kListDevices = 40;
// Device codes span 40 to 46.
inline constexpr std::uint16_t kEnableDevice = 41;
inline constexpr std::uint16_t kDeviceCommands = 42;
inline constexpr std::uint16_t kDeviceParamNames = 43;
inline constexpr std::uint16_t kDeviceParamValue = 44;
inline constexpr std::uint16_t kGetDeviceStatus = 45;
inline constexpr std::uint16_t kSyncGripperMap = 46;
// Work coordinates.
inline constexpr std::uint16_t kAddWorkCoord = 50;
inline constexpr std::uint16_t kUpdateWorkCoord = 51;
inline constexpr std::uint16_t kRemoveWorkCoord = 52;
inline constexpr std::uint16_t kGetWorkCoordPose = 53;
inline constexpr std::uint16_t kListWorkCoords = 54;
// Files.
inline constexpr std::uint16_t kListTrajFiles = 60;
// SerializeUpload takes an op_code like this one to write a file request without holding the file
// twice.
inline constexpr std::uint16_t kUploadTrajFile = 61;
inline constexpr std::uint16_t kDownloadTrajFile = 62;
inline constexpr std::uint16_t kListProjects = 63;
inline constexpr std::uint16_t kUploadProject = 64;
inline constexpr std::uint16_t kDownloadProject = 65;
inline constexpr std::uint16_t kDownloadMesh = 66;
// Control settings.
inline constexpr std::uint16_t kSetCartesianImpedance = 70;
inline constexpr std::uint16_t kSetJointImpedance = 71;
inline constexpr std::uint16_t kSetMaxContactWrench = 72;
inline constexpr std::uint16_t kSetNullSpacePosture = 73;
inline constexpr std::uint16_t kSetNullSpaceObjectives = 74;
inline constexpr std::uint16_t kSetJointInertiaScale = 75;
inline constexpr std::uint16_t kSetMaxContactTorque = 76;
// Force-control settings start a new run at 80, after the impedance and contact settings at 70 to
// 76.
inline constexpr std::uint16_t kSetForceControlAxis = 80;
inline constexpr std::uint16_t kSetForceControlFrame = 81;
inline constexpr std::uint16_t kSetPassiveForceControl = 82;
// Safety and maintenance.
inline constexpr std::uint16_t kPositionLimits = 100;
// Normal and reduced velocity limits are set through separate codes, 101 and 102.
inline constexpr std::uint16_t kVelocityNormalLimits = 101;
inline constexpr std::uint16_t kVelocityReducedLimits = 102;
inline constexpr std::uint16_t kTorqueRegulator = 103;
// Maintenance starts at 110, apart from the safety limits at 100 to 103.
inline constexpr std::uint16_t kSaveCalibration = 110;
}  // namespace vyr_op

namespace qel_op {
// QEL codes form their own space: 1 here is not vyr_op's 1, kServoOn.
inline constexpr std::uint16_t kSyncServerVersion = 1;
inline constexpr std::uint16_t kGetPrimitiveStates = 3;
inline constexpr std::uint16_t kGetPlanInfo = 4;
inline constexpr std::uint16_t kGetManipulability = 9;
inline constexpr std::uint16_t kGetStartIdsAndDoF = 10;
}  // namespace qel_op

}  // namespace korvo::zenoh_msgs
