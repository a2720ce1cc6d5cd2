"""korvo-sim rebooting and misbehaving on its states stream, as a korvovyr.Robot sees it, and the
record of which commands the robot executed.

The module's simulator restarts in some tests: every robot it hosts reboots with it, so its tests
run one after the other in this module of their own."""

import concurrent.futures
import contextlib
import math
import uuid

import numpy as np
import pytest

import korvovyr as kv
from support import commands_publisher, connected_robot, retry_until, states_subscriber

IDLE, RT_JOINT_POSITION, NRT_JOINT_POSITION = 1, 5, 6
CAT_1_STOP = 72  # the safety state of a robot whose servo is off


@contextlib.contextmanager
def restarting(simulator, downtime_s):
    """Restarts `simulator` on a thread of its own while the block watches the clients; waits for
    the restart (and raises what it raised) when the block ends."""
    with concurrent.futures.ThreadPoolExecutor(max_workers=1) as pool:
        restart = pool.submit(simulator.restart, downtime_s)
        try:
            yield
        finally:
            restart.result()


def closing(entity):
    return contextlib.closing(entity)


def test_a_restart_drops_the_link_and_the_robot_comes_back_reset(simulator, zenoh_config, tmp_path):
    with connected_robot(simulator, "Olvar-L") as (robot, hosted):
        robot.SwitchMode(kv.Mode.NRT_JOINT_POSITION)
        retry_until(lambda: robot.mode() == kv.Mode.NRT_JOINT_POSITION, "the mode switch")
        hosted.set_traj_file("kept.traj", b"\x01\x02\x03")
        hosted.set_reply_rule("vyr", 8, "refuse")  # ends with the reboot
        recording = str(tmp_path / "rebooted.npz")
        hosted.record(recording)
        before = hosted.vyr_requests()

        with restarting(simulator, 3.0):
            retry_until(lambda: not robot.connected(), "the link to drop")
            retry_until(robot.connected, "the link to return")

        # The handle reaches the rebooted robot.
        assert (hosted.mode, hosted.safety_state) == (IDLE, CAT_1_STOP)
        assert hosted.traj_files["kept.traj"] == b"\x01\x02\x03"
        assert simulator.robot(hosted.serial).mode == IDLE
        retry_until(lambda: robot.mode() == kv.Mode.IDLE and not robot.operational(),
                    "the client to see the robot reset")
        assert hosted.vyr_requests()[: len(before)] == before

        # The same client works the rebooted robot.
        robot.ServoOn()
        retry_until(robot.operational, "the robot to become operational again")
        robot.SwitchMode(kv.Mode.NRT_JOINT_POSITION)
        retry_until(lambda: robot.mode() == kv.Mode.NRT_JOINT_POSITION, "the switch after")
        switches = [r["int_container"] for r in hosted.vyr_requests() if r["op_code"] == 8]
        assert switches == [[NRT_JOINT_POSITION], [NRT_JOINT_POSITION]]

        # The recording went on through the reboot: the mode before it, IDLE after it.
        assert hosted.stop_recording() > 0
        modes = np.load(recording)["mode"]
        assert modes[0] == NRT_JOINT_POSITION
        first_idle = int(np.argmax(modes == IDLE))
        assert modes[first_idle - 1] == NRT_JOINT_POSITION
        assert set(modes[first_idle:]) <= {IDLE, NRT_JOINT_POSITION}


@pytest.mark.parametrize(
    "seconds, ended_by_the_test",
    [pytest.param(2.5, False, id="on-its-own"), pytest.param(3600.0, True, id="when-told-to")],
)
def test_stopped_states_drop_the_link_until_the_stop_ends(simulator, zenoh_config, seconds,
                                                          ended_by_the_test):
    with connected_robot(simulator, "Olvar-L") as (robot, hosted):
        hosted.stop_states(seconds)
        retry_until(lambda: not robot.connected(), "the link to drop")
        if ended_by_the_test:
            hosted.stop_states(0)
        retry_until(robot.connected, "the link to return")
        assert robot.operational()  # only the stream stopped


