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
import socket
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


def websocket(url, origin):
    """A raw WebSocket handshake to /live with `origin`: the socket and the status line."""
    import base64
    import socket

    host, port = re.match(r"http://([\d.]+):(\d+)/", url).groups()
    sock = socket.create_connection((host, int(port)), timeout=10)
    key = base64.b64encode(os.urandom(16)).decode()
    sock.sendall((f"GET /live HTTP/1.1\r\nHost: {host}:{port}\r\nUpgrade: websocket\r\n"
                  f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\n"
                  f"Sec-WebSocket-Version: 13\r\nOrigin: {origin}\r\n\r\n").encode())
    head = b""
    while b"\r\n\r\n" not in head:
        chunk = sock.recv(1)
        assert chunk, head
        head += chunk
    return sock, head.split(b"\r\n")[0].decode()


def test_the_live_socket_is_for_the_view_s_own_pages_and_small_messages(viewed):
    _, url, _, _ = viewed
    sock, status = websocket(url, "http://evil.example")
    sock.close()
    assert status == "HTTP/1.1 404 Not Found"

    sock, status = websocket(url, url.rstrip("/"))
    with sock:
        assert status == "HTTP/1.1 101 Switching Protocols"
        received = b""
        while b'"type":"frame"' not in received:
            received += sock.recv(65536)
        # A masked text message of 5,000 bytes: more than a page ever says.
        mask = os.urandom(4)
        payload = bytes(b ^ mask[i % 4] for i, b in enumerate(b"x" * 5000))
        sock.sendall(bytes([0x81, 0x80 | 126]) + (5000).to_bytes(2, "big") + mask + payload)
        while chunk := sock.recv(65536):
            received += chunk
    # A close frame with status 1009 (message too big), then the end.
    assert bytes([0x88, 0x02]) + (1009).to_bytes(2, "big") in received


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
            # Drawn with the shapes of its URDF, in its colours, and no mesh.
            urdf = get(url, f"/robots/{SERIAL}/robot.urdf")[2]
            assert drawn(page, SERIAL) == {"shapes": len(shapes_of(urdf)), "meshes": 0,
                                           "fallbacks": 0, "colours": len(colours_of(urdf))}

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
    assert late >= 1
    # The parts are gone once the archive is written.
    folder, name = os.path.split(record)
    assert [f for f in os.listdir(folder) if f.startswith(name)] == [name]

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
        kept = len(d["command_time"])  # the first 4 arrivals of each cycle, the rest counted
        assert sent <= kept + int(d["command_times_dropped"]) == int(d["commands"].sum())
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


def rows_of(path):
    """The rows a part holds now; 0 while it cannot be read."""
    try:
        return len(np.load(path))
    except (OSError, ValueError):
        return 0


def test_a_killed_simulator_leaves_loadable_parts(tmp_path):
    record = str(tmp_path / "killed.npz")
    with korvo_sim(["--model", "Olvar-LL", "--serial", "Olvar-LL-rec0001", "--record", record],
                   str(tmp_path), 2) as sim:
        folder = retry_until(lambda: next(
            (tmp_path / p for p in os.listdir(tmp_path) if p.startswith("killed.npz.parts-")),
            None), "the parts folder")
        retry_until(lambda: rows_of(folder / "time.npy") > 100, "a hundred rows on disk")
        sim.process.kill()
        sim.process.wait()
    assert not os.path.exists(record)
    time_, q, wrench = (np.load(folder / f) for f in ("time.npy", "q.npy", "tcp_wrench.npy"))
    assert q.shape[1:] == (14,) and wrench.shape[1:] == (2, 6)
    # A kill between two headers leaves the columns one flush (a quarter second) apart at most.
    lengths = [len(time_), len(q), len(wrench)]
    assert min(lengths) > 100 and max(lengths) - min(lengths) <= 400, lengths
    assert str(np.load(folder / "serial.npy")) == "Olvar-LL-rec0001"
    assert len(np.load(folder / "joint_names.npy")) == 14


