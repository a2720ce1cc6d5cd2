// A robot as it comes back after its computer restarted.
#pragma once

#include <memory>

#include "sim/core/sim_robot.hpp"

namespace korvo::sim {

// A fresh robot of the model, serial number and external axes of `before`: IDLE, servo off,
// brakes engaged, no fault, no event pending, default settings, limits, tools, devices and
// global variables. What survives is what a robot keeps over a reboot and what the simulator
// was asked to simulate: the stored files (the robot's disk), the joint positions (the brakes
// held the joints; now at rest, within the limits), and the physical twin on or off. The test
// set-up of `before` does not: contacts and pushes, stalls, armed faults and interruptions, a
// served URDF, reported sizes and limits, pending safety limits.
std::shared_ptr<SimRobot> Rebooted(SimRobot& before);

}  // namespace korvo::sim