def test_states_in_bursts_keep_reaching_the_client(simulator, session, zenoh_config):
    with connected_robot(simulator, "Olvar-L") as (robot, hosted), closing(
        states_subscriber(session, hosted.serial)
    ) as states:
        retry_until(lambda: states.count() > 0, "the states")
        hosted.burst_states(0.2)
        start = states.count()
        retry_until(lambda: states.count() >= start + 2000, "two seconds of states, in bursts")
        hosted.burst_states(0)
        assert robot.operational()


def test_command_records_say_whether_the_robot_executed_them(simulator, session, zenoh_config):
    with connected_robot(simulator, "Olvar-L") as (robot, hosted), closing(
        commands_publisher(session, hosted.serial)
    ) as publisher:
        import korvo_mdw_test as mt

        # Sent as no client would, in IDLE, with a stamp of its own.
        idle = mt.vyr_msg.MotionCommands()
        idle.stamp = 99
        idle.joint_groups = [int(kv.JointGroup.ARM_1)]
        command = mt.vyr_msg.JointCommand()
        command.q_d = [0.1] * 7
        idle.joint_commands = [command]

        def probe():
            assert publisher.publish(idle)
            return hosted.commands() or None

        first = retry_until(probe, "a command in IDLE")[0]
        assert (first["stamp"], first["mode"], first["executed"]) == (99, IDLE, False)

        # The first command after a mode switch has stamp 1.
        robot.SwitchMode(kv.Mode.RT_JOINT_POSITION)
        retry_until(lambda: robot.mode() == kv.Mode.RT_JOINT_POSITION, "the mode switch")
        q = robot.states()[kv.JointGroup.ARM_1].q
        robot.StreamJointPosition({kv.JointGroup.ARM_1: kv.RtJointPositionCmd(q, [0.0] * 7,
                                                                               [0.0] * 7)})

        def streamed():
            return next((r for r in hosted.commands() if r["stamp"] == 1), None)

        record = retry_until(streamed, "the streamed command")
        assert (record["mode"], record["executed"]) == (RT_JOINT_POSITION, True)
        assert record["time"] > first["time"]
        robot.Stop()


STOP = "seconds must be from 0 to 86400 seconds"
HOLD = "hold_s must be from 0 to 60 seconds"
DOWNTIME = "downtime_s must be from 0 to 3600 seconds"


@pytest.mark.parametrize(
    "control, message",
    [
        pytest.param(lambda h, s: h.stop_states(-0.001), STOP, id="negative-stop"),
        pytest.param(lambda h, s: h.stop_states(math.nan), STOP, id="nan-stop"),
        pytest.param(lambda h, s: h.stop_states(86400.5), STOP, id="stop-beyond-a-day"),
        pytest.param(lambda h, s: h.burst_states(-1.0), HOLD, id="negative-hold"),
        pytest.param(lambda h, s: h.burst_states(math.inf), HOLD, id="infinite-hold"),
        pytest.param(lambda h, s: h.burst_states(60.5), HOLD, id="hold-beyond-a-minute"),
        pytest.param(lambda h, s: s.restart(-1.0), DOWNTIME, id="negative-downtime"),
        pytest.param(lambda h, s: s.restart(math.nan), DOWNTIME, id="nan-downtime"),
        pytest.param(lambda h, s: s.restart(3601.0), DOWNTIME, id="downtime-beyond-an-hour"),
    ],
)
def test_fault_controls_refuse_values_out_of_range(simulator, control, message):
    serial = f"Olvar-L-f{uuid.uuid4().hex[:10]}"
    hosted = simulator.add_robot("Olvar-L", serial)
    try:
        with pytest.raises(ValueError) as error:
            control(hosted, simulator)
        assert str(error.value) == message
    finally:
        simulator.remove_robot(serial)
