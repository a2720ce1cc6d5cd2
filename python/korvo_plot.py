"""korvo-plot: draws what a simulated robot did, from a `korvo-sim --record FILE` recording, into
one PNG: joint positions and targets, torques, tracking error and the timing of the commands,
with the robot's events and mode changes on every panel.

    korvo-plot FILE -o PNG [--joints 0,1,2] [--from S] [--to S]

The recording is a NumPy .npz file, read with korvo_recording: its array headers are checked
before anything is read, and only the rows of the shown window of the arrays that are drawn are
read; every line is reduced to a min/max envelope of at most MAX_POINTS points, so that an hour at
1 kHz draws in seconds.
"""

from __future__ import annotations

import argparse
import math
import sys
from collections.abc import Sequence

import numpy as np

from korvo_recording import Recording, RecordingError, finite

try:
    from matplotlib import colormaps
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    from matplotlib.figure import Figure
    from matplotlib.lines import Line2D
    from matplotlib.ticker import FuncFormatter, NullFormatter
except ImportError:  # an extra of the wheel: main() says what to install
    colormaps = None  # type: ignore[assignment]

# A command more than this after the one before is late.
LATE_GAP_MS = 3.0
# Points drawn per line at most.
MAX_POINTS = 20_000
# Event ids written next to their lines, and mode segments shaded, at most.
LABELLED_EVENTS = 5
SHADED_MODE_SEGMENTS = 100


def label(text: str, limit: int = 48) -> str:
    """Text from a recording, made safe to draw: printable, bounded, and never mathtext."""
    shown = "".join(c if c.isprintable() else "?" for c in text[:limit])
    if len(text) > limit:
        shown += "…"
    return shown.replace("$", r"\$")


def parse_joints(text: str) -> list[int]:
    """The joint indices of `--joints 0,1,2`, in the given order, without repeats."""
    joints: list[int] = []
    for item in text.split(","):
        item = item.strip()
        if not (item.isascii() and item.isdigit()):
            raise RecordingError(f"--joints: '{label(item)}' is not a joint index")
        if int(item) not in joints:
            joints.append(int(item))
    return joints