def test_a_full_disk_stops_the_recording_and_keeps_whole_rows(tmp_path):
    """Files may grow to 64 KiB only: korvo-sim says the recording failed, and every column of
    the parts holds the same whole rows."""
    import resource

    def limit_files():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)  # a write then fails with EFBIG
        resource.setrlimit(resource.RLIMIT_FSIZE, (64 * 1024, 64 * 1024))

    record = str(tmp_path / "full.npz")
    listener = write_listener(tmp_path)
    process = subprocess.Popen(
        [KORVO_SIM, "--model", "Olvar-L", "--serial", "Olvar-L-full001", "--record", record,
         "--config", listener], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
        preexec_fn=limit_files)
    try:
        assert process.stdout.readline().startswith("korvo-sim: hosting")
        folder = next(tmp_path / p for p in os.listdir(tmp_path) if p.startswith("full.npz.parts-"))
        # q holds 28 bytes a row: 64 KiB take about 2,300 rows, a little over two seconds.
        retry_until(lambda: rows_of(folder / "q.npy") > 2000, "the parts to grow")
        time.sleep(1.0)
    finally:
        process.send_signal(signal.SIGINT)
        out, err = process.communicate(timeout=30)
    assert process.returncode == 1, out + err
    assert f"korvo-sim: recording to {record} stopped: File too large" in out + err
    assert err.rstrip().endswith(f"korvo-sim: cannot record to {record}: a write failed; the rows "
                                 f"written so far are in {folder}")
    lengths = {f: rows_of(folder / f) for f in ("time.npy", "q.npy", "dq.npy", "tcp_wrench.npy",
                                                "late_commands.npy")}
    assert len(set(lengths.values())) == 1 and lengths["q.npy"] > 2000, lengths
    assert not os.path.exists(record)


