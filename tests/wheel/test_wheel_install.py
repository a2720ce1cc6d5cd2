"""The portable wheel that `make wheel` builds (auditwheel's repair of `pip wheel .`), installed
into a fresh CPython 3.12 virtual environment: it holds the module, korvosim, their type stubs,
korvo-sim, korvo-link and the shared libraries they load beyond the platform's core ones; in that
environment, with LD_LIBRARY_PATH unset and no build folder on any path, a program imports the
module, connects to the installed korvo-sim and runs an example, and mypy finds the stubs in
site-packages. Run by `make test-wheel`, after `make wheel`."""

import glob
import os
import signal
import subprocess
import sys
import time
import urllib.request

import numpy as np
import pytest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
PYTHON312 = os.environ.get("PYTHON312", sys.executable)
WHEELHOUSE = os.path.join(ROOT, "build", "wheelhouse")
# What a manylinux wheel may load from the system (the platform's core libraries).
CORE_LIBRARIES = ("linux-vdso.so", "libc.so", "libm.so", "libstdc++.so", "libgcc_s.so",
                  "libpthread.so", "libdl.so", "librt.so", "libz.so", "ld-linux-x86-64.so")
# The environment of every command: nothing of this machine's build reaches the installed wheel.
CLEAN_ENV = {k: v for k, v in os.environ.items()
             if k not in ("LD_LIBRARY_PATH", "PYTHONPATH", "ZENOH_CONFIG")}


def run(*args, **kwargs):
    kwargs.setdefault("env", CLEAN_ENV)
    done = subprocess.run(args, capture_output=True, text=True, timeout=3600, **kwargs)
    assert done.returncode == 0, " ".join(map(str, args)) + "\n" + done.stdout + done.stderr
    return done.stdout


def repaired_wheel():
    wheels = glob.glob(os.path.join(WHEELHOUSE, "korvovyr-*-manylinux_*.whl"))
    assert len(wheels) == 1, f"run `make wheel` first: {wheels}"
    return wheels[0]


@pytest.fixture(scope="module")
def venv(tmp_path_factory):
    folder = tmp_path_factory.mktemp("wheel") / "venv"
    run(PYTHON312, "-m", "venv", str(folder))
    python = folder / "bin" / "python"
    started = time.monotonic()
    run(str(python), "-m", "pip", "install", "-q", repaired_wheel(), cwd=folder)
    print(f"pip install of the wheel: {time.monotonic() - started:.1f} s")
    return folder


def test_the_wheel_loads_nothing_from_the_system_but_its_core_libraries(venv):
    show = run(sys.executable, "-m", "auditwheel", "show", repaired_wheel())
    print(show)
    assert "manylinux_2_" in os.path.basename(repaired_wheel())
    assert 'is consistent with the following platform tag: "manylinux_2_' in " ".join(
        show.split()), show
    site = site_packages(venv)
    binaries = glob.glob(os.path.join(site, "korvo*.so")) + glob.glob(
        os.path.join(site, "korvovyr.scripts", "*"))
    assert len(binaries) == 4, binaries  # the two modules, korvo-sim and korvo-link
    for binary in binaries:
        for line in run("ldd", binary).splitlines():
            name, _, where = line.strip().partition(" => ")
            where = where.split(" (")[0].strip()
            assert "not found" not in line, (binary, line)
            name = os.path.basename(name.split(" (")[0])
            assert where.startswith(site) or name.startswith(CORE_LIBRARIES), (binary, line)


@pytest.fixture(scope="module")
def recording(tmp_path_factory):
    """What the installed korvo-sim records while the example runs, for korvo-plot."""
    return tmp_path_factory.mktemp("recording") / "run.npz"


def site_packages(venv):
    return run(str(venv / "bin" / "python"), "-c",
               "import sysconfig; print(sysconfig.get_paths()['purelib'])").strip()


def test_the_wheel_holds_modules_stubs_and_the_simulator(venv):
    files = set(os.listdir(site_packages(venv)))
    assert any(f.startswith("korvovyr.cpython-312") and f.endswith(".so") for f in files), files
    assert any(f.startswith("korvosim.cpython-312") and f.endswith(".so") for f in files), files
    for stubs in ("korvovyr-stubs", "korvosim-stubs"):
        assert sorted(os.listdir(os.path.join(site_packages(venv), stubs))) == [
            "__init__.pyi", "py.typed"]
    assert os.access(venv / "bin" / "korvo-sim", os.X_OK)
    assert os.access(venv / "bin" / "korvo-link", os.X_OK)
    assert run(str(venv / "bin" / "korvo-link"), "--help").startswith("usage: korvo-link")
    # The installed module is the one imported: not the build folder's.
    out = run(str(venv / "bin" / "python"), "-c",
              "import korvovyr, korvosim; print(korvovyr.__file__); print(korvosim.__file__)")
    assert all(line.startswith(site_packages(venv)) for line in out.split()), out


