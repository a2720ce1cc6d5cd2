"""What the Python benchmarks share: a simulated robot in this process or korvo-sim in another, and
the library pointed at it over loopback."""

import contextlib
import os
import subprocess
import tempfile
import time

import korvosim


@contextlib.contextmanager
def simulated_robot(model, serial):
    """Hosts a ready `model` robot under `serial` and yields (korvovyr, a connected Robot)."""
    port = korvosim.free_port()
    config = os.path.join(tempfile.mkdtemp(), "client.json5")
    korvosim.write_config(korvosim.connector_config(port), config)
    os.environ["ZENOH_CONFIG"] = config
    import korvovyr as kv  # after ZENOH_CONFIG: the client's session reads it

    with korvosim.Simulator(korvosim.listener_config(port)) as sim:
        sim.add_robot(model, serial).make_ready()
        robot = kv.Robot(serial, verbose=False)
        while not robot.operational():
            time.sleep(0.01)
        yield kv, robot
        del robot


SIM = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "build", "sim", "korvo-sim")


@contextlib.contextmanager
def korvo_sim_process(model, serial):
    """korvo-sim hosting a ready `model` robot under `serial` in a process of its own, once it is
    up, with ZENOH_CONFIG pointing the library at it; yields (the process, its port)."""
    port = korvosim.free_port()
    with tempfile.TemporaryDirectory() as directory:
        listener = os.path.join(directory, "robot.json5")
        connector = os.path.join(directory, "client.json5")
        korvosim.write_config(korvosim.listener_config(port), listener)
        korvosim.write_config(korvosim.connector_config(port), connector)
        sim = subprocess.Popen(
            [SIM, "--model", model, "--serial", serial, "--config", listener, "--ready"],
            stdout=subprocess.PIPE, text=True,
        )
        try:
            sim.stdout.readline()  # "korvo-sim: hosting ..."
            os.environ["ZENOH_CONFIG"] = connector
            yield sim, port
        finally:
            sim.terminate()
            sim.wait(timeout=30)
