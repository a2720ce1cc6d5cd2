"""korvo-sim in lockstep: robots stepped only when told, bit-identical runs, replays of
recordings, and the link's commands pacing the robot."""

import math
import time
import zipfile

import numpy as np
import pytest

import korvosim
import korvovyr as kv
from support import retry_until

TORQUE, IDLE = int(kv.Mode.RT_JOINT_TORQUE), int(kv.Mode.IDLE)

STEPS = 10_000


AMPLITUDES = [1.0, 1.0, 0.5, 0.5, 0.05, 0.05, 0.01]  # Nm, small enough to stay off the limits


def torques(k, dof):
    """A torque pattern that moves every joint of Olvar-L and is the same on every run."""
    return [AMPLITUDES[j] * math.sin(math.pi * k * 1e-3 + j) for j in range(dof)]


def run_lockstep(tmp_path, name, steps, model="Olvar-L"):
    """Runs a lockstep twin under the same commands, recording it; returns its states per cycle
    and the recording's path."""
    path = tmp_path / f"{name}.npz"
    with korvosim.Simulator(korvosim.listener_config(korvosim.free_port()), lockstep=True) as sim:
        hosted = sim.add_robot(model, "Olvar-L-000001")
        hosted.enable_physics(True)
        hosted.make_ready()
        hosted.record(str(path))
        assert hosted.switch_mode("RT_JOINT_TORQUE")
        dof = len(hosted.q)
        states = []
        for k in range(steps):
            assert hosted.command(tau_d=torques(k, dof))
            sim.step()
            states.append((hosted.q, hosted.dq))
        assert hosted.cycle == steps
        assert hosted.mode == TORQUE  # the commands kept the robot in its mode
        hosted.stop_recording()
    return states, path


def arrays(path):
    with np.load(path, allow_pickle=False) as npz:
        return {name: npz[name] for name in npz.files}


def test_two_lockstep_runs_give_every_state_bit_for_bit(tmp_path):
    first, first_path = run_lockstep(tmp_path, "first", STEPS)
    second, second_path = run_lockstep(tmp_path, "second", STEPS)
    assert first == second  # floats compared exactly, every joint of every cycle
    moved = max(abs(a - b) for a, b in zip(first[-1][0], first[0][0]))
    assert moved > 0.05  # the torques moved the arm: equal runs are not a robot standing still
    a, b = arrays(first_path), arrays(second_path)
    assert a.keys() == b.keys()
    for name in a:
        assert np.array_equal(a[name], b[name]), name
    assert len(a["time"]) == STEPS
    assert a["time"][-1] == pytest.approx(STEPS * 1e-3)
    assert str(a["pacing"]) == "lockstep"


def test_a_lockstep_recording_replays_bit_for_bit(tmp_path):
    _, recorded = run_lockstep(tmp_path, "recorded", 2000)
    replayed = tmp_path / "replayed.npz"
    report = korvosim.replay(str(recorded), record=str(replayed))
    assert report["identical"], report["summary"]
    assert report["cycles"] == 2000
    assert report["inputs"] == 2001  # the mode switch and one command per cycle
    assert report["events_identical"] and report["events"] > 0
    assert set(report["largest_difference"].values()) == {0.0}
    a, b = arrays(recorded), arrays(replayed)
    for name in a:
        assert np.array_equal(a[name], b[name]), name


def test_a_replay_tells_how_far_a_changed_recording_strays(tmp_path):
    _, recorded = run_lockstep(tmp_path, "recorded", 500)
    data = arrays(recorded)
    data["q"][300, 2] += 0.25
    changed = tmp_path / "changed.npz"
    np.savez(changed, **data)
    report = korvosim.replay(str(changed))
    assert not report["identical"]
    assert report["largest_difference"]["q"] == pytest.approx(0.25, abs=1e-6)
    assert report["worst_q_cycle"] == data["cycle"][300]
    assert report["largest_difference"]["dq"] == 0.0


