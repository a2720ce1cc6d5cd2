"""korvo-plot: the PNG it draws from a korvo-sim recording, the figure behind it, its envelope of
long series, and the files and options it refuses with one line on stderr and exit code 1.

The recordings are made here with np.savez in the layout korvo-sim --record writes: 1 kHz cycles,
the mode switched from IDLE to NRT_JOINT_POSITION after a third, a command per cycle from then on
with one 5 ms gap that the robot counted late, and two events.
"""

import io
import os
import subprocess
import sys
import zipfile

import matplotlib.image
import numpy as np
import pytest

PYTHON_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", "python"))
sys.path.insert(0, PYTHON_DIR)

import korvo_plot  # noqa: E402
from support import damaged  # noqa: E402

DOF = 3
IDLE, NRT_JOINT_POSITION = 1, 6
MODE_NAMES = [f"MODE_{code}" for code in range(12)]
MODE_NAMES[IDLE], MODE_NAMES[NRT_JOINT_POSITION] = "IDLE", "NRT_JOINT_POSITION"
# The cycle at which the late command arrived, 5 ms after the one before.
LATE_ROW = 2000
EVENTS = [(0.5, 7), (2.4, 42)]
# Each joint's target is ahead of its position by this much times (joint + 1).
OFFSET = 0.01
PNG_MAGIC = b"\x89PNG\r\n\x1a\n"


