// The robot-side services that answer their own operations and keep their own state: devices and
// grippers, tools, work coordinates, payload calibration, safety settings and the torque-sensor
// calibration. None of them locks: the robot's lock guards them all (the file store and the
// global variables, which lock themselves, are apart).
#pragma once

#include "sim/model/robot_model.hpp"
#include "sim/services/devices.hpp"
#include "sim/services/payload_calibration.hpp"
#include "sim/services/safety_settings.hpp"
#include "sim/services/tools.hpp"
#include "sim/services/torque_calibration.hpp"
#include "sim/services/work_coords.hpp"

namespace korvo::sim {

struct Services {
  explicit Services(const RobotModel& model)
      : devices(model.arms()), tools(model.arms()), safety_settings(model) {}

  Devices devices;
  Tools tools;
  PayloadCalibration calibration;
  WorkCoords work_coords;
  SafetySettings safety_settings;
  TorqueCalibration torque_calibration;
};

}  // namespace korvo::sim