def test_an_example_runs_against_the_installed_simulator(venv, recording, tmp_path):
    python = str(venv / "bin" / "python")
    port = run(python, "-c", "import korvosim; print(korvosim.free_port())").strip()
    listener, connector = tmp_path / "sim.json5", tmp_path / "client.json5"
    run(python, "-c", "import korvosim, sys; "
        "korvosim.write_config(korvosim.listener_config(int(sys.argv[1])), sys.argv[2]); "
        "korvosim.write_config(korvosim.connector_config(int(sys.argv[1])), sys.argv[3])",
        port, str(listener), str(connector))
    serial = "Olvar-L-000007"
    sim = subprocess.Popen(
        [str(venv / "bin" / "korvo-sim"), "--model", "Olvar-L", "--serial", serial,
         "--config", str(listener), "--view", "0", "--record", str(recording)],
        stdout=subprocess.PIPE, text=True, env=CLEAN_ENV)
    try:
        assert sim.stdout.readline().startswith(f"korvo-sim: hosting {serial}")
        url = sim.stdout.readline().split()[-1]
        # The installed korvo-sim carries the live view's page.
        with urllib.request.urlopen(url, timeout=10) as page:
            assert b"view.js" in page.read()
        out = run(python, os.path.join(ROOT, "examples", "python", "demo.py"), serial,
                  env=dict(CLEAN_ENV, ZENOH_CONFIG=str(connector)), cwd=tmp_path)
    finally:
        sim.send_signal(signal.SIGINT)
        sim.wait(timeout=20)
    assert "Korvo Robotic Development Kit (VYR)" in out, out
    assert "Control mode: NRT_JOINT_POSITION" in out, out
    assert recording.stat().st_size > 0


def test_korvo_plot_asks_for_matplotlib_then_draws(venv, recording, tmp_path):
    if not recording.exists():
        pytest.skip("no recording: the example's test did not run")
    korvo_plot = str(venv / "bin" / "korvo-plot")
    png = tmp_path / "run.png"
    done = subprocess.run([korvo_plot, str(recording), "-o", str(png)], capture_output=True,
                          text=True, timeout=120, env=CLEAN_ENV)
    assert (done.returncode, done.stderr) == (
        1, "korvo-plot: needs matplotlib: pip install 'korvovyr[plot]' (or matplotlib)\n")
    run(str(venv / "bin" / "python"), "-m", "pip", "install", "-q", "matplotlib==3.11.2")
    run(korvo_plot, str(recording), "-o", str(png))
    assert png.read_bytes().startswith(b"\x89PNG")


def test_korvo_mcap_asks_for_mcap_then_converts(venv, recording, tmp_path):
    if not recording.exists():
        pytest.skip("no recording: the example's test did not run")
    python, korvo_mcap = str(venv / "bin" / "python"), str(venv / "bin" / "korvo-mcap")
    output = tmp_path / "run.mcap"
    done = subprocess.run([korvo_mcap, str(recording), "-o", str(output)], capture_output=True,
                          text=True, timeout=120, env=CLEAN_ENV)
    assert (done.returncode, done.stderr) == (
        1, "korvo-mcap: needs mcap: pip install 'korvovyr[mcap]' (or mcap)\n")
    assert not output.exists()
    with open(os.path.join(ROOT, "requirements.txt")) as f:
        pins = [line.split()[0] for line in f
                if line.split("==")[0] in ("mcap", "lz4", "zstandard")]
    run(python, "-m", "pip", "install", "-q", *pins)
    run(korvo_mcap, str(recording), "-o", str(output))
    # Read back by the mcap package: three messages for every cycle recorded, one per event.
    out = run(python, "-c", "import sys\nfrom mcap.reader import make_reader\n"
              "with open(sys.argv[1], 'rb') as f:\n"
              "    summary = make_reader(f).get_summary()\n"
              "for c in summary.channels.values():\n"
              "    print(c.topic, summary.statistics.channel_message_counts.get(c.id, 0))",
              str(output))
    counts = {topic: int(count) for topic, count in (line.split() for line in out.splitlines())}
    with np.load(recording) as d:
        cycles, events = len(d["time"]), len(d["event_id"])
    assert cycles > 0 and counts == {"/joint_states": cycles, "/commands": cycles,
                                     "/tcp_wrench": cycles, "/events": events}, counts


def test_mypy_finds_the_installed_stubs(venv, tmp_path):
    python = str(venv / "bin" / "python")
    with open(os.path.join(ROOT, "requirements.txt")) as f:
        pins = [line.split()[0] for line in f
                if line.split("==")[0] in ("mypy", "ast_serialize", "librt", "mypy_extensions",
                                           "pathspec", "typing_extensions")]
    run(python, "-m", "pip", "install", "-q", *pins)
    wrong = tmp_path / "wrong.py"
    wrong.write_text("import korvovyr as kv\nimport korvosim\n"
                     "robot = kv.Robot(42)\nsim: korvosim.Simulator = korvosim.Simulator(7)\n")
    done = subprocess.run([python, "-m", "mypy", "--strict", str(wrong)], capture_output=True,
                          text=True, timeout=600, cwd=tmp_path, env=CLEAN_ENV)
    assert 'Argument 1 to "Robot" has incompatible type "int"' in done.stdout, done.stdout
    assert 'Argument 1 to "Simulator" has incompatible type "int"' in done.stdout, done.stdout
    run(python, "-m", "mypy", "--strict", os.path.join(ROOT, "examples", "python"), cwd=tmp_path)
