"""A client's loop paces a robot in lockstep over the link: one cycle per command received, the
cycle's states published before the next is taken, and a client that sends nothing stays
connected while the robot's time stands still."""

import time

import pytest

import korvosim
import korvovyr as kv
from support import DEADLINE_S, retry_until

ARM = kv.JointGroup.ARM_1


@pytest.fixture(scope="module")
def simulator(port):
    with korvosim.Simulator(korvosim.listener_config(port), lockstep=True) as sim:
        yield sim


def stamp(robot):
    return tuple(robot.states()[ARM].timestamp)


def test_each_command_takes_one_cycle_whose_states_come_before_the_next(simulator, zenoh_config):
    hosted = simulator.add_robot("Olvar-L", "Olvar-L-00L001")
    hosted.enable_physics(True)
    hosted.make_ready()
    robot = kv.Robot("Olvar-L-00L001", verbose=False)
    retry_until(robot.operational, "the robot to become operational")
    robot.SwitchMode(kv.Mode.RT_JOINT_TORQUE)
    assert hosted.cycle == 0  # the client connected and switched mode without taking a cycle
    before = robot.states()[ARM].q
    for k in range(1, 101):
        robot.StreamJointTorque({ARM: kv.RtJointTorqueCmd([0.5, 0.5, 0, 0, 0, 0, 0])})
        # The loop waits for the states of the cycle its command caused: k ms of robot time.
        end = time.monotonic() + DEADLINE_S
        while stamp(robot) != (0, k * 1_000_000):
            assert time.monotonic() < end, f"no states of cycle {k}: {stamp(robot)}"
            time.sleep(0.0002)
    assert hosted.cycle == 100
    assert robot.states()[ARM].q != before  # the torques moved the arm
    # Without commands the robot's time stands still, and the client stays connected on the
    # streams published again (its link drops after a second of silence).
    time.sleep(1.5)
    assert robot.connected() and robot.mode() == kv.Mode.RT_JOINT_TORQUE
    assert hosted.cycle == 100 and stamp(robot) == (0, 100_000_000)
    assert hosted.timeliness_failure_count == 0
    del robot
    simulator.remove_robot("Olvar-L-00L001")
