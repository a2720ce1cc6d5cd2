"""The recordings of `korvo-sim --record FILE`, read for korvo-plot and korvo-mcap.

A recording is a NumPy .npz file. Every array's header is checked against LAYOUT before anything
is read, and values are read on demand, a range of rows at a time, so that a tool never holds
more than it asked for. A file may hold arrays beyond LAYOUT and OPTIONAL (a later korvo-sim
may add some): they are not read.
"""

from __future__ import annotations

import math
import sys
import tokenize
import warnings
import zipfile
import zlib

import numpy as np

# Bounds on what a file may claim before anything is allocated for it: rows (control cycles,
# commands or events), joints and modes, and the characters of a name that is read.
MAX_ROWS = 200_000_000
MAX_NAMES = 256
MAX_ARMS = 16
MAX_NAME_CHARS = 4096
READ_CHUNK = 1 << 20

_FLOAT, _INT, _TEXT = "f", "iu", "U"
_KIND_WORDS = {_FLOAT: "floating-point numbers", _INT: "integers", _TEXT: "text"}

# The arrays of a recording: the kind of their values and their shape, by dimension names shared
# between arrays (N control cycles, K commands, E events).
LAYOUT: dict[str, tuple[str, tuple[str | int, ...]]] = {
    "serial": (_TEXT, ()),
    "model": (_TEXT, ()),
    "joint_names": (_TEXT, ("dof",)),
    "mode_names": (_TEXT, ("modes",)),
    "time": (_FLOAT, ("N",)),
    "mode": (_INT, ("N",)),
    "system_state": (_INT, ("N",)),
    "safety_state": (_INT, ("N",)),
    "q": (_FLOAT, ("N", "dof")),
    "dq": (_FLOAT, ("N", "dof")),
    "tau": (_FLOAT, ("N", "dof")),
    "q_d": (_FLOAT, ("N", "dof")),
    "dq_d": (_FLOAT, ("N", "dof")),
    "tau_d": (_FLOAT, ("N", "dof")),
    "tcp_wrench": (_FLOAT, ("N", "arms", 6)),
    "commands": (_INT, ("N",)),
    "late_commands": (_INT, ("N",)),
    "command_time": (_FLOAT, ("K",)),
    "event_time": (_FLOAT, ("E",)),
    "event_id": (_INT, ("E",)),
    "event_level": (_INT, ("E",)),
    "event_description": (_TEXT, ("E",)),
}
# Arrays that recordings of older korvo-sims lack: checked like LAYOUT's when a file has them.
OPTIONAL: dict[str, tuple[str, tuple[str | int, ...]]] = {
    "events_dropped": (_INT, ()),
    "command_times_dropped": (_INT, ()),
}
# Allowed sizes of each dimension.
_DIMENSION_RANGES = {
    "N": (0, MAX_ROWS),
    "K": (0, MAX_ROWS),
    "E": (0, MAX_ROWS),
    "dof": (1, MAX_NAMES),
    "modes": (1, MAX_NAMES),
    "arms": (0, MAX_ARMS),
}
# What reading a damaged zip member or .npy header raises.
# (numpy's header parser lets a tokenizer error through on a cut-off header, and a syntax error
# on a damaged type such as ',').
_UNREADABLE = (
    zipfile.BadZipFile,
    zlib.error,
    EOFError,
    ValueError,
    NotImplementedError,
    RuntimeError,
    OSError,
    tokenize.TokenError,
    SyntaxError,
)


class RecordingError(Exception):
    """Why a tool cannot do what it was asked with a recording: the text after the tool's name
    and ": " on its line of stderr."""