def recording(n=3000, dof=DOF, serial="Olvar-L-plot0001", late_row=LATE_ROW):
    """The arrays of an n-cycle recording, with the late command at cycle `late_row`."""
    t = np.arange(n) / 1000.0
    phase = t[:, None] + np.arange(dof)
    q = np.sin(phase).astype(np.float32)
    mode = np.full(n, IDLE, np.uint16)
    mode[n // 3 :] = NRT_JOINT_POSITION
    command_rows = [r for r in range(n // 3, n) if not late_row - 4 <= r < late_row]
    commands = np.zeros(n, np.uint16)
    commands[command_rows] = 1
    return {
        "serial": np.array(serial),
        "model": np.array("Olvar-L"),
        "joint_names": np.array([f"joint_{j + 1}" for j in range(dof)]),
        "mode_names": np.array(MODE_NAMES),
        "time": t,
        "mode": mode,
        "system_state": np.full(n, 12, np.uint16),
        "safety_state": np.full(n, 12, np.int16),
        "q": q,
        "dq": np.cos(phase).astype(np.float32),
        "tau": (10 * np.cos(phase)).astype(np.float32),
        "q_d": (q + OFFSET * (np.arange(dof) + 1)).astype(np.float32),
        "dq_d": np.cos(phase).astype(np.float32),
        "tau_d": np.zeros((n, dof), np.float32),
        "tcp_wrench": np.zeros((n, 1, 6), np.float32),
        "commands": commands,
        "late_commands": (np.arange(n) >= late_row).astype(np.uint64),
        "command_time": t[command_rows] + 0.0002,
        "event_time": np.array([at for at, _ in EVENTS]),
        "event_id": np.array([event for _, event in EVENTS], np.int32),
        "event_level": np.array([1, 2], np.uint16),
        "event_description": np.array(["joint limit near", "command late"]),
    }


def save(path, arrays, writer=np.savez):
    writer(path, **arrays)
    return str(path)


@pytest.fixture
def recorded(tmp_path):
    """A 3 s recording on disk and its arrays."""
    arrays = recording()
    return save(tmp_path / "run.npz", arrays), arrays


def assert_png(path):
    with open(path, "rb") as f:
        assert f.read(8) == PNG_MAGIC
    pixels = matplotlib.image.imread(path)
    height, width = pixels.shape[:2]
    assert 800 <= width <= 2000 and 800 <= height <= 2000, pixels.shape
    assert pixels[..., :3].var() > 0.005  # axes, lines and text, not one flat colour


def by_label(ax, text):
    return next(line for line in ax.lines if line.get_label() == text)


def event_lines(ax):
    return sorted(segment[0][0] for c in ax.collections for segment in c.get_segments())


def test_draws_a_png_of_the_recording(recorded, tmp_path):
    path, _ = recorded
    png = tmp_path / "run.png"
    assert korvo_plot.main([path, "-o", str(png)]) == 0
    assert_png(png)


def test_panels_show_positions_targets_torques_errors_commands_events_and_modes(recorded):
    path, arrays = recorded
    fig = korvo_plot.plot(path)
    ax_q, ax_tau, ax_err, ax_cmd = fig.axes
    t, q, q_d = arrays["time"], arrays["q"], arrays["q_d"]
    assert fig.get_suptitle() == "Olvar-L-plot0001 (Olvar-L), 2.999 s"

    # Solid positions, then dashed targets, one colour per joint.
    assert len(ax_q.lines) == 2 * DOF
    for j in range(DOF):
        solid, dashed = ax_q.lines[j], ax_q.lines[DOF + j]
        assert (solid.get_linestyle(), dashed.get_linestyle()) == ("-", "--")
        assert solid.get_color() == dashed.get_color() == ax_tau.lines[j].get_color()
        np.testing.assert_array_equal(solid.get_xdata(), t)
        np.testing.assert_array_equal(solid.get_ydata(), q[:, j])
        np.testing.assert_array_equal(dashed.get_ydata(), q_d[:, j])
        np.testing.assert_array_equal(ax_tau.lines[j].get_ydata(), arrays["tau"][:, j])
        np.testing.assert_allclose(ax_err.lines[j].get_ydata(), OFFSET * (j + 1), atol=1e-6)
    legend = [text.get_text() for text in fig.legends[0].get_texts()]
    assert legend[:DOF] == [f"{j}: joint_{j + 1}" for j in range(DOF)]

    # Gaps of 1 ms and the one 5 ms gap, the 3 ms limit, and the late command at its cycle.
    gaps = by_label(ax_cmd, "gap to the command before").get_ydata()
    np.testing.assert_allclose(sorted(set(np.round(gaps, 6))), [1.0, 5.0])
    assert list(by_label(ax_cmd, "3 ms limit").get_ydata()) == [3.0, 3.0]
    assert list(by_label(ax_cmd, "late command").get_xdata()) == [t[LATE_ROW]]
    assert "late commands: 1" in ax_cmd.get_title(loc="left")

    # Every panel marks both events; the top one names them and the modes.
    for ax in fig.axes:
        assert event_lines(ax) == [at for at, _ in EVENTS]
    names = {text.get_text().strip() for text in ax_q.texts}
    assert {"7", "42", "IDLE", "NRT_JOINT_POSITION"} <= names
    assert ax_cmd.get_xlim() == (0.0, t[-1])


@pytest.mark.parametrize("writer", [np.savez, np.savez_compressed], ids=["stored", "compressed"])
def test_joints_and_window_select_what_is_drawn(tmp_path, writer):
    arrays = recording()
    path = save(tmp_path / "run.npz", arrays, writer)
    fig = korvo_plot.plot(path, joints=[2, 0], t_from=1.9, t_to=2.8)
    ax_q, _, ax_err, ax_cmd = fig.axes
    window = slice(1900, 2801)
    assert len(ax_q.lines) == 4
    for i, joint in enumerate([2, 0]):
        np.testing.assert_array_equal(ax_q.lines[i].get_xdata(), arrays["time"][window])
        np.testing.assert_array_equal(ax_q.lines[i].get_ydata(), arrays["q"][window, joint])
        np.testing.assert_allclose(ax_err.lines[i].get_ydata(), OFFSET * (joint + 1), atol=1e-6)
    assert ax_cmd.get_xlim() == (1.9, 2.8)
    assert fig.get_suptitle().endswith(", showing 1.900 to 2.800 s")
    assert list(by_label(ax_cmd, "late command").get_xdata()) == [arrays["time"][LATE_ROW]]
    assert event_lines(ax_q) == [2.4]
    legend = [text.get_text() for text in fig.legends[0].get_texts()]
    assert legend[:2] == ["2: joint_3", "0: joint_1"]


LAYOUTS = {
    "fortran order": lambda a: np.asfortranarray(a) if a.ndim > 1 else a,
    "big-endian": lambda a: a.astype(a.dtype.newbyteorder(">")),
}


@pytest.mark.parametrize("restore", LAYOUTS.values(), ids=LAYOUTS.keys())
def test_arrays_in_other_layouts_draw_the_same(tmp_path, restore):
    arrays = recording()
    native = korvo_plot.plot(save(tmp_path / "native.npz", arrays), t_from=1.0, t_to=2.5)
    other = korvo_plot.plot(
        save(tmp_path / "other.npz", {key: restore(value) for key, value in arrays.items()}),
        t_from=1.0,
        t_to=2.5,
    )
    assert other.get_suptitle() == native.get_suptitle()
    for ax_n, ax_o in zip(native.axes, other.axes, strict=True):
        assert [t.get_text() for t in ax_o.texts] == [t.get_text() for t in ax_n.texts]
        for line_n, line_o in zip(ax_n.lines, ax_o.lines, strict=True):
            np.testing.assert_array_equal(line_o.get_xdata(), line_n.get_xdata())
            np.testing.assert_array_equal(line_o.get_ydata(), line_n.get_ydata())


def test_long_recordings_are_drawn_as_an_envelope_keeping_every_peak(tmp_path):
    arrays = recording(n=250_000, dof=2, late_row=200_000)
    arrays["q"][123_457, 1] = 7.5
    arrays["tau"][200_001, 0] = -42.0
    fig = korvo_plot.plot(save(tmp_path / "long.npz", arrays))
    ax_q, ax_tau, _, ax_cmd = fig.axes
    for ax in fig.axes:
        assert all(len(line.get_xdata()) <= korvo_plot.MAX_POINTS for line in ax.lines)
    assert max(ax_q.lines[1].get_ydata()) == 7.5
    assert min(ax_tau.lines[0].get_ydata()) == -42.0
    assert max(by_label(ax_cmd, "gap to the command before").get_ydata()) == pytest.approx(5.0)
    assert list(by_label(ax_cmd, "late command").get_xdata()) == [arrays["time"][200_000]]


@pytest.mark.parametrize(
    "n, max_points, columns",
    [
        (10, 20, (1,)),  # short: as it is
        (20, 20, (2,)),  # exactly at the limit: as it is
        (1001, 100, (3,)),  # runs do not divide the length
        (100_000, 20_000, (2,)),
        (5, 2, ()),  # one run, one-dimensional values
        (99_999, 1000, ()),
    ],
)
def test_envelope_keeps_minimum_and_maximum_within_the_point_limit(n, max_points, columns):
    rng = np.random.default_rng(n)
    t = np.cumsum(rng.uniform(0.5, 1.5, n))
    y = rng.normal(size=(n, *columns))
    x, drawn = korvo_plot.envelope(t, y, max_points)
    assert len(x) == len(drawn) <= max_points
    assert drawn.shape[1:] == y.shape[1:]
    np.testing.assert_array_equal(drawn.min(axis=0), y.min(axis=0))
    np.testing.assert_array_equal(drawn.max(axis=0), y.max(axis=0))
    assert np.all(np.diff(x) >= 0) and x[0] == t[0] and np.isin(x, t).all()
    if n <= max_points:
        assert x is t and drawn is y


@pytest.mark.parametrize(
    "late_commands, expected_rows",
    [
        ([0, 0, 1, 1, 2], [2, 4]),
        ([0, 0, 0], []),
        ([3, 3, 5], [2]),  # two late commands within one cycle
        ([4, 4, 1, 2], [3]),  # a count that falls is not a late command
        ([2**64 - 2, 2**64 - 1], [1]),
        ([5], []),
        ([], []),
    ],
)
def test_late_commands_are_the_cycles_where_the_count_rises(late_commands, expected_rows):
    time = np.arange(len(late_commands)) / 1000.0
    found = korvo_plot.late_command_times(time, np.array(late_commands, np.uint64))
    np.testing.assert_array_equal(found, time[expected_rows])


@pytest.mark.parametrize(
    "text, joints",
    [("0,1,2", [0, 1, 2]), (" 2 , 0", [2, 0]), ("1,1,3", [1, 3]), ("12", [12])],
)
def test_joint_lists_are_parsed_in_order(text, joints):
    assert korvo_plot.parse_joints(text) == joints


@pytest.mark.parametrize(
    "n, window, note",
    [
        (0, [], "0 control cycles recorded: nothing to draw"),
        (1, [], "1 control cycle recorded: nothing to draw"),
        (3000, ["--from", "10", "--to", "11"], "no two control cycles between 10 and 11 s"),
    ],
)
def test_recordings_without_two_cycles_still_make_a_png(tmp_path, n, window, note):
    path = save(tmp_path / "short.npz", recording(n=n))
    png = tmp_path / "short.png"
    assert korvo_plot.main([path, "-o", str(png), *window]) == 0
    assert_png(png)
    t_from = float(window[1]) if window else None
    t_to = float(window[3]) if window else None
    fig = korvo_plot.plot(path, t_from=t_from, t_to=t_to)
    assert [text.get_text() for text in fig.axes[0].texts] == [note]


def toggled_every_10_cycles():
    mode = np.full(3000, IDLE, np.uint16)
    mode[(np.arange(3000) // 10) % 2 == 1] = NRT_JOINT_POSITION
    return mode


@pytest.mark.parametrize(
    "mode, names, shown",
    [
        (None, {NRT_JOINT_POSITION: ""}, ["IDLE", "mode 6"]),  # a code without a name
        (np.repeat(np.array([IDLE, 40], np.uint16), 1500), {}, ["IDLE", "mode 40"]),  # past them
        (toggled_every_10_cycles(), {}, ["the mode changed 299 times (not shaded)"]),
    ],
)
def test_modes_are_named_by_their_codes(tmp_path, mode, names, shown):
    arrays = recording()
    if mode is not None:
        arrays["mode"] = mode
    for code, name in names.items():
        arrays["mode_names"][code] = name
    ax_q = korvo_plot.plot(save(tmp_path / "modes.npz", arrays)).axes[0]
    texts = [text.get_text() for text in ax_q.texts]
    event_ids = {str(event) for _, event in EVENTS}
    assert [text for text in texts if text.strip() not in event_ids] == shown


def test_names_from_the_file_are_drawn_as_plain_bounded_text(tmp_path):
    arrays = recording(serial="$\\frac{1}{$ \x1b[31m" + "x" * 500)
    arrays["joint_names"] = np.array(["$x^{", "a\nb", "ok"])
    arrays["mode_names"][IDLE] = "$\\sqrt{"
    path = save(tmp_path / "names.npz", arrays)
    png = tmp_path / "names.png"
    assert korvo_plot.main([path, "-o", str(png)]) == 0
    assert_png(png)
    fig = korvo_plot.plot(path)
    title = fig.get_suptitle()
    assert title.startswith("\\$\\frac{1}{\\$ ?[31m") and len(title) < 120
    legend = [text.get_text() for text in fig.legends[0].get_texts()]
    assert legend[:3] == ["0: \\$x^{", "1: a?b", "2: ok"]


def npy_member(header_shape, payload):
    """A .npy member whose header claims `header_shape` float64 values, with `payload` after it."""
    buffer = io.BytesIO()
    header = {"descr": "<f8", "fortran_order": False, "shape": header_shape}
    np.lib.format.write_array_header_1_0(buffer, header)
    return buffer.getvalue() + payload


def raw_npy(header):
    """A .npy member with the given header text and no data."""
    text = header.encode("latin1")
    return b"\x93NUMPY\x01\x00" + len(text).to_bytes(2, "little") + text


def beyond_unicode():
    names = np.array(["joint_1", "joint_2", "joint_3"])
    codes = names.view(np.uint32).copy()
    codes[3] = 0x110000
    return codes.view(names.dtype)


def unknown_zip_version(path):
    """The recording with its first member marked as needing zip version 25.5 to extract."""
    save(path, recording())
    data = bytearray(path.read_bytes())
    entry = data.index(b"PK\x01\x02")
    data[entry + 6 : entry + 8] = (255).to_bytes(2, "little")
    path.write_bytes(bytes(data))
    return str(path)


def with_member(tmp_path, key, data):
    """The fixture's recording with the member of `key` replaced by raw bytes."""
    path = save(tmp_path / "bad.npz", {k: v for k, v in recording().items() if k != key})
    with zipfile.ZipFile(path, "a") as zf:
        zf.writestr(key + ".npy", data)
    return path


def changed(tmp_path, **arrays):
    return save(tmp_path / "bad.npz", {**recording(), **arrays})


def without(tmp_path, key):
    return save(tmp_path / "bad.npz", {k: v for k, v in recording().items() if k != key})


def text_file(path):
    path.write_text("time,q\n0.0,1.0\n")
    return str(path)


def nan_at(key, row):
    values = recording()[key].copy()
    values[row] = np.nan
    return {key: values}


REFUSALS = {
    "missing file": (lambda d: str(d / "absent.npz"), [], "cannot read"),
    "directory": (lambda d: str(d), [], "cannot read"),
    "not a zip": (
        lambda d: text_file(d / "text.npz"),
        [],
        "is not a korvo-sim recording: not an .npz file",
    ),
    "unknown zip version": (
        lambda d: unknown_zip_version(d / "bad.npz"),
        [],
        "is not a korvo-sim recording: not an .npz file",
    ),
    "missing array": (lambda d: without(d, "q_d"), [], "no array 'q_d'"),
    "columns of q": (
        lambda d: changed(d, q=np.zeros((3000, DOF + 1), np.float32)),
        [],
        "'q' has shape (3000, 4), not (3000, 3)",
    ),
    "rows of mode": (
        lambda d: changed(d, mode=np.zeros(2999, np.uint16)),
        [],
        "'mode' has shape (2999,), not (3000,)",
    ),
    "wrench of five": (
        lambda d: changed(d, tcp_wrench=np.zeros((3000, 1, 5), np.float32)),
        [],
        "'tcp_wrench' has shape (3000, 1, 5), not (3000, 1, 6)",
    ),
    "no joints": (
        lambda d: changed(d, joint_names=np.array([], "U1")),
        [],
        "'joint_names' has 0 dof, not 1 to 256",
    ),
    "time as text": (
        lambda d: changed(d, time=np.array(["0.0"] * 3000)),
        [],
        "'time' holds <U3, not floating-point numbers",
    ),
    "pickled serial": (
        lambda d: changed(d, serial=np.array({"a": 1}, dtype=object)),
        [],
        "'serial' holds object, not text",
    ),
    "time shorter than its header": (
        lambda d: with_member(d, "time", npy_member((3000,), b"\0" * 8 * 2999)),
        [],
        "the size of 'time' does not match its shape (3000,)",
    ),
    "garbled header": (
        lambda d: with_member(d, "time", b"\x93NUMPY\x01\x00\x10\x00{'descr': '<f8',"),
        [],
        "'time' is not a readable array",
    ),
    "header with odd escapes": (
        lambda d: with_member(d, "time", raw_npy("{'descr': '\\h<f8', 'shape': (3,)}\n")),
        [],
        "'time' is not a readable array",
    ),
    "header with a damaged type": (
        lambda d: with_member(
            d, "time", raw_npy("{'descr': ',', 'fortran_order': False, 'shape': (3,)}\n")
        ),
        [],
        "'time' is not a readable array",
    ),
    "names beyond Unicode": (
        lambda d: changed(d, joint_names=beyond_unicode()),
        [],
        "'joint_names' holds characters beyond Unicode",
    ),
    "NaN time": (lambda d: changed(d, **nan_at("time", 7)), [], "'time' is not finite in row 7"),
    "time backwards": (
        lambda d: changed(d, time=np.arange(3000)[::-1] / 1000.0),
        [],
        "'time' goes backwards at row 1",
    ),
    "NaN position": (
        lambda d: changed(d, **nan_at("q", 1234)),
        [],
        "'q' is not finite at 1.234 s",
    ),
    "infinite command time": (
        lambda d: changed(d, command_time=np.array([0.5, np.inf])),
        [],
        "'command_time' is not finite in row 1",
    ),
    "joint beyond the robot": (
        lambda d: save(d / "run.npz", recording()),
        ["--joints", "0,3"],
        "no joint 3: the recording has joints 0 to 2",
    ),
    "joint that is no number": (
        lambda d: save(d / "run.npz", recording()),
        ["--joints", "1,-1"],
        "--joints: '-1' is not a joint index",
    ),
    "empty joint list": (
        lambda d: save(d / "run.npz", recording()),
        ["--joints", ""],
        "--joints: '' is not a joint index",
    ),
    "window backwards": (
        lambda d: save(d / "run.npz", recording()),
        ["--from", "2", "--to", "1"],
        "--from must be before --to",
    ),
    "window to NaN": (
        lambda d: save(d / "run.npz", recording()),
        ["--to", "nan"],
        "--to must be a finite number of seconds",
    ),
}


@pytest.mark.parametrize("make, options, message", REFUSALS.values(), ids=REFUSALS.keys())
def test_refusals_are_one_line_and_exit_code_1(tmp_path, capsys, recwarn, make, options, message):
    path = make(tmp_path)
    png = tmp_path / "out.png"
    assert korvo_plot.main([path, "-o", str(png), *options]) == 1
    err = capsys.readouterr().err
    assert err.startswith("korvo-plot: ") and err.count("\n") == 1, err
    assert message in err
    assert not png.exists()
    assert not recwarn.list  # a warning would print lines of its own on stderr


def test_an_unwritable_output_is_refused(recorded, tmp_path, capsys):
    path, _ = recorded
    png = tmp_path / "no-such-folder" / "run.png"
    assert korvo_plot.main([path, "-o", str(png)]) == 1
    assert capsys.readouterr().err == f"korvo-plot: cannot write {png}: No such file or directory\n"


def run_korvo_plot(*args):
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [PYTHON_DIR, env.get("PYTHONPATH")]))
    return subprocess.run(
        [sys.executable, "-m", "korvo_plot", *args],
        env=env,
        capture_output=True,
        text=True,
        timeout=300,
    )


def test_runs_as_a_program(recorded, tmp_path):
    path, _ = recorded
    png = tmp_path / "run.png"
    done = run_korvo_plot(path, "-o", str(png), "--joints", "1", "--from", "0.5")
    assert (done.returncode, done.stderr) == (0, "")
    assert_png(png)

    missing = str(tmp_path / "absent.npz")
    failed = run_korvo_plot(missing, "-o", str(png))
    assert failed.returncode == 1
    assert failed.stderr == f"korvo-plot: cannot read {missing}: No such file or directory\n"


def test_damaged_files_are_refused_or_drawn_and_never_crash(tmp_path, capsys):
    rng = np.random.default_rng(2024)
    arrays = recording(n=200)
    outcomes = set()
    for compression in (zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED):
        for case in range(150):
            path, png = tmp_path / f"damaged{case}.npz", tmp_path / f"damaged{case}.png"
            damaged(path, arrays, rng, compression)
            code = korvo_plot.main([str(path), "-o", str(png)])
            err = capsys.readouterr().err
            if code == 0:
                assert_png(png)
            else:
                assert code == 1 and err.startswith("korvo-plot: ") and err.count("\n") == 1, err
            outcomes.add(code)
    assert outcomes == {0, 1}  # some damage left a drawable recording
