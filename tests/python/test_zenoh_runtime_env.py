"""ZENOH_RUNTIME, the parameters of zenoh's runtimes, read when a process's first session opens.

A value zenoh cannot use used to abort the process (zenoh panics, and the bridge is built to
abort on a panic). Such a value now fails the open: the library's Robot and korvo-sim raise or
exit with "Failed to open session", after one line on stderr that says what is wrong. Values
zenoh takes still connect.
"""

import os
import subprocess

import pytest

import korvosim
from support import KORVO_SIM

SERIAL = "Olvar-L-rtenv01"
CONNECT = f"import korvovyr as kv\nprint(kv.Robot({SERIAL!r}, verbose=False).connected())"
NO_THREADS = "worker_threads and max_blocking_threads must be at least 1: no session is opened"


@pytest.fixture(scope="module")
def hosted(simulator, zenoh_config):
    simulator.add_robot("Olvar-L", SERIAL)
    yield SERIAL
    simulator.remove_robot(SERIAL)


REFUSED = [
    ("", "ZENOH_RUNTIME cannot be parsed: "),
    ("app: (worker_threads: 2)", "ZENOH_RUNTIME cannot be parsed: "),
    ("(app: (worker_threads: 2)", "ZENOH_RUNTIME cannot be parsed: "),
    ("(bus: ())", "ZENOH_RUNTIME cannot be parsed: "),
    ("(app: (workers: 2))", "ZENOH_RUNTIME cannot be parsed: "),
    ("(app: (handover: gpu))", "ZENOH_RUNTIME cannot be parsed: "),
    ("(app: (worker_threads: -1))", "ZENOH_RUNTIME cannot be parsed: "),
    ("Other(app: ())", "ZENOH_RUNTIME cannot be parsed: "),
    ("(rx: (worker_threads: 0))", f"ZENOH_RUNTIME gives the runtime rx no threads: {NO_THREADS}"),
    ("(tx: (max_blocking_threads: 0))",
     f"ZENOH_RUNTIME gives the runtime tx no threads: {NO_THREADS}"),
]


@pytest.mark.parametrize("value, said", REFUSED)
def test_a_value_zenoh_cannot_use_fails_the_open_instead_of_the_process(
        hosted, run_python, monkeypatch, value, said):
    monkeypatch.setenv("ZENOH_RUNTIME", value)
    done = run_python("-c", CONNECT, timeout=60)
    assert done.returncode == 1, done.stderr
    lines = done.stderr.splitlines()
    assert lines[0].startswith(said), done.stderr
    assert lines[-1] == "RuntimeError: Failed to open session(Error code: -1 )", done.stderr


@pytest.mark.parametrize("value", [
    "()",
    "(rx: (handover: app), acc: (handover: app), app: (worker_threads: 2),"
    " tx: (max_blocking_threads: 1))",
    "AbstractRuntimeParam(net: RuntimeParamHelper(worker_threads: 3))",
])
def test_values_zenoh_takes_still_connect(hosted, run_python, monkeypatch, value):
    monkeypatch.setenv("ZENOH_RUNTIME", value)
    done = run_python("-c", CONNECT, timeout=60)
    assert (done.returncode, done.stdout) == (0, "True\n"), done.stderr


def test_korvo_sim_says_what_is_wrong_and_exits(tmp_path):
    config = str(tmp_path / "sim.json5")
    korvosim.write_config(korvosim.listener_config(korvosim.free_port()), config)
    done = subprocess.run(
        [KORVO_SIM, "--model", "Olvar-L", "--serial", "Olvar-L-rtenv02", "--config", config],
        env=dict(os.environ, ZENOH_RUNTIME="(rx: (worker_threads: 0))"),
        capture_output=True, text=True, timeout=60)
    assert done.returncode == 1
    assert done.stderr == f"ZENOH_RUNTIME gives the runtime rx no threads: {NO_THREADS}\n" \
                          "korvo-sim: Failed to open session(Error code: -1 )\n"
