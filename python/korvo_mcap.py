"""korvo-mcap: converts a `korvo-sim --record FILE` recording to an MCAP file, the format that
robotics log viewers (Foxglove among them) open.

    korvo-mcap FILE -o MCAP

Every message is JSON (message encoding "json") and every channel has a JSON Schema (schema
encoding "jsonschema"), documented in SCHEMAS:

    /joint_states  korvo.JointStates  per control cycle: mode, system and safety state, q, dq, tau
    /commands      korvo.Commands     per control cycle: q_d, dq_d, tau_d, the commands received
                                      and their arrival times
    /tcp_wrench    korvo.TcpWrench    per control cycle: each arm's TCP wrench
    /events        foxglove.Log       per robot event, as log viewers show log lines

Log times are nanoseconds since the recording started (the recording's `time` column; a time a
hair before the start, of a cycle that began as the recording did, is logged at 0). A metadata
record "korvo-sim recording" names the robot. JSON has no NaN: a float the recording holds as NaN
(or infinite) is written as null. The recording is read a block of rows at a time; only its times
are held whole (16 bytes a cycle, 8 an arrival, 24 an event).
"""

from __future__ import annotations

import argparse
import json
import os
import secrets
import sys
from typing import Any, BinaryIO

import numpy as np

from korvo_recording import Recording, RecordingError, finite

try:
    from mcap.writer import CompressionType, Writer
except ImportError:  # an extra of the wheel: export() says what to install
    Writer = None  # type: ignore[assignment,misc]

# Control cycles read and converted at a time.
BLOCK_ROWS = 8192
METADATA_NAME = "korvo-sim recording"

Schema = dict[str, Any]

_NULL_NOTE = "; null where the recording holds NaN or an infinity (JSON has no such numbers)"
_TIME = {"type": "number", "description": "seconds since the recording started"}


def _floats(what: str) -> Schema:
    # One type per field, never a list of types: log viewers read a field's type as one word, so
    # the null a float may be is said in words.
    return {"type": "array", "items": {"type": "number"}, "description": what + _NULL_NOTE}


def _integer(what: str) -> Schema:
    return {"type": "integer", "description": what}


def _vector(what: str) -> Schema:
    axis = {"type": "number", "description": "null where the recording holds NaN"}
    return {
        "type": "object",
        "description": what + _NULL_NOTE,
        "properties": {"x": axis, "y": axis, "z": axis},
        "required": ["x", "y", "z"],
    }


def _schema(title: str, description: str, properties: Schema) -> Schema:
    return {
        "$schema": "https://json-schema.org/draft/2020-12/schema",
        "title": title,
        "description": description,
        "type": "object",
        "properties": properties,
        "required": list(properties),
    }


# The levels of foxglove.Log, by the robot's event levels (UNKNOWN 0, INFO 1, WARNING 2, ERROR 3,
# CRITICAL 4); any other level is UNKNOWN.
LOG_LEVELS = {0: 0, 1: 2, 2: 3, 3: 4, 4: 5}
_LOG_LEVEL_NAMES = ["UNKNOWN", "DEBUG", "INFO", "WARNING", "ERROR", "FATAL"]

