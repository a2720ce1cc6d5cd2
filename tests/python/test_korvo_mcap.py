"""korvo-mcap: the MCAP file it makes of a korvo-sim recording, read back with the mcap package's
reader: every channel's messages against the recording's arrays, their log times and order, the
schemas (valid JSON Schema, readable by log viewers, and every message valid against its own),
NaN written as null, and the files it refuses with one line on stderr and exit code 1.

The recording is made once per module: a ready Olvar-L in the module's simulator, streamed
real-time joint positions with one 20 ms pause (a late command), and events of every level.
Variants of it are saved with np.savez."""

import json
import os
import subprocess
import sys
import time
import zipfile
from dataclasses import dataclass

import jsonschema
import numpy as np
import pytest
from mcap.reader import make_reader
from mcap.records import Message
from mcap.stream_reader import StreamReader

import korvovyr as kv
from support import connected_robot, damaged

PYTHON_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", "python"))
sys.path.insert(0, PYTHON_DIR)

import korvo_mcap  # noqa: E402
from korvo_recording import LAYOUT  # noqa: E402

ARM = kv.JointGroup.ARM_1
TOPICS = {
    "/joint_states": "korvo.JointStates",
    "/commands": "korvo.Commands",
    "/tcp_wrench": "korvo.TcpWrench",
    "/events": "foxglove.Log",
}
# (level, id, description) of the events emitted while recording, beside those of the robot's
# own (its mode switches).
EVENTS = [
    (0, 100, "level unknown"),
    (1, 101, 'quoted "text" with a back\\slash'),
    (2, 102, "two\nlines\tand a tab"),
    (3, 103, "Gelenk überlastet — 关节 🤖"),
    (4, 104, ""),
    (9, 105, "a level the robot does not name"),
]
# The foxglove.Log level each event level is shown at; any other at 0 (UNKNOWN).
LOG_LEVELS = {0: 0, 1: 2, 2: 3, 3: 4, 4: 5}
CYCLE_TOPICS = ("/joint_states", "/commands", "/tcp_wrench")