def test_a_real_time_recording_replays_close_to_what_was_recorded(tmp_path):
    path = tmp_path / "real-time.npz"
    with korvosim.Simulator(korvosim.listener_config(korvosim.free_port())) as sim:
        hosted = sim.add_robot("Olvar-L", "Olvar-L-000002")
        hosted.enable_physics(True)
        hosted.make_ready()
        hosted.record(str(path))
        assert hosted.switch_mode("NRT_JOINT_POSITION")
        target = [q + 0.3 for q in hosted.q]
        assert hosted.command(q_d=target)
        retry_until(
            lambda: max(abs(a - b) for a, b in zip(hosted.q, target)) < 1e-3,
            "the arm to reach its target",
        )
        hosted.stop_recording()
    report = korvosim.replay(str(path))
    recorded = arrays(path)
    assert report["pacing"] == "real time"
    assert report["cycles"] == len(recorded["time"])
    assert report["inputs"] == len(recorded["input_kind"]) == 2
    assert report["state_mismatches"] == 0
    # The motion spans 0.3 rad; the replay follows it to well within a small part of that.
    assert report["largest_difference"]["q"] < 0.01, report["summary"]


def with_oversized_request(rec):
    """The recording with its mode switch (its first input, a VYR request without joint groups)
    given 40 joint groups, more than the robot takes in one request."""
    ends = rec["input_end"]
    first = bytes(rec["input_bytes"][: ends[0]])
    assert rec["input_kind"][0] == 2 and first[:3] == b"\x08\x00\x00"  # op 8, no groups
    grown = first[:2] + bytes([40]) + b"\x00\x00" * 40 + first[3:]
    data = np.frombuffer(grown + bytes(rec["input_bytes"][ends[0] :]), dtype=np.uint8)
    return {**rec, "input_bytes": data, "input_end": ends + (len(grown) - len(first))}


def write_npz(path, arrays_by_name):
    with zipfile.ZipFile(path, "w") as archive:
        for name, array in arrays_by_name.items():
            with archive.open(name + ".npy", "w") as out:
                np.lib.format.write_array(out, np.asarray(array), allow_pickle=False)


@pytest.mark.parametrize(
    "make, reason",
    [
        (lambda p, rec: p.write_bytes(b"not a zip archive"), "cannot replay"),
        (lambda p, rec: write_npz(p, {"time": np.zeros(3)}), "holds no inputs"),
        (
            lambda p, rec: write_npz(p, {**rec, "input_end": rec["input_end"] + 10**9}),
            "inputs out of bounds",
        ),
        (lambda p, rec: write_npz(p, {**rec, "q": rec["q"][:-1]}), "one row per cycle"),
        (lambda p, rec: write_npz(p, {**rec, "model": np.array("Olvar-X")}), "unknown product"),
        (lambda p, rec: write_npz(p, {**rec, "start_q": rec["start_q"][:3]}), "per joint"),
        (
            lambda p, rec: write_npz(p, {**rec, "input_bytes": rec["input_bytes"][::-1].copy()}),
            "cannot be read",
        ),
        (lambda p, rec: write_npz(p, with_oversized_request(rec)), "beyond the robot's limits"),
    ],
    ids=[
        "not-zip",
        "old",
        "input-bounds",
        "short-column",
        "model",
        "start-q",
        "garbled-input",
        "oversized-request",
    ],
)
def test_a_file_that_is_not_a_whole_recording_is_refused_with_the_reason(tmp_path, make, reason):
    _, recorded = run_lockstep(tmp_path, "recorded", 20)
    bad = tmp_path / "bad.npz"
    make(bad, arrays(recorded))
    with pytest.raises(RuntimeError, match=reason):
        korvosim.replay(str(bad))