# Topic: (schema name, JSON Schema).
SCHEMAS: dict[str, tuple[str, Schema]] = {
    "/joint_states": (
        "korvo.JointStates",
        _schema(
            "korvo.JointStates",
            "What the robot measured in one control cycle (1 kHz), with its mode and states.",
            {
                "time": _TIME,
                "mode": _integer("the control mode's code"),
                "mode_name": {
                    "type": "string",
                    "description": "the control mode's name; empty for a code without one",
                },
                "system_state": _integer("the robot's operating state, as the basic stream data"),
                "safety_state": _integer("the safety controller's state, as the basic stream data"),
                "joint_names": {
                    "type": "array",
                    "items": {"type": "string"},
                    "description": "the joints, in the order of q, dq and tau",
                },
                "q": _floats("measured positions [rad, m for prismatic joints]"),
                "dq": _floats("measured velocities [rad/s, m/s]"),
                "tau": _floats("measured torques [Nm, N]"),
            },
        ),
    ),
    "/commands": (
        "korvo.Commands",
        _schema(
            "korvo.Commands",
            "What the robot was asked to reach in one control cycle, and the motion commands "
            "that arrived since the cycle before.",
            {
                "time": _TIME,
                "commands": _integer("motion commands received since the cycle before"),
                "late_commands": _integer(
                    "late commands so far (more than 3 ms after the one before)"
                ),
                "command_time": {
                    "type": "array",
                    "items": {"type": "number"},
                    "description": "when commands of this cycle arrived, in seconds since the "
                    "recording started: those after the cycle before, up to this one's time (the "
                    "first cycle also takes earlier ones, the last later ones); the recording "
                    "keeps the first 4 of a cycle",
                },
                "q_d": _floats("desired positions [rad, m], in the order of joint_names"),
                "dq_d": _floats("desired velocities [rad/s, m/s]"),
                "tau_d": _floats("desired torques [Nm, N]"),
            },
        ),
    ),
    "/tcp_wrench": (
        "korvo.TcpWrench",
        _schema(
            "korvo.TcpWrench",
            "The wrench at each arm's TCP in one control cycle, in TCP axes.",
            {
                "time": _TIME,
                "arms": {
                    "type": "array",
                    "description": "one per arm: arms[0] is arm 1",
                    "items": {
                        "type": "object",
                        "properties": {
                            "force": _vector("force [N]"),
                            "torque": _vector("torque [Nm]"),
                        },
                        "required": ["force", "torque"],
                    },
                },
            },
        ),
    ),
    "/events": (
        "foxglove.Log",
        _schema(
            "foxglove.Log",
            "A robot event as a log line (the shape of foxglove.Log, which log panels show), "
            "with the event's own fields after it.",
            {
                "timestamp": {
                    "type": "object",
                    "title": "time",
                    "description": "when the event happened, since the recording started",
                    "properties": {
                        "sec": {"type": "integer", "minimum": 0},
                        "nsec": {"type": "integer", "minimum": 0, "maximum": 999_999_999},
                    },
                    "required": ["sec", "nsec"],
                },
                "level": {
                    "title": "foxglove.LogLevel",
                    "description": "the log level of the event's level: INFO 2, WARNING 3, "
                    "ERROR 4, CRITICAL as FATAL 5, any other UNKNOWN 0",
                    "oneOf": [
                        {"title": name, "const": code}
                        for code, name in enumerate(_LOG_LEVEL_NAMES)
                    ],
                },
                "message": {"type": "string", "description": "the event's description"},
                "name": {"type": "string", "description": "'event ' and the event's id"},
                "file": {"type": "string", "description": "empty"},
                "line": {"type": "integer", "minimum": 0, "description": "0"},
                "time": _TIME,
                "id": _integer("the event's id"),
                "event_level": _integer(
                    "the event's level: UNKNOWN 0, INFO 1, WARNING 2, ERROR 3, CRITICAL 4"
                ),
            },
        ),
    ),
}


def json_numbers(values: np.ndarray) -> np.ndarray:
    """Each value as the text of a JSON number, the shortest that reads back as the same value of
    its type; "null" for NaN and infinities."""
    text = values.astype(str)
    if values.dtype.kind == "f":
        if text.dtype.itemsize < 16:
            text = text.astype("<U4")
        text[~np.isfinite(values)] = "null"
    return text


def _json(value: object) -> str:
    return json.dumps(value, ensure_ascii=False, separators=(",", ":"))


def _lists(text: np.ndarray) -> list[str]:
    """Rows of number texts (rows, k) as JSON arrays."""
    return ["[" + ",".join(row) + "]" for row in text.tolist()]


def log_times(seconds: np.ndarray, key: str, path: str) -> np.ndarray:
    """Seconds since the recording started as MCAP log times (ns), 0 for the ones before it;
    refused when one is not finite or later than a log time reaches (584 years)."""
    ns: np.ndarray = np.rint(np.maximum(finite(seconds, key, path), 0.0) * 1e9)
    beyond = np.flatnonzero(ns >= 2.0**64)
    if len(beyond):
        raise RecordingError(f"{path}: '{key}' is too late for a log time in row {beyond[0]}")
    return ns.astype(np.uint64)