@pytest.fixture(scope="module")
def recorded(simulator, zenoh_config, tmp_path_factory):
    """The recording's path and its arrays."""
    path = tmp_path_factory.mktemp("recorded") / "run.npz"
    with connected_robot(simulator, "Olvar-L") as (robot, sim):
        sim.record(str(path))
        robot.SwitchMode(kv.Mode.RT_JOINT_POSITION)
        q0 = list(robot.states()[ARM].q)
        n = len(q0)
        for i in range(300):
            q = [q0[0] + 0.0001 * i] + q0[1:]
            robot.StreamJointPosition({ARM: kv.RtJointPositionCmd(q, [0.0] * n, [0.0] * n)})
            if i % 50 == 0:
                sim.emit_event(*EVENTS[i // 50])
            time.sleep(0.02 if i == 150 else 0.001)
        robot.SwitchMode(kv.Mode.IDLE)
        assert sim.stop_recording() > 0
    with np.load(path) as d:
        arrays = {key: d[key] for key in d}
    # What the tests below rely on the robot to have done.
    assert len(arrays["command_time"]) > 0 and arrays["late_commands"][-1] >= 1
    ours = [int(i) for i in arrays["event_id"] if 100 <= i <= 105]
    assert ours == [event for _, event, _ in EVENTS] and len(arrays["event_id"]) > len(EVENTS)
    assert len(set(arrays["mode"])) > 1
    return str(path), arrays


@dataclass
class Exported:
    """An MCAP file as read back."""

    header_library: str
    schemas: dict  # topic: (schema name, encoding, text)
    encodings: dict  # topic: message encoding
    counts: dict  # topic: the summary's message count
    messages: list  # (topic, log time, publish time, sequence, decoded JSON), in the file's order
    metadata: dict

    def of(self, topic):
        return [m for m in self.messages if m[0] == topic]

    def bodies(self, topic):
        return [m[4] for m in self.of(topic)]


def read_mcap(path):
    """The file as the indexed reader finds it, checked against a reading from start to end
    (as a viewer streaming it does), both with every CRC checked."""
    with open(path, "rb") as f:
        reader = make_reader(f, validate_crcs=True)
        summary = reader.get_summary()
        channels = summary.channels.values()
        exported = Exported(
            header_library=reader.get_header().library,
            schemas={
                c.topic: (
                    summary.schemas[c.schema_id].name,
                    summary.schemas[c.schema_id].encoding,
                    summary.schemas[c.schema_id].data.decode(),
                )
                for c in channels
            },
            encodings={c.topic: c.message_encoding for c in channels},
            counts={
                c.topic: summary.statistics.channel_message_counts.get(c.id, 0) for c in channels
            },
            messages=[
                (channel.topic, m.log_time, m.publish_time, m.sequence, json.loads(m.data))
                for _, channel, m in reader.iter_messages(log_time_order=False)
            ],
            metadata={m.name: m.metadata for m in reader.iter_metadata()},
        )
        topics = {c.id: c.topic for c in channels}
    streamed = [
        (topics[r.channel_id], r.log_time, r.publish_time, r.sequence, json.loads(r.data))
        for r in StreamReader(str(path), validate_crcs=True).records
        if isinstance(r, Message)
    ]
    assert streamed == exported.messages
    return exported


def export(tmp_path, arrays, name="variant"):
    """`arrays` saved as a recording, converted and read back."""
    path, output = tmp_path / f"{name}.npz", tmp_path / f"{name}.mcap"
    np.savez(path, **arrays)
    korvo_mcap.export(str(path), str(output))
    return read_mcap(output)


@pytest.fixture(scope="module")
def exported(recorded, tmp_path_factory):
    path, _ = recorded
    output = tmp_path_factory.mktemp("exported") / "run.mcap"
    counts = korvo_mcap.export(path, str(output))
    return counts, read_mcap(output)


# The recording's floats may be null where it holds NaN, as the schemas say in words.
_NUMBER_OR_NULL = jsonschema.Draft202012Validator.TYPE_CHECKER.redefine(
    "number",
    lambda checker, value: value is None
    or jsonschema.Draft202012Validator.TYPE_CHECKER.is_type(value, "number"),
)
_Validator = jsonschema.validators.extend(
    jsonschema.Draft202012Validator, type_checker=_NUMBER_OR_NULL
)


def assert_valid(exported):
    """Every schema is JSON Schema, and every message valid against its channel's."""
    for topic, (_, _, text) in exported.schemas.items():
        schema = json.loads(text)
        jsonschema.Draft202012Validator.check_schema(schema)
        validator = _Validator(schema)
        for body in exported.bodies(topic):
            validator.validate(body)


def floats(rows, dtype):
    """Lists of JSON numbers (None for null) as an array of `dtype`, None as NaN."""
    return np.array(rows, dtype=object).astype(float).astype(dtype)


def expected_log_times(seconds):
    return [int(ns) for ns in np.rint(np.maximum(seconds, 0) * 1e9)]


def test_every_channel_holds_the_recording(recorded, exported):
    _, arrays = recorded
    counts, mcap = exported
    n, e = len(arrays["time"]), len(arrays["event_id"])
    time_ns = expected_log_times(arrays["time"])

    assert counts == mcap.counts == {
        "/joint_states": n,
        "/commands": n,
        "/tcp_wrench": n,
        "/events": e,
    }
    assert {topic: name for topic, (name, _, _) in mcap.schemas.items()} == TOPICS
    assert {encoding for _, encoding, _ in mcap.schemas.values()} == {"jsonschema"}
    assert set(mcap.encodings.values()) == {"json"}
    assert mcap.header_library == "korvo-mcap"
    assert_valid(mcap)

    names = list(arrays["joint_names"])
    mode_names = list(arrays["mode_names"])
    for topic in CYCLE_TOPICS:
        messages = mcap.of(topic)
        assert [m[1] for m in messages] == [m[2] for m in messages] == time_ns, topic
        assert [m[3] for m in messages] == list(range(n))
        assert [body["time"] for _, _, _, _, body in messages] == list(arrays["time"])

    states = mcap.bodies("/joint_states")
    assert [s["mode"] for s in states] == list(arrays["mode"])
    assert [s["mode_name"] for s in states] == [mode_names[m] for m in arrays["mode"]]
    assert [s["system_state"] for s in states] == list(arrays["system_state"])
    assert [s["safety_state"] for s in states] == list(arrays["safety_state"])
    assert all(s["joint_names"] == names for s in states)
    for key in ("q", "dq", "tau"):
        np.testing.assert_array_equal(floats([s[key] for s in states], np.float32), arrays[key])

    commands = mcap.bodies("/commands")
    for key in ("q_d", "dq_d", "tau_d"):
        np.testing.assert_array_equal(floats([c[key] for c in commands], np.float32), arrays[key])
    assert [c["commands"] for c in commands] == list(arrays["commands"])
    assert [c["late_commands"] for c in commands] == list(arrays["late_commands"])
    arrivals = [t for c in commands for t in c["command_time"]]
    assert sorted(arrivals) == sorted(arrays["command_time"])
    # Each arrival in the cycle that followed it.
    t = arrays["time"]
    for row, c in enumerate(commands):
        for at in c["command_time"]:
            assert row == 0 or t[row - 1] < at, (row, at)
            assert row == n - 1 or at <= t[row], (row, at)

    wrenches = mcap.bodies("/tcp_wrench")
    stored = [
        [[*arm["force"].values(), *arm["torque"].values()] for arm in w["arms"]] for w in wrenches
    ]
    assert all(list(arm["force"]) == list(arm["torque"]) == ["x", "y", "z"]
               for w in wrenches for arm in w["arms"])
    np.testing.assert_array_equal(floats(stored, np.float32), arrays["tcp_wrench"])

    events = mcap.of("/events")
    event_ns = expected_log_times(arrays["event_time"])
    assert [m[1] for m in events] == [m[2] for m in events] == event_ns
    assert [m[3] for m in events] == list(range(e))
    for body, ns, at, event_id, level, description in zip(
        [m[4] for m in events],
        event_ns,
        arrays["event_time"],
        arrays["event_id"],
        arrays["event_level"],
        arrays["event_description"],
        strict=True,
    ):
        assert body == {
            "timestamp": {"sec": ns // 10**9, "nsec": ns % 10**9},
            "level": LOG_LEVELS.get(int(level), 0),
            "message": description,
            "name": f"event {event_id}",
            "file": "",
            "line": 0,
            "time": at,
            "id": event_id,
            "event_level": level,
        }

    assert mcap.metadata == {
        "korvo-sim recording": {
            "serial": str(arrays["serial"]),
            "model": "Olvar-L",
            "joint_names": json.dumps(names, separators=(",", ":")),
            "mode_names": json.dumps(mode_names, separators=(",", ":")),
            "cycles": str(n),
            "time_base": "log times are nanoseconds since the recording started",
            # A loaded machine may deliver more commands in a cycle than the recording keeps
            # the arrival times of: the counts are the recording's own.
            "events_dropped": str(int(arrays["events_dropped"])),
            "command_times_dropped": str(int(arrays["command_times_dropped"])),
        }
    }
    # In the file, messages come in the order of their log times.
    log_times = [m[1] for m in mcap.messages]
    assert log_times == sorted(log_times)


def viewer_unreadable(schema, where="schema"):
    """Where a schema says what log viewers (Foxglove among them) cannot read: they take a
    field's type as one word, need the properties of every object, and know oneOf only as a list
    of numbered constants."""
    found = []
    if schema.get("type") != "object" or not isinstance(schema.get("properties"), dict):
        return [f"{where}: not an object with properties"]
    for name, field in schema["properties"].items():
        at = f"{where}.{name}"
        if "oneOf" in field:
            if not all(isinstance(choice.get("const"), int) for choice in field["oneOf"]):
                found.append(f"{at}: oneOf of more than numbered constants")
            continue
        kind = field.get("type")
        if kind == "object":
            found += viewer_unreadable(field, at)
        elif kind == "array":
            items = field.get("items", {})
            if items.get("type") == "object":
                found += viewer_unreadable(items, at + "[]")
            elif items.get("type") not in ("boolean", "string", "number", "integer"):
                found.append(f"{at}[]: type {items.get('type')!r}")
        elif kind not in ("boolean", "string", "number", "integer"):
            found.append(f"{at}: type {kind!r}")
    return found


@pytest.mark.parametrize(
    "schema, unreadable",
    [
        *[(schema, []) for _, schema in korvo_mcap.SCHEMAS.values()],
        # What the check catches: a nullable number as JSON Schema writes it, an object
        # without properties, an array of mixed items.
        (
            {"type": "object", "properties": {"q": {"type": ["number", "null"]}}},
            ["schema.q: type ['number', 'null']"],
        ),
        (
            {"type": "object", "properties": {"w": {"type": "object"}}},
            ["schema.w: not an object with properties"],
        ),
        (
            {"type": "object", "properties": {"a": {"type": "array", "items": {}}}},
            ["schema.a[]: type None"],
        ),
    ],
    ids=[*korvo_mcap.SCHEMAS, "type list", "bare object", "untyped items"],
)
def test_schemas_are_what_log_viewers_read(schema, unreadable):
    assert viewer_unreadable(schema) == unreadable


NULLED = {
    # column, index in the recording, value: topic, path to the value in its message
    "NaN position": ("q", (3, 2), np.nan, "/joint_states", ("q", 2)),
    "infinite torque": ("tau", (4, 6), np.inf, "/joint_states", ("tau", 6)),
    "NaN target": ("q_d", (5, 0), np.nan, "/commands", ("q_d", 0)),
    "infinite desired torque": ("tau_d", (6, 1), -np.inf, "/commands", ("tau_d", 1)),
    "NaN force": ("tcp_wrench", (7, 0, 1), np.nan, "/tcp_wrench", ("arms", 0, "force", "y")),
    "NaN torque": ("tcp_wrench", (8, 0, 5), np.nan, "/tcp_wrench", ("arms", 0, "torque", "z")),
}


@pytest.mark.parametrize(
    "column, index, value, topic, path", NULLED.values(), ids=NULLED.keys()
)
def test_nan_and_infinities_are_written_as_null(
    recorded, exported, tmp_path, column, index, value, topic, path
):
    _, arrays = recorded
    _, original = exported
    changed = {key: values.copy() for key, values in arrays.items()}
    changed[column][index] = value
    mcap = export(tmp_path, changed)
    assert_valid(mcap)
    row = index[0]
    expected = json.loads(json.dumps(original.messages))
    message = expected[[i for i, m in enumerate(original.messages)
                        if m[0] == topic and m[3] == row][0]]
    node = message[4]
    for key in path[:-1]:
        node = node[key]
    node[path[-1]] = None
    assert json.loads(json.dumps(mcap.messages)) == expected
    # The schema says so, at the number or at the array that holds it.
    parent = leaf = korvo_mcap.SCHEMAS[topic][1]
    for key in path:
        parent, leaf = leaf, leaf["items"] if isinstance(key, int) else leaf["properties"][key]
    assert "null" in leaf.get("description", "") + parent.get("description", "")


CYCLE_COLUMNS = {key for key, (_, dims) in LAYOUT.items() if dims[:1] == ("N",)}


def cut(arrays, n):
    """The recording's first `n` cycles (with all its events and command arrivals)."""
    return {key: values[:n] if key in CYCLE_COLUMNS else values for key, values in arrays.items()}


def without(arrays, *keys):
    return {key: values for key, values in arrays.items() if key not in keys}


LAYOUTS = {
    "compressed": (lambda a: a, np.savez_compressed, {}),
    "big-endian": (lambda a: {k: v.astype(v.dtype.newbyteorder(">")) for k, v in a.items()},
                   np.savez, {}),
    "fortran order": (
        lambda a: {k: np.asfortranarray(v) if v.ndim > 1 else v for k, v in a.items()},
        np.savez,
        {},
    ),
    "columns it does not know": (
        lambda a: {**a, "joint_temperature": np.zeros((len(a["time"]), 7)),
                   "pickled": np.array({"a": 1}, dtype=object)},
        np.savez,
        {},
    ),
    "without the drop counts": (
        lambda a: without(a, "events_dropped", "command_times_dropped"),
        np.savez,
        {"events_dropped": None, "command_times_dropped": None},
    ),
    "with drops counted": (
        lambda a: {**a, "events_dropped": np.uint64(3), "command_times_dropped": np.uint64(17)},
        np.savez,
        {"events_dropped": "3", "command_times_dropped": "17"},
    ),
}


@pytest.mark.parametrize("change, writer, metadata", LAYOUTS.values(), ids=LAYOUTS.keys())
def test_other_layouts_convert_to_the_same_messages(
    recorded, exported, tmp_path, change, writer, metadata
):
    _, arrays = recorded
    _, original = exported
    path, output = tmp_path / "variant.npz", tmp_path / "variant.mcap"
    writer(path, **change(arrays))
    korvo_mcap.export(str(path), str(output))
    mcap = read_mcap(output)
    assert mcap.messages == original.messages
    assert mcap.schemas == original.schemas
    expected = dict(original.metadata["korvo-sim recording"])
    for key, value in metadata.items():
        if value is None:
            del expected[key]
        else:
            expected[key] = value
    assert mcap.metadata == {"korvo-sim recording": expected}


TIMES = [0.001, 0.002, 0.003, 0.004]
PLACEMENTS = {
    # command arrival times, event times: what each cycle's message lists, and the file's order
    # of events (e) and cycles (c: its three messages) by index.
    "arrivals in their cycles": (
        [0.0005, 0.001, 0.0015, 0.0035, 0.0042],
        [],
        [[0.0005, 0.001], [0.0015], [], [0.0035, 0.0042]],
        "c0 c1 c2 c3",
    ),
    "arrivals out of order": (
        [0.0035, 0.0015, 0.0005, 0.0016],
        [],
        [[0.0005], [0.0015, 0.0016], [], [0.0035]],
        "c0 c1 c2 c3",
    ),
    "events between cycles": (
        [],
        [0.0005, 0.002, 0.0021, 0.0045],
        [[], [], [], []],
        "e0 c0 e1 c1 e2 c2 c3 e3",
    ),
    "events out of order": ([], [0.003, 0.001], [[], [], [], []], "c0 c1 e0 e1 c2 c3"),
}


@pytest.mark.parametrize(
    "arrivals, event_times, per_cycle, order", PLACEMENTS.values(), ids=PLACEMENTS.keys()
)
def test_arrivals_and_events_are_placed_by_their_times(
    recorded, tmp_path, arrivals, event_times, per_cycle, order
):
    _, arrays = recorded
    short = cut(arrays, len(TIMES))
    short["time"] = np.array(TIMES)
    short["command_time"] = np.array(arrivals, np.float64)
    e = len(event_times)
    short.update(
        event_time=np.array(event_times, np.float64),
        event_id=np.arange(e, dtype=np.int32),
        event_level=np.ones(e, np.uint16),
        event_description=np.array([f"event {i}" for i in range(e)], "<U500"),
    )
    mcap = export(tmp_path, short)
    assert [c["command_time"] for c in mcap.bodies("/commands")] == per_cycle
    assert [m[1] for m in mcap.of("/events")] == expected_log_times(np.array(event_times))
    shown = [
        f"{'e' if topic == '/events' else 'c'}{sequence}"
        for topic, _, _, sequence, _ in mcap.messages
        if topic in ("/events", "/joint_states")
    ]
    assert " ".join(shown) == order
    topics = [m[0] for m in mcap.messages if m[0] != "/events"]
    assert topics == list(CYCLE_TOPICS) * len(TIMES)


def test_times_before_the_start_are_logged_at_zero(recorded, tmp_path):
    """A cycle that began as the recording did, and an event stamped before it."""
    _, arrays = recorded
    short = cut(arrays, 3)
    short["time"] = np.array([-0.0003, 0.0007, 0.0017])
    short["event_time"] = np.linspace(-0.002, 0.0015, len(short["event_time"]))
    mcap = export(tmp_path, short)
    for topic in CYCLE_TOPICS:
        assert [m[1] for m in mcap.of(topic)] == [0, 700_000, 1_700_000]
        assert [b["time"] for b in mcap.bodies(topic)] == [-0.0003, 0.0007, 0.0017]
    events = mcap.of("/events")
    assert [m[1] for m in events] == expected_log_times(short["event_time"])
    assert events[0][1] == 0 and events[0][4]["timestamp"] == {"sec": 0, "nsec": 0}
    assert events[0][4]["time"] == -0.002
    assert_valid(mcap)


@pytest.mark.parametrize("n", [0, 1])
def test_recordings_of_no_or_one_cycle_convert(recorded, tmp_path, n):
    _, arrays = recorded
    mcap = export(tmp_path, cut(arrays, n))
    assert mcap.counts == {**dict.fromkeys(CYCLE_TOPICS, n), "/events": len(arrays["event_id"])}
    assert mcap.metadata["korvo-sim recording"]["cycles"] == str(n)
    # One cycle takes every arrival, before it or after.
    if n:
        assert mcap.bodies("/commands")[0]["command_time"] == list(arrays["command_time"])
    assert_valid(mcap)


def surrogate_description(arrays):
    descriptions = arrays["event_description"].copy()
    codes = descriptions.view(np.uint32)
    codes[0] = 0xD800
    return codes.view(descriptions.dtype)


def changed_at(arrays, key, index, value):
    values = arrays[key].copy()
    values[index] = value
    return values


def text_file(path):
    path.write_text("time,q\n0.0,1.0\n")
    return str(path)


def saved(tmp_path, arrays, **changes):
    path = tmp_path / "bad.npz"
    np.savez(path, **{**arrays, **changes})
    return str(path)


def last_row(arrays):
    return len(arrays["time"]) - 1


REFUSALS = {
    # the recording, the output (both made in a folder), the message after "korvo-mcap: "
    "missing file": (
        lambda d, a: str(d / "absent.npz"),
        lambda d: d / "out.mcap",
        lambda d, a: f"cannot read {d / 'absent.npz'}: No such file or directory",
    ),
    "not a recording": (
        lambda d, a: text_file(d / "text.npz"),
        lambda d: d / "out.mcap",
        lambda d, a: f"{d / 'text.npz'} is not a korvo-sim recording: not an .npz file",
    ),
    "missing array": (
        lambda d, a: saved(d, without(a, "event_description")),
        lambda d: d / "out.mcap",
        lambda d, a: f"{d / 'bad.npz'} is not a korvo-sim recording: no array "
        "'event_description'",
    ),
    "drop count of floats": (
        lambda d, a: saved(d, a, events_dropped=np.float64(1.5)),
        lambda d: d / "out.mcap",
        lambda d, a: f"{d / 'bad.npz'} is not a korvo-sim recording: 'events_dropped' holds "
        "float64, not integers",
    ),
    "NaN time": (
        lambda d, a: saved(d, a, time=changed_at(a, "time", 7, np.nan)),
        lambda d: d / "out.mcap",
        lambda d, a: f"{d / 'bad.npz'}: 'time' is not finite in row 7",
    ),
    "time backwards": (
        lambda d, a: saved(d, a, time=changed_at(a, "time", 1, -1.0)),
        lambda d: d / "out.mcap",
        lambda d, a: f"{d / 'bad.npz'}: 'time' goes backwards at row 1",
    ),
    "time beyond log times": (
        lambda d, a: saved(d, a, time=changed_at(a, "time", -1, 2.0e10)),
        lambda d: d / "out.mcap",
        lambda d, a: f"{d / 'bad.npz'}: 'time' is too late for a log time in row {last_row(a)}",
    ),
    "infinite arrival": (
        lambda d, a: saved(d, a, command_time=changed_at(a, "command_time", 1, np.inf)),
        lambda d: d / "out.mcap",
        lambda d, a: f"{d / 'bad.npz'}: 'command_time' is not finite in row 1",
    ),
    "NaN event time": (
        lambda d, a: saved(d, a, event_time=changed_at(a, "event_time", 2, np.nan)),
        lambda d: d / "out.mcap",
        lambda d, a: f"{d / 'bad.npz'}: 'event_time' is not finite in row 2",
    ),
    "surrogate in a description": (
        lambda d, a: saved(d, a, event_description=surrogate_description(a)),
        lambda d: d / "out.mcap",
        lambda d, a: f"{d / 'bad.npz'} is not a korvo-sim recording: 'event_description' holds "
        "UTF-16 surrogates, which are not characters",
    ),
    "output in a missing folder": (
        lambda d, a: saved(d, a),
        lambda d: d / "absent" / "out.mcap",
        lambda d, a: f"cannot write {d / 'absent' / 'out.mcap'}: No such file or directory",
    ),
    "output is a folder": (
        lambda d, a: saved(d, a),
        lambda d: d,
        lambda d, a: f"cannot write {d}: Is a directory",
    ),
    "output is the recording": (
        lambda d, a: saved(d, a),
        lambda d: d / "bad.npz",
        lambda d, a: f"{d / 'bad.npz'} is the recording itself: name another output",
    ),
}


@pytest.mark.parametrize("make, output, message", REFUSALS.values(), ids=REFUSALS.keys())
def test_refusals_are_one_line_and_exit_code_1(
    recorded, tmp_path, capsys, recwarn, make, output, message
):
    _, arrays = recorded
    folder = tmp_path / "in"
    folder.mkdir()
    path = make(folder, arrays)
    out = output(folder)
    before = sorted(os.listdir(folder)), sorted(os.listdir(tmp_path))
    kept = out.read_bytes() if out.is_file() else None
    assert korvo_mcap.main([path, "-o", str(out)]) == 1
    assert capsys.readouterr().err == f"korvo-mcap: {message(folder, arrays)}\n"
    # Nothing written: no output, no part of one, and an existing file as it was.
    assert (sorted(os.listdir(folder)), sorted(os.listdir(tmp_path))) == before
    if kept is not None:
        assert out.read_bytes() == kept
    assert not recwarn.list  # a warning would print lines of its own on stderr


def test_without_the_mcap_package_it_says_what_to_install(recorded, tmp_path, capsys, monkeypatch):
    path, _ = recorded
    monkeypatch.setattr(korvo_mcap, "Writer", None)
    assert korvo_mcap.main([path, "-o", str(tmp_path / "run.mcap")]) == 1
    assert capsys.readouterr().err == (
        "korvo-mcap: needs mcap: pip install 'korvovyr[mcap]' (or mcap)\n"
    )
    assert not os.listdir(tmp_path)


def test_an_existing_output_is_replaced_whole(recorded, exported, tmp_path):
    path, _ = recorded
    output = tmp_path / "run.mcap"
    output.write_bytes(b"an older file, longer than nothing" * 1000)
    korvo_mcap.export(path, str(output))
    assert read_mcap(output).messages == exported[1].messages
    assert os.listdir(tmp_path) == ["run.mcap"]


def run_korvo_mcap(*args):
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [PYTHON_DIR, env.get("PYTHONPATH")]))
    return subprocess.run(
        [sys.executable, "-m", "korvo_mcap", *args],
        env=env,
        capture_output=True,
        text=True,
        timeout=300,
    )


def test_runs_as_a_program(recorded, exported, tmp_path):
    path, _ = recorded
    output = tmp_path / "run.mcap"
    done = run_korvo_mcap(path, "-o", str(output))
    assert (done.returncode, done.stdout, done.stderr) == (0, "", "")
    assert read_mcap(output).messages == exported[1].messages

    missing = str(tmp_path / "absent.npz")
    failed = run_korvo_mcap(missing, "-o", str(output))
    assert failed.returncode == 1
    assert failed.stderr == f"korvo-mcap: cannot read {missing}: No such file or directory\n"


def test_damaged_files_are_refused_or_converted_and_never_crash(recorded, tmp_path, capsys):
    _, arrays = recorded
    short = cut(arrays, 200)
    rng = np.random.default_rng(2025)
    outcomes = set()
    for compression in (zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED):
        for case in range(100):
            name = f"damaged-{compression}-{case}"
            path, output = tmp_path / f"{name}.npz", tmp_path / f"{name}.mcap"
            damaged(path, short, rng, compression)
            code = korvo_mcap.main([str(path), "-o", str(output)])
            err = capsys.readouterr().err
            if code == 0:
                assert_valid(read_mcap(output))
            else:
                assert code == 1 and err.startswith("korvo-mcap: ") and err.count("\n") == 1, err
                assert not output.exists(), err
            outcomes.add(code)
    assert outcomes == {0, 1}  # some damage left a convertible recording
