"""korvo-sim's live view and recordings, from outside as a user meets them: `korvo-sim --view`
serves the page, the robot's URDF and meshes on 127.0.0.1, and headless Chromium draws the robot
with the joint angles the simulator has, following it when it moves; `--record` writes a .npz
archive that NumPy loads and korvo-plot draws."""

import contextlib
import gc
import http.client
import json
import os
import re
import signal
import subprocess
import sys
import time
import xml.etree.ElementTree as ET

import numpy as np
import pytest

import korvosim
import korvovyr as kv
from support import KORVO_SIM, korvo_sim_started, retry_until

SERIAL = "Olvar-L-view001"
ARM = kv.JointGroup.ARM_1
REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
# Where the test run leaves the screenshot the README shows and korvo-plot's drawing of the
# recording (docs/images holds copies).
SCREENSHOT = os.path.join(REPO, "build", "screenshots", "live-view.png")
PLOT = os.path.join(REPO, "build", "screenshots", "korvo-plot.png")
CHROMIUM = "/usr/bin/chromium"
# Headless, as root, WebGL through SwiftShader, and none of Chromium's own network traffic.
CHROMIUM_ARGS = ["--no-sandbox", "--use-angle=swiftshader", "--enable-unsafe-swiftshader",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--no-first-run"]


def stop(sim):
    """Ctrl-C to a started korvo-sim; the rest of what it printed."""
    sim.process.send_signal(signal.SIGINT)
    rest, _ = sim.process.communicate(timeout=30)
    assert sim.process.returncode == 0, rest
    return rest


@contextlib.contextmanager
def korvo_sim(args, folder, announced):
    """korvo-sim with `args`, once it printed `announced` lines; the library's session connects
    to it."""
    with korvo_sim_started(args, folder, announced) as sim:
        with pytest.MonkeyPatch.context() as env:
            env.setenv("ZENOH_CONFIG", sim.connector)
            yield sim


@pytest.fixture(scope="module")
def viewed(tmp_path_factory):
    """A ready, kinematic Olvar-L with the view on a free port and a recording, and a Robot
    connected to it."""
    gc.collect()  # no session of an earlier module may stay open
    folder = tmp_path_factory.mktemp("view")
    record = str(folder / "run.npz")
    args = ["--model", "Olvar-L", "--serial", SERIAL, "--ready", "--kinematic", "--view", "0",
            "--record", record]
    with korvo_sim(args, str(folder), 3) as sim:
        url = re.fullmatch(r"korvo-sim: live view at (http://127\.0\.0\.1:\d+/)\n",
                           sim.line("korvo-sim: live view")).group(1)
        assert sim.line("korvo-sim: recording to") == f"korvo-sim: recording to {record}\n"
        robot = kv.Robot(SERIAL, verbose=False)
        retry_until(robot.operational, "the robot to be operational")
        yield sim, url, robot, record
        del robot
        gc.collect()


def get(url, path, method="GET", headers=None):
    """(status, content type, body) of one request."""
    host, port = re.match(r"http://([\d.]+):(\d+)/", url).groups()
    connection = http.client.HTTPConnection(host, int(port), timeout=10)
    try:
        connection.request(method, path, headers=headers or {})
        response = connection.getresponse()
        return response.status, response.getheader("Content-Type"), response.read()
    finally:
        connection.close()


def test_serves_the_page_the_robots_their_urdf_and_meshes(viewed):
    _, url, _, _ = viewed
    for path, type_ in [("/", "text/html"), ("/view.js", "text/javascript"),
                        ("/view.css", "text/css")]:
        status, content_type, body = get(url, path)
        assert (status, content_type.split(";")[0]) == (200, type_) and body, path

    status, _, body = get(url, "/robots.json")
    robots = json.loads(body)["robots"]
    assert status == 200 and [(r["serial"], r["model"], r["arms"]) for r in robots] == [
        (SERIAL, "Olvar-L", 1)]

    status, _, urdf = get(url, f"/robots/{SERIAL}/robot.urdf")
    tree = ET.fromstring(urdf)
    movable = [j.get("name") for j in tree.iter("joint") if j.get("type") != "fixed"]
    assert status == 200 and robots[0]["joints"] == movable and len(movable) == 7
    meshes = {m.get("filename") for m in tree.iter("mesh")}
    assert meshes and all(m.startswith("package://") for m in meshes)
    for mesh in meshes:
        status, content_type, stl = get(url, f"/robots/{SERIAL}/package/{mesh[len('package://'):]}")
        triangles = int.from_bytes(stl[80:84], "little")
        assert (status, content_type, len(stl)) == (200, "model/stl", 84 + 50 * triangles), mesh


@pytest.mark.parametrize("method, path, headers, status", [
    ("GET", "/robots/Olvar-L-unknown/robot.urdf", {}, 404),
    ("GET", f"/robots/{SERIAL}/package/korvo_description/meshes/none.stl", {}, 404),
    ("GET", f"/robots/{SERIAL}/package/..%2F..%2Fetc%2Fpasswd", {}, 404),
    ("GET", "/robots/%ZZ/robot.urdf", {}, 404),
    ("GET", "/robots/Olvar-L-view001%00/robot.urdf", {}, 404),
    ("GET", "/../../etc/passwd", {}, 404),
    ("POST", "/robots.json", {}, 405),
    # Another host name: a page of another site reaching 127.0.0.1 through its own name.
    ("GET", "/robots.json", {"Host": "evil.example:80"}, 403),
])
def test_refuses_what_it_does_not_serve(viewed, method, path, headers, status):
    _, url, _, _ = viewed
    assert get(url, path, method, headers)[0] == status


def test_closes_a_request_with_oversized_headers(viewed):
    _, url, _, _ = viewed
    with pytest.raises((http.client.RemoteDisconnected, ConnectionResetError, BrokenPipeError)):
        get(url, "/", headers={"X-Filler": "x" * 20000})
    assert get(url, "/robots.json")[0] == 200  # and goes on serving


def arm_q(robot):
    return list(robot.states()[ARM].q)


def wait_until_at(robot, target):
    def arrived():
        q = arm_q(robot)
        return max(abs(a - b) for a, b in zip(q, target)) < 1e-3 and robot.stopped()[ARM]

    retry_until(arrived, "the arm to reach its target")


def test_the_page_draws_the_robot_as_the_simulator_moves_it(viewed):
    from matplotlib.image import imread
    from playwright.sync_api import sync_playwright

    _, url, robot, _ = viewed
    complaints = []
    with sync_playwright() as p:
        browser = p.chromium.launch(executable_path=CHROMIUM, args=CHROMIUM_ARGS)
        try:
            page = browser.new_page(viewport={"width": 1280, "height": 800})
            page.on("console", lambda m: complaints.append(m.text) if m.type == "error" else None)
            page.on("pageerror", lambda e: complaints.append(str(e)))
            page.goto(url)
            page.wait_for_function("window.korvoView && window.korvoView.ready", timeout=30000)

            def page_angles():
                return page.evaluate(f"window.korvoView.robots[{json.dumps(SERIAL)}].jointAngles()")

            def drawn_as(q):
                angles = page_angles()
                return max(abs(a - b) for a, b in zip(angles, q)) < 1e-4 and angles

            home = arm_q(robot)
            retry_until(lambda: drawn_as(home), "the page to show the robot's posture")

            robot.SwitchMode(kv.Mode.NRT_JOINT_POSITION)
            target = list(home)
            target[1] += 0.2
            target[3] -= 0.2
            n = len(target)
            robot.SendJointPosition(
                {ARM: kv.NrtJointPositionCmd(target, [0.0] * n, [1.0] * n, [2.0] * n)})
            wait_until_at(robot, target)
            moved = retry_until(lambda: drawn_as(arm_q(robot)), "the page to follow the robot")
            assert abs(moved[1] - home[1] - 0.2) < 2e-3 and abs(moved[3] - home[3] + 0.2) < 2e-3
            assert page.evaluate(f"window.korvoView.robots[{json.dumps(SERIAL)}].mode") == \
                "NRT_JOINT_POSITION"

            page.wait_for_timeout(1500)  # the plots fill a little
            os.makedirs(os.path.dirname(SCREENSHOT), exist_ok=True)
            page.screenshot(path=SCREENSHOT)
            canvas = os.path.join(os.path.dirname(SCREENSHOT), "live-view-canvas.png")
            page.locator("canvas").first.screenshot(path=canvas)
            assert page.evaluate("window.korvoView.errors") == []
        finally:
            browser.close()
    assert complaints == []
    # The robot is drawn: the 3D view is not one flat colour.
    pixels = imread(canvas)[..., :3].reshape(-1, 3)
    assert len(np.unique((pixels * 255).astype(np.uint8), axis=0)) > 50
    assert pixels.std() > 0.05


def test_the_recording_holds_what_the_robot_did_and_korvo_plot_draws_it(viewed):
    import pandas as pd
    from matplotlib.image import imread

    sim, _, robot, record = viewed
    # A real-time stream with a 60 ms pause: one late command, counted in the recording too.
    robot.SwitchMode(kv.Mode.RT_JOINT_POSITION)
    q0 = arm_q(robot)
    n = len(q0)
    sent = 0
    for i in range(400):
        robot.StreamJointPosition({ARM: kv.RtJointPositionCmd(q0, [0.0] * n, [0.0] * n)})
        sent += 1
        time.sleep(0.06 if i == 200 else 0.001)
    final_q = arm_q(robot)
    robot.SwitchMode(kv.Mode.IDLE)
    rest = stop(sim)
    late = int(re.search(r"late commands \(more than 3 ms after the one before\): (\d+)",
                         rest).group(1))
    cycles = int(re.search(r"korvo-sim: recorded (\d+) cycles to ", rest).group(1))
    assert late >= 1 and not os.path.exists(record + ".parts")

    with np.load(record) as d:
        assert str(d["serial"]) == SERIAL and str(d["model"]) == "Olvar-L"
        assert len(d["joint_names"]) == 7 and d["mode_names"][6] == "NRT_JOINT_POSITION"
        rows = len(d["time"])
        assert rows == cycles and rows > 1000
        for name, dtype, shape in [("q", np.float32, (rows, 7)), ("tau", np.float32, (rows, 7)),
                                   ("q_d", np.float32, (rows, 7)), ("dq", np.float32, (rows, 7)),
                                   ("tcp_wrench", np.float32, (rows, 1, 6)),
                                   ("mode", np.uint16, (rows,)), ("commands", np.uint16, (rows,)),
                                   ("late_commands", np.uint64, (rows,))]:
            assert (d[name].dtype, d[name].shape) == (dtype, shape), name
        assert np.all(np.diff(d["time"]) > 0)
        modes = {str(d["mode_names"][m]) for m in np.unique(d["mode"])}
        assert {"NRT_JOINT_POSITION", "RT_JOINT_POSITION"} <= modes
        # The last rows hold the posture the client saw, and every command is in both counts.
        assert np.allclose(d["q"][-1], final_q, atol=1e-4)
        assert sent <= len(d["command_time"]) == int(d["commands"].sum())
        assert int(d["late_commands"][-1]) == late
        gaps = np.diff(d["command_time"])
        assert gaps.max() > 0.05
        # As the guide shows it: one pandas column per joint, indexed by time.
        q = pd.DataFrame(d["q"], index=d["time"], columns=d["joint_names"])
        assert list(q.columns) == list(d["joint_names"]) and q.index.is_monotonic_increasing

    png = PLOT
    os.makedirs(os.path.dirname(png), exist_ok=True)
    korvo_plot = os.path.join(os.path.dirname(sys.executable), "korvo-plot")
    result = subprocess.run([korvo_plot, record, "-o", png], capture_output=True, text=True,
                            timeout=120)
    assert result.returncode == 0, result.stderr
    pixels = imread(png)[..., :3]
    assert pixels.shape[0] > 400 and pixels.std() > 0.05


def test_a_killed_simulator_leaves_loadable_parts(tmp_path):
    record = str(tmp_path / "killed.npz")
    with korvo_sim(["--model", "Olvar-LL", "--serial", "Olvar-LL-rec0001", "--record", record],
                   str(tmp_path), 2) as sim:
        time.sleep(1.0)
        sim.process.kill()
        sim.process.wait()
    assert not os.path.exists(record)
    [parts] = [p for p in os.listdir(tmp_path) if p.startswith("killed.npz.parts-")]
    folder = tmp_path / parts
    time_ = np.load(folder / "time.npy")
    q = np.load(folder / "q.npy")
    wrench = np.load(folder / "tcp_wrench.npy")
    assert len(time_) > 100 and q.shape == (len(time_), 14) and wrench.shape == (len(time_), 2, 6)


@pytest.mark.parametrize("args, code, message", [
    (["--record", "/nonexistent/folder/run.npz"], 1,
     "korvo-sim: cannot record to /nonexistent/folder/run.npz: No such file or directory\n"),
    (["--record", ""], 2, "korvo-sim: --record takes a file name\n"),
    (["--view", "65536"], 2, "korvo-sim: --view takes a port number from 0 to 65535\n"),
    (["--view", "80a"], 2, "korvo-sim: --view takes a port number from 0 to 65535\n"),
])
def test_refuses_what_it_cannot_do(tmp_path, args, code, message):
    result = subprocess.run([KORVO_SIM, "--model", "Olvar-L", "--serial", "Olvar-L-bad0001", *args,
                             "--config", write_listener(tmp_path)],
                            capture_output=True, text=True, timeout=60)
    assert result.returncode == code and result.stderr.startswith(message), result.stderr


def test_says_when_the_view_port_is_taken(tmp_path):
    import socket

    with socket.socket() as taken:
        taken.bind(("127.0.0.1", 0))
        taken.listen()
        port = taken.getsockname()[1]
        result = subprocess.run([KORVO_SIM, "--model", "Olvar-L", "--serial", "Olvar-L-bad0002",
                                 "--view", str(port), "--config", write_listener(tmp_path)],
                                capture_output=True, text=True, timeout=60)
    assert result.returncode == 1
    assert result.stderr == f"korvo-sim: cannot serve the view on 127.0.0.1:{port}: " \
                            "Address already in use\n"


def write_listener(folder):
    path = os.path.join(folder, "sim.json5")
    korvosim.write_config(korvosim.listener_config(korvosim.free_port()), path)
    return path


def test_korvosim_serves_the_view_of_every_robot_it_hosts_and_records_from_python(tmp_path):
    """An in-process simulator: a robot with a mobile base and a torso (prismatic joints) and a
    two-arm robot whose mesh is gone, drawn side by side with the positions set; an event shown;
    a recording started and completed from Python."""
    from playwright.sync_api import sync_playwright

    with korvosim.Simulator(korvosim.listener_config(korvosim.free_port())) as sim:
        ultra = sim.add_robot("TAVU-Ultra", "TAVU-Ultra-view01", 1)
        pair = sim.add_robot("Olvar-LL", "Olvar-LL-view01")
        gone = sorted(pair.mesh_files)[3]
        pair.remove_file("mesh", gone)
        url = sim.serve_view()
        assert re.fullmatch(r"http://127\.0\.0\.1:\d+/", url)
        with pytest.raises(RuntimeError, match="The view is served already at " + re.escape(url)):
            sim.serve_view()
        record = tmp_path / "ultra.npz"
        ultra.record(str(record))
        with pytest.raises(RuntimeError, match="recorded already"):
            ultra.record(str(tmp_path / "again.npz"))

        placed = {}
        for robot in (ultra, pair):
            q = [j["home"] + (0.1 if j["prismatic"] else 0.3) * (-1) ** i
                 for i, j in enumerate(robot.joints)]
            robot.set_joint_positions(q)
            placed[robot.serial] = q
        ultra.emit_event(1, 4242, "A <b>marked</b> event")

        complaints = []
        with sync_playwright() as p:
            browser = p.chromium.launch(executable_path=CHROMIUM, args=CHROMIUM_ARGS)
            try:
                page = browser.new_page(viewport={"width": 1280, "height": 800})
                page.on("console", lambda m: complaints.append(m.text)
                        if m.type == "error" else None)
                page.on("pageerror", lambda e: complaints.append(str(e)))
                page.goto(url)
                page.wait_for_function("window.korvoView && window.korvoView.ready",
                                       timeout=30000)
                for serial, q in placed.items():
                    angles = page.evaluate(
                        f"window.korvoView.robots[{json.dumps(serial)}].jointAngles()")
                    assert len(angles) == len(q) and max(
                        abs(a - b) for a, b in zip(angles, q)) < 1e-5, serial
                ultra.emit_event(2, 4243, "Another event")
                page.wait_for_function("document.body.innerText.includes('Another event')",
                                       timeout=30000)
                text = page.inner_text("body")
                assert "A <b>marked</b> event" in text  # shown as text, not as markup
                assert page.locator("b", has_text="marked").count() == 0
            finally:
                browser.close()
        # The one complaint: the browser's own line for the mesh that is gone.
        assert len(complaints) == 1 and "404" in complaints[0], complaints

        cycles = ultra.stop_recording()
        assert ultra.stop_recording() is None and pair.stop_recording() is None
    with np.load(record) as d:
        assert d["q"].shape == (cycles, 20) and d["tcp_wrench"].shape == (cycles, 2, 6)
        assert np.allclose(d["q"][-1], placed["TAVU-Ultra-view01"], atol=1e-6)
        assert 4242 in d["event_id"] and 4243 in d["event_id"]