def export(path: str, output: str) -> dict[str, int]:
    """Converts recording `path` to the MCAP file `output` and returns how many messages each
    topic got. Raises RecordingError when `path` is not a recording, `output` cannot be written
    or the mcap package is missing; `output` is then left as it was."""
    if Writer is None:
        raise RecordingError("needs mcap: pip install 'korvovyr[mcap]' (or mcap)")
    with Recording(path) as rec:
        if os.path.exists(output) and os.path.samefile(path, output):
            raise RecordingError(f"{output} is the recording itself: name another output")
        # Written aside and moved into place once complete: a refused recording (or the
        # recording itself given as output) never leaves a partial file at `output`.
        part = f"{output}.{secrets.token_hex(6)}.part"
        try:
            stream = open(part, "xb")
        except OSError as error:
            raise RecordingError(f"cannot write {output}: {error.strerror or error}") from None
        try:
            with stream:
                counts = _write(rec, stream)
            os.replace(part, output)
        except OSError as error:
            raise RecordingError(f"cannot write {output}: {error.strerror or error}") from None
        finally:
            if os.path.exists(part):
                os.unlink(part)
        return counts


def _write(rec: Recording, stream: BinaryIO) -> dict[str, int]:
    serial, model = rec.text("serial")[0], rec.text("model")[0]
    joint_names, mode_names = rec.text("joint_names"), rec.text("mode_names")
    n = rec.dims["N"]
    time = rec.cycle_times()
    cycle_ns = log_times(time, "time", rec.path)

    # Each arrival goes with the first cycle at or after it (the last cycle takes later ones).
    command_time = finite(rec.rows("command_time"), "command_time", rec.path)
    command_row = np.minimum(np.searchsorted(time, command_time, "left"), max(n - 1, 0))
    command_order = np.argsort(command_row, kind="stable")
    command_row = command_row[command_order]
    command_text = json_numbers(command_time)[command_order].tolist()

    event_time = rec.rows("event_time")
    event_ns = log_times(event_time, "event_time", rec.path)
    # Events go out in the file's order, each before the first cycle at or after it: in time
    # order when their times rise, as a recording's do.
    event_before = np.maximum.accumulate(np.searchsorted(time, event_time, "left"))

    writer = Writer(stream, compression=CompressionType.ZSTD)
    writer.start(library="korvo-mcap")
    metadata = {
        "serial": serial,
        "model": model,
        "joint_names": _json(joint_names),
        "mode_names": _json(mode_names),
        "cycles": str(n),
        "time_base": "log times are nanoseconds since the recording started",
    }
    for key in ("events_dropped", "command_times_dropped"):
        if rec.has(key):
            metadata[key] = str(rec.number(key))
    writer.add_metadata(METADATA_NAME, metadata)
    channels = {}
    for topic, (name, schema) in SCHEMAS.items():
        schema_id = writer.register_schema(name, "jsonschema", json.dumps(schema).encode())
        channels[topic] = writer.register_channel(topic, "json", schema_id)
    counts = dict.fromkeys(SCHEMAS, 0)

    names_json = _json(joint_names)
    mode_json = [_json(name) for name in mode_names]
    joint_id, command_id = channels["/joint_states"], channels["/commands"]
    wrench_id, event_channel = channels["/tcp_wrench"], channels["/events"]
    events = _Events(rec, event_channel, event_before, event_ns, event_time)

    for lo in range(0, n, BLOCK_ROWS):
        hi = min(lo + BLOCK_ROWS, n)
        t = json_numbers(time[lo:hi]).tolist()
        mode = rec.rows("mode", lo, hi)
        mode_text = json_numbers(mode).tolist()
        system = json_numbers(rec.rows("system_state", lo, hi)).tolist()
        safety = json_numbers(rec.rows("safety_state", lo, hi)).tolist()
        q, dq, tau, q_d, dq_d, tau_d = (
            _lists(json_numbers(rec.rows(key, lo, hi)))
            for key in ("q", "dq", "tau", "q_d", "dq_d", "tau_d")
        )
        wrench = json_numbers(rec.rows("tcp_wrench", lo, hi)).tolist()
        commands = json_numbers(rec.rows("commands", lo, hi)).tolist()
        late = json_numbers(rec.rows("late_commands", lo, hi)).tolist()
        first, last = np.searchsorted(command_row, [lo, hi], "left")
        arrivals = np.searchsorted(command_row[first:last], np.arange(lo, hi + 1), "left") + first
        for i in range(hi - lo):
            row = lo + i
            counts["/events"] += events.write(writer, row)
            ns = int(cycle_ns[row])
            code = int(mode[i])
            mode_name = mode_json[code] if 0 <= code < len(mode_json) else '""'
            writer.add_message(
                joint_id,
                ns,
                (
                    f'{{"time":{t[i]},"mode":{mode_text[i]},"mode_name":{mode_name},'
                    f'"system_state":{system[i]},"safety_state":{safety[i]},'
                    f'"joint_names":{names_json},"q":{q[i]},"dq":{dq[i]},"tau":{tau[i]}}}'
                ).encode(),
                ns,
                row,
            )
            arrived = ",".join(command_text[arrivals[i] : arrivals[i + 1]])
            writer.add_message(
                command_id,
                ns,
                (
                    f'{{"time":{t[i]},"commands":{commands[i]},"late_commands":{late[i]},'
                    f'"command_time":[{arrived}],"q_d":{q_d[i]},"dq_d":{dq_d[i]},'
                    f'"tau_d":{tau_d[i]}}}'
                ).encode(),
                ns,
                row,
            )
            arms = ",".join(
                '{"force":{"x":%s,"y":%s,"z":%s},"torque":{"x":%s,"y":%s,"z":%s}}' % tuple(arm)
                for arm in wrench[i]
            )
            writer.add_message(
                wrench_id, ns, f'{{"time":{t[i]},"arms":[{arms}]}}'.encode(), ns, row
            )
        for topic in ("/joint_states", "/commands", "/tcp_wrench"):
            counts[topic] += hi - lo
    counts["/events"] += events.write(writer, None)
    writer.finish()  # type: ignore[no-untyped-call]
    return counts