class Recording:
    """The arrays of one recording file. The constructor checks every array's header against
    LAYOUT and OPTIONAL (kind, shape, and that the stored bytes match the shape); `rows`, `text`
    and `number` read values on demand."""

    def __init__(self, path: str):
        self.path = path
        try:
            self._zip = zipfile.ZipFile(path)
        except OSError as error:
            raise RecordingError(f"cannot read {path}: {error.strerror or error}") from None
        except _UNREADABLE:
            raise self._refused("not an .npz file") from None
        self._headers: dict[str, tuple[np.dtype, tuple[int, ...], bool, int]] = {}
        self.dims: dict[str, int] = {}
        try:
            for key, (kinds, dims) in LAYOUT.items():
                self._check(key, kinds, dims)
            members = set(self._zip.namelist())
            for key, (kinds, dims) in OPTIONAL.items():
                if key + ".npy" in members:
                    self._check(key, kinds, dims)
        except RecordingError:
            self._zip.close()
            raise

    def close(self) -> None:
        self._zip.close()

    def __enter__(self) -> "Recording":
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.close()

    def has(self, key: str) -> bool:
        """Whether the file holds `key` of LAYOUT or OPTIONAL, checked."""
        return key in self._headers

    def _refused(self, why: str) -> RecordingError:
        return RecordingError(f"{self.path} is not a korvo-sim recording: {why}")

    def _check(self, key: str, kinds: str, dims: tuple[str | int, ...]) -> None:
        try:
            info = self._zip.getinfo(key + ".npy")
        except KeyError:
            raise self._refused(f"no array '{key}'") from None
        try:
            # The header is a Python literal: its parser warns about odd escapes in a bad one.
            with self._zip.open(info) as member, warnings.catch_warnings():
                warnings.simplefilter("ignore")
                version = np.lib.format.read_magic(member)
                if version == (1, 0):
                    shape, fortran, dtype = np.lib.format.read_array_header_1_0(member)
                elif version == (2, 0):
                    shape, fortran, dtype = np.lib.format.read_array_header_2_0(member)
                else:
                    raise ValueError(f"unsupported .npy version {version}")
                offset = member.tell()
        except _UNREADABLE:
            raise self._refused(f"'{key}' is not a readable array") from None
        if dtype.kind not in kinds or dtype.hasobject:
            raise self._refused(f"'{key}' holds {dtype}, not {_KIND_WORDS[kinds]}")
        if len(shape) != len(dims):
            raise self._refused(f"'{key}' has shape {shape}, not {self._expected(dims)}")
        for size, dim in zip(shape, dims):
            if isinstance(dim, int):
                if size != dim:
                    raise self._refused(f"'{key}' has shape {shape}, not {self._expected(dims)}")
            elif dim in self.dims:
                if size != self.dims[dim]:
                    raise self._refused(f"'{key}' has shape {shape}, not {self._expected(dims)}")
            else:
                low, high = _DIMENSION_RANGES[dim]
                if not low <= size <= high:
                    raise self._refused(f"'{key}' has {size} {dim}, not {low} to {high}")
                self.dims[dim] = size
        if offset + math.prod(shape) * dtype.itemsize != info.file_size:
            raise self._refused(f"the size of '{key}' does not match its shape {shape}")
        self._headers[key] = (dtype, shape, fortran, offset)

    def _expected(self, dims: tuple[str | int, ...]) -> str:
        sizes = [str(self.dims.get(dim, dim)) if isinstance(dim, str) else str(dim) for dim in dims]
        return "(" + ", ".join(sizes) + ("," if len(sizes) == 1 else "") + ")"

    def _read(self, key: str, first: int, count: int) -> np.ndarray:
        """`count` values of `key` from value `first` on, in the stored order."""
        dtype, _, _, offset = self._headers[key]
        values = np.empty(count, dtype)
        raw = values.view(np.uint8)
        try:
            with self._zip.open(key + ".npy") as member:
                member.seek(offset + first * dtype.itemsize)
                done = 0
                while done < raw.size:
                    chunk = member.read(min(READ_CHUNK, raw.size - done))
                    if not chunk:
                        raise EOFError
                    raw[done : done + len(chunk)] = np.frombuffer(chunk, np.uint8)
                    done += len(chunk)
        except _UNREADABLE:
            raise self._refused(f"'{key}' is not a readable array") from None
        return values

    def rows(self, key: str, start: int = 0, stop: int | None = None) -> np.ndarray:
        """Rows [start, stop) of `key`; only those are read, unless the array is stored in
        Fortran order."""
        _, shape, fortran, _ = self._headers[key]
        stop = shape[0] if stop is None else stop
        row_size = math.prod(shape[1:])
        if fortran and len(shape) > 1:
            return self._read(key, 0, math.prod(shape)).reshape(shape, order="F")[start:stop]
        return self._read(key, start * row_size, (stop - start) * row_size).reshape(
            (stop - start, *shape[1:])
        )

    def text(self, key: str, start: int = 0, stop: int | None = None) -> list[str]:
        """The strings of a text array (one for a 0-d one), bounded in length: all of them, or
        those of rows [start, stop)."""
        dtype, shape, _, _ = self._headers[key]
        if dtype.itemsize // 4 > MAX_NAME_CHARS:
            raise self._refused(f"the names in '{key}' are longer than {MAX_NAME_CHARS} characters")
        if shape:
            stop = shape[0] if stop is None else stop
            values = self._read(key, start, stop - start)
        else:
            values = self._read(key, 0, 1)
        values = values.astype(values.dtype.newbyteorder("="), copy=False)
        codes = values.view(np.uint32)
        if values.size and codes.max() > sys.maxunicode:
            raise self._refused(f"'{key}' holds characters beyond Unicode")
        # Halves of UTF-16 pairs are no characters: no UTF-8 text can hold them.
        if ((codes >= 0xD800) & (codes <= 0xDFFF)).any():
            raise self._refused(f"'{key}' holds UTF-16 surrogates, which are not characters")
        return [str(value) for value in values]

    def number(self, key: str) -> int:
        """The value of a 0-d integer array."""
        return int(self._read(key, 0, 1)[0])

    def cycle_times(self) -> np.ndarray:
        """The whole 'time' column, refused when a value is not finite or goes backwards."""
        time = finite(self.rows("time"), "time", self.path)
        backwards = np.flatnonzero(time[1:] < time[:-1])
        if len(backwards):
            raise RecordingError(f"{self.path}: 'time' goes backwards at row {backwards[0] + 1}")
        return time


def finite(values: np.ndarray, key: str, path: str, time: np.ndarray | None = None) -> np.ndarray:
    """`values`, refused when one is NaN or infinite: the error names the first such row, by its
    time when `time` is given."""
    bad = ~np.isfinite(values)
    if bad.any():
        row = int(np.flatnonzero(bad.reshape(len(values), -1).any(axis=1))[0])
        where = f"at {time[row]:.3f} s" if time is not None else f"in row {row}"
        raise RecordingError(f"{path}: '{key}' is not finite {where}")
    return values