@pytest.mark.parametrize("args, code, message", [
    (["--record", "/nonexistent/folder/run.npz"], 1,
     "korvo-sim: cannot record to /nonexistent/folder/run.npz: No such file or directory\n"),
    (["--record", ""], 2, "korvo-sim: --record takes a file name\n"),
    (["--record", "/tmp"], 1, "korvo-sim: cannot record to /tmp: Is a directory\n"),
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


PRIMITIVES = ("box", "cylinder", "sphere")


def shapes_of(urdf):
    """The box, cylinder and sphere <visual> elements of the links of `urdf`."""
    return [v for link in ET.fromstring(urdf).findall("link") for v in link.findall("visual")
            if v.find("geometry")[0].tag in PRIMITIVES]


def colours_of(urdf):
    """The distinct colours the shapes of `urdf` name."""
    robot = ET.fromstring(urdf)
    rgba = {m.get("name"): m.find("color").get("rgba") for m in robot.findall("material")}
    return {rgba[v.find("material").get("name")] for v in shapes_of(urdf)}


def without_visuals(urdf, mesh):
    """`urdf` with the visual elements of the links whose collision mesh is `mesh` taken out."""
    robot = ET.fromstring(urdf)
    for link in robot.findall("link"):
        if link.find("collision/geometry/mesh[@filename='%s']" % mesh) is not None:
            for visual in link.findall("visual"):
                link.remove(visual)
    return ET.tostring(robot, encoding="unicode")


def drawn(page, serial):
    """What the page draws of robot `serial`: counts of shapes, meshes, fallback boxes, colours."""
    return page.evaluate(f"window.korvoView.robots[{json.dumps(serial)}].drawn()")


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
        # The links of the gone mesh (one per arm) lose their shapes: the page draws their mesh.
        served = without_visuals(pair.urdf, "package://" + gone)
        assert len(shapes_of(served)) < len(shapes_of(pair.urdf))
        pair.serve_urdf(served)
        expected = {
            ultra.serial: {"shapes": len(shapes_of(ultra.urdf)), "meshes": 0, "fallbacks": 0,
                           "colours": len(colours_of(ultra.urdf))},
            pair.serial: {"shapes": len(shapes_of(served)), "meshes": 0, "fallbacks": 2,
                          "colours": len(colours_of(served))},
        }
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
                    assert drawn(page, serial) == expected[serial], serial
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


def first_visual(robot, shape):
    """The first <visual> of `robot` (an Element) whose geometry is a `shape`."""
    return next(v for v in robot.iter("visual") if v.find(f"geometry/{shape}") is not None)


def set_first(shape, attribute, value):
    def mutate(robot):
        first_visual(robot, shape).find(f"geometry/{shape}").set(attribute, value)
    return mutate


def set_origin(value):
    def mutate(robot):
        first_visual(robot, "cylinder").find("origin").set("xyz", value)
    return mutate


def unknown_shape(robot):
    geometry = first_visual(robot, "cylinder").find("geometry")
    geometry.remove(geometry[0])
    ET.SubElement(geometry, "capsule", radius="0.05", length="0.2")


def bad_colours(robot):
    robot.find("material[@name='korvo_arm1']/color").set("rgba", "nan 0.5 0.5 1")
    own = ET.SubElement(first_visual(robot, "cylinder").find("material"), "color")
    own.set("rgba", "0.5 0.5 0.5 2")


def many_visuals(robot):
    link0 = robot.find("link[@name='Olvar-L.arm1.link0']")
    for i in range(1000):
        visual = ET.SubElement(link0, "visual")
        ET.SubElement(visual, "origin", xyz=f"0 0 {i / 1000}", rpy="0 0 0")
        ET.SubElement(ET.SubElement(visual, "geometry"), "sphere", radius="0.01")


def nested_visuals(robot):
    inner = first_visual(robot, "cylinder")
    for _ in range(100):
        inner = ET.SubElement(inner, "visual")
    ET.SubElement(ET.SubElement(inner, "geometry"), "sphere", radius="0.5")


# (what the URDF holds, how the robot's own URDF is changed, shapes drawn beyond the model's own,
# meshes drawn, what the page reports). The first cylinder is the one shape of Olvar-L's link0:
# without it, the link is drawn from its collision mesh; 31 more shapes fit on the link.
HOSTILE_VISUALS = [
    ("a radius that is not a number", set_first("cylinder", "radius", "nan"), -1, 1,
     "1 visual elements left out"),
    ("an origin at infinity", set_origin("0 0 inf"), -1, 1, "1 visual elements left out"),
    ("a length larger than any robot", set_first("cylinder", "length", "1e9"), -1, 1,
     "1 visual elements left out"),
    ("a negative radius", set_first("cylinder", "radius", "-0.05"), -1, 1,
     "1 visual elements left out"),
    ("a radius of four numbers", set_first("cylinder", "radius", "0.1 0.1 0.1 0.1"), -1, 1,
     "1 visual elements left out"),
    ("a shape the page does not know", unknown_shape, -1, 1, "1 visual elements left out"),
    ("colours that are not colours", bad_colours, 0, 0, "2 colours left out"),
    ("a thousand visuals on one link", many_visuals, 31, 0, "969 visual elements left out"),
    ("visuals nested a hundred deep in a visual", nested_visuals, 0, 0, None),
]


def test_the_page_draws_what_it_can_of_hostile_visuals_and_says_what_it_left_out():
    """Robots that hand out their URDF with a visual element gone wrong: each is still drawn, its
    joints following the simulator, with the shapes that are fit; what is left out is reported.
    The page shows more robots than the eight whose frames a page once had room for."""
    from playwright.sync_api import sync_playwright

    with korvosim.Simulator(korvosim.listener_config(korvosim.free_port())) as sim:
        cases = {}
        for i, (what, mutate, more, meshes, report) in enumerate(HOSTILE_VISUALS):
            robot = sim.add_robot("Olvar-L", f"Olvar-L-hostile{i:02d}")
            tree = ET.fromstring(robot.urdf)
            mutate(tree)
            robot.serve_urdf(ET.tostring(tree, encoding="unicode"))
            q = [j["home"] + 0.2 for j in robot.joints]
            robot.set_joint_positions(q)
            cases[robot.serial] = (what, len(shapes_of(robot.urdf)) + more, meshes, report, q)
        url = sim.serve_view()
        assert len(cases) > 8  # the frames of robots beyond the eighth reach the page too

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
                errors = page.evaluate("window.korvoView.errors")
                for serial, (what, shapes, meshes, report, q) in cases.items():
                    counts = drawn(page, serial)
                    assert (counts["shapes"], counts["meshes"], counts["fallbacks"]) == (
                        shapes, meshes, 0), what
                    angles = page.evaluate(
                        f"window.korvoView.robots[{json.dumps(serial)}].jointAngles()")
                    assert max(abs(a - b) for a, b in zip(angles, q)) < 1e-5, what
                    said = [e for e in errors if e.startswith(f"{serial}: URDF: ")]
                    assert [e.split(": ")[2] for e in said] == ([report] if report else []), what
            finally:
                browser.close()
        assert complaints == []


@pytest.mark.parametrize("finish", ["close", "remove_robot"])
def test_a_recording_that_cannot_be_completed_is_raised_once_the_rest_is_done(tmp_path, finish):
    """The archive's place taken by a folder after the recording started: closing the simulator,
    or removing the robot, still does it, then raises why; the rows stay in the parts."""
    serial = "Olvar-L-unwritable"
    record = tmp_path / "run.npz"
    sim = korvosim.Simulator(korvosim.listener_config(korvosim.free_port()))
    try:
        sim.add_robot("Olvar-L", serial).record(str(record))
        time.sleep(0.5)
        record.mkdir()
        with pytest.raises(RuntimeError, match=r"^cannot record to .*run\.npz: .*; the rows are "
                                               r"in .*run\.npz\.parts-"):
            if finish == "close":
                sim.close()
            else:
                sim.remove_robot(serial)
        assert sim.closed == (finish == "close")
        if finish == "remove_robot":
            with pytest.raises(KeyError):
                sim.robot(serial)
    finally:
        sim.close()
    (parts,) = tmp_path.glob("run.npz.parts-*")
    assert np.load(parts / "q.npy").shape[0] > 0


def test_a_recording_started_later_counts_only_the_commands_it_saw(simulator, session, tmp_path):
    import korvo_mdw_test as mt
    from support import commands_publisher

    serial = "Olvar-L-later001"
    hosted = simulator.add_robot("Olvar-L", serial)
    try:
        with contextlib.closing(commands_publisher(session, serial)) as publisher:
            def send(n):
                for _ in range(n):
                    assert publisher.publish(mt.vyr_msg.MotionCommands())
                    time.sleep(0.002)

            def reached():  # the robot's subscription has reached the client's session
                send(1)
                return len(hosted.commands()) > 0

            retry_until(reached, "the robot to receive commands")
            time.sleep(0.1)  # the last of them arrive
            before = len(hosted.commands()) + 50
            send(50)
            retry_until(lambda: len(hosted.commands()) == before, "50 more")
            time.sleep(0.05)
            hosted.record(str(tmp_path / "later.npz"))
            send(30)
            retry_until(lambda: len(hosted.commands()) == before + 30, "the recorded commands")
            time.sleep(0.05)
            hosted.stop_recording()
    finally:
        simulator.remove_robot(serial)
    with np.load(tmp_path / "later.npz") as d:
        assert int(d["commands"].sum()) == len(d["command_time"]) + int(
            d["command_times_dropped"]) == 30


def ws_text(text):
    """A masked WebSocket text frame of a short `text`, as a client sends it."""
    data, mask = text.encode(), os.urandom(4)
    return bytes([0x81, 0x80 | len(data)]) + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data))


