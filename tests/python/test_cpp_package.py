"""The installed C++ package: `cmake --install` puts the library, its headers and korvo-sim in a
prefix, and the consumer project of examples/cpp/consumer, configured against that prefix with
find_package(korvovyr CONFIG), builds and talks to a korvo-sim started from the same prefix; and a
program that links, beside the library, a library of its own defining names the library uses
privately."""

import os
import subprocess

import pytest

import korvovyr
from support import korvo_sim_process

ROOT = os.path.join(os.path.dirname(__file__), "..", "..")
BUILD = os.path.join(os.path.dirname(korvovyr.__file__), "..")


def run(*args, **kwargs):
    done = subprocess.run(args, capture_output=True, text=True, timeout=600, **kwargs)
    assert done.returncode == 0, " ".join(args) + "\n" + done.stdout + done.stderr
    return done.stdout


@pytest.fixture(scope="module")
def prefix(tmp_path_factory):
    """The build installed into a prefix of its own."""
    prefix = tmp_path_factory.mktemp("installed") / "prefix"
    run("cmake", "--install", BUILD, "--prefix", str(prefix))
    assert (prefix / "lib" / "cmake" / "korvovyr" / "korvovyrConfig.cmake").exists()
    return prefix


def build_and_run(prefix, tmp_path, project, program, model, serial):
    """Configures and builds the CMake project `project` against the installed `prefix`, then runs
    its `program` with `serial` against the prefix's korvo-sim hosting a `model` robot; returns
    what it printed."""
    build = tmp_path / os.path.basename(project)
    run("cmake", "-S", project, "-B", str(build), "-G", "Ninja", f"-DCMAKE_PREFIX_PATH={prefix}")
    run("cmake", "--build", str(build))
    with korvo_sim_process(["--model", model, "--serial", serial], str(tmp_path),
                           executable=str(prefix / "bin" / "korvo-sim")) as connector:
        return run(str(build / program), serial, env=dict(os.environ, ZENOH_CONFIG=connector))


def test_consumer_project_builds_against_the_installed_package(prefix, tmp_path):
    serial = "Olvar-LL-000042"
    out = build_and_run(prefix, tmp_path, os.path.join(ROOT, "examples", "cpp", "consumer"),
                        "robot_info", "Olvar-LL", serial)
    lines = out.splitlines()
    assert lines[0].startswith(f"Olvar-LL {serial}, software "), out
    assert [line.split(" q [rad]:")[0] for line in lines[1:]] == ["ARM_1", "ARM_2"], out
    assert all(len(line.split(":")[1].split()) == 7 for line in lines[1:]), out


def test_the_library_exports_its_api_alone(prefix):
    symbols = run("nm", "-DC", "--defined-only", str(prefix / "lib" / "libkorvovyr.so"))
    names = [line.split(" ", 2)[2] for line in symbols.splitlines()]
    assert len(names) > 100
    others = [n for n in names if not n.startswith(("korvo::vyr::", "typeinfo for korvo::vyr::",
                                                   "typeinfo name for korvo::vyr::",
                                                   "vtable for korvo::vyr::"))]
    assert others == []


def test_a_program_with_its_own_zenoh_names_and_the_library_each_reach_their_own(prefix,
                                                                                  tmp_path):
    serial = "Olvar-L-000043"
    out = build_and_run(prefix, tmp_path, os.path.join(ROOT, "tests", "consumer_mixed"),
                        "mixed_program", "Olvar-L", serial)
    assert out.splitlines() == [serial, "ok"], out
