"""Helpers shared by the test modules."""

import contextlib
import io
import os
import signal
import subprocess
import sys
import time
import uuid
import zipfile

import numpy as np
import pytest

# The simulator answers on its own threads: conditions are polled until they hold. The deadline
# only bounds a broken run.
DEADLINE_S = 30.0


def retry_until(attempt, what):
    """Calls `attempt` until it returns something other than None or False, and returns that;
    fails the test when the deadline passes first."""
    end = time.monotonic() + DEADLINE_S
    while True:
        result = attempt()
        if result is not None and result is not False:
            return result
        if time.monotonic() > end:
            pytest.fail(f"gave up waiting for {what}")
        time.sleep(0.02)


# Publisher options that deliver every command, large ones too.
BLOCK, RELIABLE = 0, 1


def states_subscriber(session, serial):
    """A subscriber of the test-only middleware module to robot `serial`'s states; close it."""
    import korvo_mdw_test as mt

    return mt.RealtimeStatesSubscriber(session, f"korvo/vyr/{serial}/states")


def commands_publisher(session, serial):
    """A publisher of motion commands to robot `serial` that delivers every one; close it."""
    import korvo_mdw_test as mt

    return mt.MotionCommandsPublisher(
        session, f"korvo/vyr/{serial}/commands", congestion_control=BLOCK, reliability=RELIABLE
    )


@contextlib.contextmanager
def hosted_robot(simulator, session, model, probe_op_code):
    """Hosts a `model` robot under a fresh serial number and yields it with a
    `vyr(op_code, **fields)` caller (the test-only middleware module) that returns the decoded
    reply, None when none arrived; waits until the robot answers `probe_op_code`."""
    import korvo_mdw_test as mt

    serial = f"SN-{uuid.uuid4().hex[:12]}"
    sim = simulator.add_robot(model, serial)
    try:
        with contextlib.closing(mt.VyrRpcClient(session, f"korvo/vyr/{serial}/rpc")) as rpc:

            def vyr(op_code, **fields):
                request = mt.vyr_msg.RPCRequest()
                request.op_code = op_code
                for name, value in fields.items():
                    setattr(request, name, value)
                return rpc.call(request, 2.0)

            retry_until(lambda: vyr(probe_op_code), "the VYR server")
            yield sim, vyr
    finally:
        simulator.remove_robot(serial)


@contextlib.contextmanager
def connected_robot(simulator, model, ext_axes=0):
    """Hosts a ready `model` robot under a fresh serial number and yields a korvovyr.Robot
    connected to it, once operational, with the simulated robot."""
    import korvovyr as kv

    serial = f"{model}-c{uuid.uuid4().hex[:10]}"
    sim = simulator.add_robot(model, serial, ext_axes)
    try:
        sim.make_ready()
        robot = kv.Robot(serial, verbose=False)
        retry_until(robot.operational, "the robot to become operational")
        yield robot, sim
        del robot
    finally:
        simulator.remove_robot(serial)


KORVO_SIM = os.path.join(os.path.dirname(sys.executable), "korvo-sim")


class StartedSim:
    """A korvo-sim process, the lines it printed when it started, and the path of a client
    configuration (for ZENOH_CONFIG) that reaches it."""

    def __init__(self, process, lines, connector):
        self.process, self.lines, self.connector = process, lines, connector

    def line(self, prefix):
        """The first of its starting lines that begins with `prefix`."""
        return next(line for line in self.lines if line.startswith(prefix))


@contextlib.contextmanager
def korvo_sim_started(args, folder, announced=1, executable=KORVO_SIM):
    """A korvo-sim process started with `args`, listening on a free loopback port, once it printed
    `announced` lines, the first saying what it hosts. Stopped with Ctrl-C when done, unless it
    already ended."""
    import korvosim

    port = korvosim.free_port()
    listener, connector = os.path.join(folder, "sim.json5"), os.path.join(folder, "client.json5")
    korvosim.write_config(korvosim.listener_config(port), listener)
    korvosim.write_config(korvosim.connector_config(port), connector)
    sim = subprocess.Popen([executable, *args, "--config", listener], stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, text=True)
    try:
        lines = [sim.stdout.readline() for _ in range(announced)]
        assert lines[0].startswith("korvo-sim: hosting"), lines
        yield StartedSim(sim, lines, connector)
    finally:
        if sim.poll() is None:
            sim.send_signal(signal.SIGINT)
            sim.wait(timeout=20)


@contextlib.contextmanager
def korvo_sim_process(args, folder, executable=KORVO_SIM):
    """A korvo-sim process started with `args`, listening on a free loopback port, once it says
    what it hosts; yields the path of a client configuration (for ZENOH_CONFIG) that reaches it.
    Stopped with Ctrl-C when done."""
    with korvo_sim_started(args, folder, executable=executable) as sim:
        yield sim.connector


# Bytes that make a damaged .npy header parse further than random ones.
HEADER_BYTES = list(b"'{}(),:0123456789-<>|\\ \n\x00\xff" + b"fiuUObcdeFT")


def damaged(path, arrays, rng, compression):
    """The recording as a zip of .npy members, with a few bytes of one member overwritten (mostly
    in its header) or cut off, or a few bytes of the zip itself overwritten."""
    key = list(arrays)[rng.integers(len(arrays))]
    with zipfile.ZipFile(path, "w", compression) as zf:
        for name, values in arrays.items():
            buffer = io.BytesIO()
            np.save(buffer, values)
            member = bytearray(buffer.getvalue())
            if name == key:
                header_end = 10 + int.from_bytes(member[8:10], "little")
                for _ in range(rng.integers(1, 5)):
                    at = rng.integers(header_end if rng.random() < 0.8 else len(member))
                    member[at] = HEADER_BYTES[rng.integers(len(HEADER_BYTES))]
                if rng.random() < 0.2:
                    member = member[: rng.integers(len(member))]
            zf.writestr(name + ".npy", bytes(member))
    if rng.random() < 0.3:
        data = bytearray(path.read_bytes())
        for _ in range(rng.integers(1, 9)):
            data[rng.integers(len(data))] = rng.integers(256)
        path.write_bytes(bytes(data))