def closed_within(sock, seconds):
    """Whether the server closes `sock` within `seconds` (frames read and dropped meanwhile)."""
    sock.settimeout(0.2)
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        try:
            if not sock.recv(65536):
                return True
        except TimeoutError:
            pass
        except ConnectionResetError:
            return True
    return False


def test_the_view_frees_the_slots_of_clients_that_never_use_them(tmp_path):
    """Sockets that only ping are closed once silent for the page's limit, one that speaks stays;
    with every slot taken by slow requests, a real request still gets in."""
    with korvosim.Simulator(korvosim.listener_config(korvosim.free_port())) as sim:
        sim.add_robot("Olvar-L", "Olvar-L-view02")
        url = sim.serve_view(page_silence=3.0, max_connections=8)
        origin = url.rstrip("/")
        pinging, status = websocket(url, origin)
        assert status == "HTTP/1.1 101 Switching Protocols"
        speaking, _ = websocket(url, origin)
        with pinging, speaking:
            for _ in range(15):  # 4.5 s: ping the one, let the other say it is there
                with contextlib.suppress(OSError):
                    pinging.sendall(bytes([0x89, 0x80]) + os.urandom(4))  # a masked, empty ping
                speaking.sendall(ws_text("alive"))
                time.sleep(0.3)
            assert closed_within(pinging, 5.0)
            speaking.sendall(ws_text("alive"))
            assert not closed_within(speaking, 0.5)

        # Eight connections that never finish their request hold every slot.
        host, port = re.match(r"http://([\d.]+):(\d+)/", url).groups()
        slow = []
        for _ in range(8):
            sock = socket.create_connection((host, int(port)), timeout=10)
            sock.sendall(b"GET / HTTP/1.1\r\n")
            slow.append(sock)
        try:
            time.sleep(0.2)
            for _ in range(3):
                assert get(url, "/robots.json")[0] == 200
            # The oldest of them made room.
            assert closed_within(slow[0], 2.0)
        finally:
            for sock in slow:
                sock.close()