def envelope(t: np.ndarray, y: np.ndarray, max_points: int) -> tuple[np.ndarray, np.ndarray]:
    """Rows of `y` (n, k) against times `t` (n,) reduced to at most `max_points` rows: each run of
    rows becomes its minimum and its maximum at the run's first time, so that no peak is lost.
    Short series come back as they are."""
    n = len(t)
    if n <= max_points:
        return t, y
    step = -(-n // (max_points // 2))
    whole = n // step * step
    runs = y[:whole].reshape(whole // step, step, *y.shape[1:])
    low, high = runs.min(axis=1), runs.max(axis=1)
    if whole < n:
        low = np.concatenate([low, y[whole:].min(axis=0, keepdims=True)])
        high = np.concatenate([high, y[whole:].max(axis=0, keepdims=True)])
    both = np.empty((2 * len(low), *y.shape[1:]), y.dtype)
    both[0::2], both[1::2] = low, high
    return np.repeat(t[::step], 2), both


def late_command_times(time: np.ndarray, late_commands: np.ndarray) -> np.ndarray:
    """The times of the cycles at which the count of late commands went up."""
    return time[np.flatnonzero(late_commands[1:] > late_commands[:-1]) + 1]


def command_gaps(command_time: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
    """Each command's time and the gap in ms since the command before it."""
    return command_time[1:], np.diff(command_time) * 1e3


def _colours(count: int) -> list:
    cmap = colormaps["tab10" if count <= 10 else "tab20"]
    return [cmap(i % cmap.N) for i in range(count)]


def plot(
    path: str,
    joints: Sequence[int] | None = None,
    t_from: float | None = None,
    t_to: float | None = None,
) -> Figure:
    """The figure of recording `path`: the given joints (all by default) between the given times
    in seconds since the recording started (its whole length by default)."""
    with Recording(path) as rec:
        return _draw(rec, joints, t_from, t_to)


def _draw(
    rec: Recording, joints: Sequence[int] | None, t_from: float | None, t_to: float | None
) -> Figure:
    serial, model = rec.text("serial")[0], rec.text("model")[0]
    joint_names, mode_names = rec.text("joint_names"), rec.text("mode_names")
    dof, n = rec.dims["dof"], rec.dims["N"]
    joints = list(range(dof)) if joints is None else list(joints)
    for joint in joints:
        if not 0 <= joint < dof:
            raise RecordingError(f"no joint {joint}: the recording has joints 0 to {dof - 1}")

    time = rec.cycle_times()
    lo = 0 if t_from is None else int(np.searchsorted(time, t_from, "left"))
    hi = n if t_to is None else int(np.searchsorted(time, t_to, "right"))
    duration = float(time[-1] - time[0]) if n else 0.0

    fig = Figure(figsize=(12, 11), dpi=100, layout="constrained")
    FigureCanvasAgg(fig)
    axes = fig.subplots(4, 1, sharex=True)
    ax_q, ax_tau, ax_err, ax_cmd = axes
    title = f"{label(serial)} ({label(model)}), {duration:.3f} s"
    ax_q.set_ylabel("position [rad]")
    ax_tau.set_ylabel("torque [Nm]")
    ax_err.set_ylabel("q_d - q [rad]")
    ax_cmd.set_ylabel("command gap [ms]")
    ax_cmd.set_xlabel("time since the recording started [s]")
    for ax in axes[:3]:
        ax.ticklabel_format(axis="y", useOffset=False)
    for ax in axes:
        ax.grid(True, linewidth=0.3)

    if hi - lo < 2:
        if n < 2:
            note = f"{n} control cycle{'' if n == 1 else 's'} recorded: nothing to draw"
        else:
            start = time[0] if t_from is None else t_from
            stop = time[-1] if t_to is None else t_to
            note = f"no two control cycles between {start:g} and {stop:g} s"
        fig.suptitle(title)
        ax_q.text(0.5, 0.5, note, transform=ax_q.transAxes, ha="center", va="center")
        return fig

    t = time[lo:hi]
    if t_from is not None or t_to is not None:
        title += f", showing {t[0]:.3f} to {t[-1]:.3f} s"
    fig.suptitle(title)
    colours = _colours(len(joints))

    def rows(key: str) -> np.ndarray:
        values = rec.rows(key, lo, hi)
        if joints != list(range(dof)):
            values = values[:, joints]
        return finite(values, key, rec.path, t)

    def draw(ax, values: np.ndarray, style: str) -> None:
        x, y = envelope(t, values, MAX_POINTS)
        for i, colour in enumerate(colours):
            ax.plot(x, y[:, i], style, color=colour, linewidth=0.8)

    # At most two window-long arrays at a time: the error is computed in place of the targets.
    q, q_d = rows("q"), rows("q_d")
    draw(ax_q, q, "-")
    draw(ax_q, q_d, "--")
    q_d -= q
    del q
    draw(ax_err, q_d, "-")
    del q_d
    draw(ax_tau, rows("tau"), "-")

    _draw_commands(rec, ax_cmd, time, lo, hi)
    _draw_modes(rec, axes, t, lo, hi, mode_names)
    events = _draw_events(rec, axes, t)
    ax_cmd.set_xlim(t[0], t[-1])

    handles = [
        Line2D([], [], color=colour, label=f"{joint}: {label(joint_names[joint])}")
        for joint, colour in zip(joints, colours)
    ]
    handles.append(Line2D([], [], color="0.3", linestyle="--", label="target q_d"))
    if events:
        handles.append(Line2D([], [], color="tab:purple", linewidth=0.6, label="event"))
    fig.legend(handles=handles, loc="outside right upper", fontsize=8)
    return fig


def _draw_commands(rec: Recording, ax, time: np.ndarray, lo: int, hi: int) -> None:
    """The gaps between commands on a log scale, the limit and the cycles with late commands."""
    t0, t1 = time[lo], time[hi - 1]
    command_time = rec.rows("command_time")
    finite(command_time, "command_time", rec.path)
    at, gap = command_gaps(command_time)
    shown = (at >= t0) & (at <= t1)
    at, gap = at[shown], np.maximum(gap[shown], 1e-3)
    # Log scale: 1 ms cycles, the limit and second-long pauses all stay readable.
    ax.set_yscale("log")
    ax.yaxis.set_major_formatter(FuncFormatter(lambda value, _: f"{value:g}"))
    ax.yaxis.set_minor_formatter(NullFormatter())
    ax.axhline(
        LATE_GAP_MS,
        color="tab:red",
        linestyle="--",
        linewidth=0.8,
        label=f"{LATE_GAP_MS:g} ms limit",
    )
    if len(at):
        x, y = envelope(at, gap, MAX_POINTS)
        ax.plot(x, y, "-", color="tab:blue", linewidth=0.6, label="gap to the command before")
    else:
        ax.text(0.5, 0.5, "fewer than two commands", transform=ax.transAxes, ha="center")

    first = max(lo - 1, 0)
    late = rec.rows("late_commands", first, hi)
    late_at = late_command_times(time[first:hi], late)
    rises = late[1:] > late[:-1]
    late_count = int((late[1:][rises] - late[:-1][rises]).sum())
    if len(late_at):
        late_at = late_at[:: -(-len(late_at) // MAX_POINTS)]
        ax.plot(
            late_at,
            np.full(len(late_at), 0.96),
            "v",
            color="tab:red",
            markersize=5,
            transform=ax.get_xaxis_transform(),
            label="late command",
        )
    low, high = ax.get_ylim()
    ax.set_ylim(min(low, 0.1), max(high, 10.0))
    ax.set_title(
        f"gaps between commands: {int(shown.sum())}, late commands: {late_count}",
        fontsize=9,
        loc="left",
    )
    ax.legend(loc="upper right", fontsize=7)


def _draw_modes(
    rec: Recording, axes, t: np.ndarray, lo: int, hi: int, mode_names: list[str]
) -> None:
    """Each stretch of one mode shaded in its mode's colour, named on the top panel where wide
    enough."""
    mode = rec.rows("mode", lo, hi)
    starts = np.concatenate([[0], np.flatnonzero(mode[1:] != mode[:-1]) + 1])
    if len(starts) > SHADED_MODE_SEGMENTS:
        axes[0].text(
            0.01,
            0.02,
            f"the mode changed {len(starts) - 1} times (not shaded)",
            transform=axes[0].transAxes,
            fontsize=7,
        )
        return
    palette = colormaps["Pastel1"]
    span = t[-1] - t[0]
    ends = np.append(starts[1:], len(t) - 1)
    for start, end in zip(starts, ends):
        code = int(mode[start])
        for ax in axes:
            ax.axvspan(t[start], t[end], color=palette(code % palette.N), alpha=0.35, linewidth=0)
        if t[end] - t[start] >= 0.04 * span:
            name = mode_names[code] if code < len(mode_names) else ""
            name = name or f"mode {code}"  # a code without a name
            axes[0].text(
                (t[start] + t[end]) / 2,
                0.02,
                label(name, 32),
                ha="center",
                va="bottom",
                fontsize=7,
                transform=axes[0].get_xaxis_transform(),
                clip_on=True,
            )


def _draw_events(rec: Recording, axes, t: np.ndarray) -> int:
    """A thin line at every event in the window, the first few labelled with their ids; returns
    how many were drawn."""
    event_time = rec.rows("event_time")
    finite(event_time, "event_time", rec.path)
    shown = np.flatnonzero((event_time >= t[0]) & (event_time <= t[-1]))
    if not len(shown):
        return 0
    shown = shown[np.argsort(event_time[shown], kind="stable")]
    at = event_time[shown]
    for ax in axes:
        ax.vlines(at, 0, 1, transform=ax.get_xaxis_transform(), colors="tab:purple", linewidth=0.6)
    event_id = rec.rows("event_id")
    for index in shown[:LABELLED_EVENTS]:
        axes[0].text(
            event_time[index],
            0.98,
            f" {int(event_id[index])}",
            rotation=90,
            ha="right",
            va="top",
            fontsize=7,
            color="tab:purple",
            transform=axes[0].get_xaxis_transform(),
        )
    return len(shown)


def _parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog="korvo-plot", description="Draws a korvo-sim recording (.npz) into a PNG."
    )
    parser.add_argument("file", help="the recording, from korvo-sim --record FILE")
    parser.add_argument("-o", "--output", required=True, help="the PNG to write")
    parser.add_argument("--joints", help="joint indices to draw, e.g. 0,1,2 (default: all)")
    parser.add_argument(
        "--from",
        dest="t_from",
        type=float,
        metavar="S",
        help="start of the window, seconds since the recording started",
    )
    parser.add_argument(
        "--to",
        dest="t_to",
        type=float,
        metavar="S",
        help="end of the window, seconds since the recording started",
    )
    return parser


def main(argv: list[str] | None = None) -> int:
    args = _parser().parse_args(argv)
    if colormaps is None:
        print("korvo-plot: needs matplotlib: pip install 'korvovyr[plot]' (or matplotlib)",
              file=sys.stderr)
        return 1
    try:
        joints = None if args.joints is None else parse_joints(args.joints)
        for option, value in [("--from", args.t_from), ("--to", args.t_to)]:
            if value is not None and not math.isfinite(value):
                raise RecordingError(f"{option} must be a finite number of seconds")
        if args.t_from is not None and args.t_to is not None and args.t_from >= args.t_to:
            raise RecordingError("--from must be before --to")
        fig = plot(args.file, joints, args.t_from, args.t_to)
        try:
            fig.savefig(args.output, format="png")
        except OSError as error:
            raise RecordingError(f"cannot write {args.output}: {error.strerror or error}") from None
    except RecordingError as error:
        print(f"korvo-plot: {error}", file=sys.stderr)
        return 1
    except MemoryError:
        print(
            f"korvo-plot: {args.file} is too large to draw at once: choose a window with "
            "--from and --to",
            file=sys.stderr,
        )
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