class _Events:
    """The recording's events in the file's order, their descriptions read a block at a time."""

    def __init__(
        self,
        rec: Recording,
        channel: int,
        before: np.ndarray,
        ns: np.ndarray,
        seconds: np.ndarray,
    ):
        self._rec, self._channel, self._before, self._ns = rec, channel, before, ns
        self._seconds = json_numbers(seconds).tolist()
        self._ids, self._levels = rec.rows("event_id"), rec.rows("event_level")
        self._next = 0
        self._block_start, self._block = 0, list[str]()

    def write(self, writer: Writer, row: int | None) -> int:
        """Writes the events that go before cycle `row` (None: all the rest); returns how many."""
        first = self._next
        while self._next < len(self._ns) and (row is None or self._before[self._next] <= row):
            self._write_next(writer)
        return self._next - first

    def _write_next(self, writer: Writer) -> None:
        index = self._next
        if index >= self._block_start + len(self._block):
            stop = min(index + BLOCK_ROWS, len(self._ns))
            self._block_start = index
            self._block = self._rec.text("event_description", index, stop)
        ns = int(self._ns[index])
        event_id, level = int(self._ids[index]), int(self._levels[index])
        message = {
            "timestamp": {"sec": ns // 1_000_000_000, "nsec": ns % 1_000_000_000},
            "level": LOG_LEVELS.get(level, 0),
            "message": self._block[index - self._block_start],
            "name": f"event {event_id}",
            "file": "",
            "line": 0,
        }
        text = _json(message)[:-1]
        text += f',"time":{self._seconds[index]},"id":{event_id},"event_level":{level}}}'
        writer.add_message(self._channel, ns, text.encode(), ns, index)
        self._next += 1


def _parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog="korvo-mcap",
        description="Converts a korvo-sim recording (.npz) to an MCAP file that robotics log "
        "viewers open.",
    )
    parser.add_argument("file", help="the recording, from korvo-sim --record FILE")
    parser.add_argument("-o", "--output", required=True, help="the MCAP file to write")
    return parser


def main(argv: list[str] | None = None) -> int:
    args = _parser().parse_args(argv)
    try:
        export(args.file, args.output)
    except RecordingError as error:
        print(f"korvo-mcap: {error}", file=sys.stderr)
        return 1
    except MemoryError:
        print(f"korvo-mcap: {args.file} is too large to convert", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