def test_step_is_refused_in_real_time_and_for_a_negative_count():
    with korvosim.Simulator(korvosim.listener_config(korvosim.free_port())) as sim:
        assert not sim.lockstep
        with pytest.raises(RuntimeError, match="runs in real time"):
            sim.step()
    with korvosim.Simulator(korvosim.listener_config(korvosim.free_port()), lockstep=True) as sim:
        assert sim.lockstep
        with pytest.raises(ValueError, match="negative"):
            sim.step(-1)


def test_in_lockstep_time_advances_only_by_steps(tmp_path):
    with korvosim.Simulator(korvosim.listener_config(korvosim.free_port()), lockstep=True) as sim:
        hosted = sim.add_robot("Olvar-L", "Olvar-L-000003")
        hosted.enable_physics(True)
        hosted.make_ready()
        assert hosted.switch_mode("RT_JOINT_TORQUE")
        before = hosted.q
        # No step: the robot neither moves nor loses its client, whatever the wall clock does.
        retry_until(lambda: sim.cycles == 0 and hosted.cycle == 0, "nothing to step")
        assert hosted.q == before and hosted.mode == TORQUE
        # Steps without commands: the robot stops its real-time motion after 200 ms of its own
        # time, exactly, as no client shows it is alive.
        sim.step(200)
        assert hosted.mode == TORQUE
        sim.step(1)
        assert hosted.mode == IDLE
        # The late commands are counted in simulated time: one command 5 ms after another.
        assert hosted.switch_mode("RT_JOINT_TORQUE")
        dof = len(before)
        assert hosted.command(tau_d=[0.0] * dof)
        sim.step(5)
        assert hosted.command(tau_d=[0.0] * dof)
        assert hosted.timeliness_failure_count == 1


def test_a_streamed_real_time_recording_replays_with_its_late_commands(
    simulator, zenoh_config, tmp_path
):
    serial = "Olvar-L-00R001"
    path, again = tmp_path / "streamed.npz", tmp_path / "again.npz"
    hosted = simulator.add_robot("Olvar-L", serial)
    try:
        hosted.enable_physics(True)
        hosted.make_ready()
        hosted.record(str(path))
        robot = kv.Robot(serial, verbose=False)
        retry_until(robot.operational, "the robot to become operational")
        robot.SwitchMode(kv.Mode.RT_JOINT_POSITION)
        arm = kv.JointGroup.ARM_1
        q0 = list(robot.states()[arm].q)
        for i in range(600):
            # 0.05 rad out and back, gently: commands a loaded machine delivers in a burst are
            # still a motion the arm can make.
            w = 2 * math.pi / 600
            q = [q + 0.025 * (1 - math.cos(w * i)) for q in q0]
            dq = [0.025 * w * 1e3 * math.sin(w * i)] * 7
            robot.StreamJointPosition({arm: kv.RtJointPositionCmd(q, dq, [0.0] * 7)})
            time.sleep(0.06 if i == 300 else 0.001)  # one late command at least
        robot.SwitchMode(kv.Mode.IDLE)
        del robot
        hosted.stop_recording()
    finally:
        simulator.remove_robot(serial)
    report = korvosim.replay(str(path), record=str(again))
    recorded, replayed = arrays(path), arrays(again)
    assert report["pacing"] == "real time" and report["inputs_dropped"] == 0
    # Each input is given again at the time it arrived, as the robot timed it: the late commands
    # are counted from those times. (When a loaded machine steps the robot while a request is
    # served, the cycle it is recorded at can be one off, so modes and late counts may differ by
    # a cycle or so; the pause's late command is there either way.)
    assert np.allclose(replayed["input_time"], recorded["input_time"], rtol=0, atol=1e-9)
    assert recorded["late_commands"][-1] >= 1 and replayed["late_commands"][-1] >= 1
    # The arm swung 0.05 rad; the replay follows it to within a small part of that.
    assert np.ptp(recorded["q"][:, 0]) > 0.03
    assert report["largest_difference"]["q"] < 0.005, report["summary"]
