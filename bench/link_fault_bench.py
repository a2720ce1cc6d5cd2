"""Link faults against the Python module, with korvo-sim behind the link-fault injector, in one
process. Each fault of the table runs twice: once while a loop streams joint torques at 1 kHz
(and watches connected() between its calls), once while a loop makes one blocking request after
another. The Python module holds the interpreter during a call, so the two cannot overlap in one
process: a request in flight stops every Python thread until it returns. After the fault the
streaming loop recovers as a user's program would (servo on when the robot is not operational,
then the real-time mode again), on the same Robot. Prints one Markdown row per fault.

    .venv/bin/python bench/link_fault_bench.py
"""

import collections
import os
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
for folder in ("python", os.path.join("sim", "python")):
    sys.path.insert(0, os.path.join(HERE, "..", "build", folder))

import korvosim  # noqa: E402

SERIAL = "Olvar-L-000392"
STALE_S = 0.2  # the robot's own limit for a silent client


def cut(text):
    """The message without its leading "[class::operation] "."""
    at = text.find("] ")
    return text if at < 0 else text[at + 2:]


class Rig:
    """The simulator, the injector in front of it and one client."""

    def __init__(self, kv, folder):
        port = korvosim.free_port()
        self.sim = korvosim.Simulator(korvosim.listener_config(port))
        self.robot_sim = self.sim.add_robot("Olvar-L", SERIAL)
        self.robot_sim.make_ready()
        self.proxy = korvosim.LinkProxy(port)
        path = os.path.join(folder, f"client-{port}.json5")
        korvosim.write_config(korvosim.connector_config(self.proxy.port), path)
        os.environ["ZENOH_CONFIG"] = path
        self.robot = kv.Robot(SERIAL, verbose=False)

    def close(self):
        del self.robot
        self.proxy.close()
        self.sim.close()


def healthy_rates(rig):
    """Bytes per second the healthy link carries to the robot and to the client."""
    a = rig.proxy.stats()
    time.sleep(1.0)
    b = rig.proxy.stats()
    return (b["forwarded_to_robot"] - a["forwarded_to_robot"],
            b["forwarded_to_client"] - a["forwarded_to_client"])


def bandwidth(rig):
    to_robot, to_client = healthy_rates(rig)
    rig.proxy.limit_bandwidth(to_robot // 10, "to-robot", seconds=5.0)
    rig.proxy.limit_bandwidth(to_client // 10, "to-client", seconds=5.0)


def delay(rig):
    rig.proxy.set_delay(0.05, 0.02, seconds=5.0)


# (name, length in s, what starts it)
FAULTS = [
    ("link stall 0.50 s", 0.5, lambda rig: rig.proxy.stall("both", 0.5)),
    ("link stall 3.00 s", 3.0, lambda rig: rig.proxy.stall("both", 3.0)),
    ("link stall 30.00 s", 30.0, lambda rig: rig.proxy.stall("both", 30.0)),
    ("reset", 0.0, lambda rig: rig.proxy.reset()),
    ("black hole 2 s", 2.0, lambda rig: rig.proxy.black_hole(2.0)),
    ("delay 50 ms ± 20 ms for 5 s", 5.0, delay),
    ("10 % of bandwidth for 5 s", 5.0, bandwidth),
    ("robot restart (3 s down)", 0.0, lambda rig: rig.sim.restart(3.0)),
    ("states stopped 3 s", 3.0, lambda rig: rig.robot_sim.stop_states(3.0)),
]


def recover(kv, robot):
    if not robot.operational():
        robot.ServoOn()
        until = time.monotonic() + 10
        while not robot.operational() and time.monotonic() < until:
            time.sleep(0.01)
    robot.SwitchMode(kv.Mode.RT_JOINT_TORQUE)


def errors_text(errors):
    return "; ".join(f'"{m}" ×{n}' for m, n in sorted(errors.items())) or "none"


def streaming_run(kv, folder, fault, healthy):
    name, length, start = fault
    rig = Rig(kv, folder)
    try:
        robot = rig.robot
        robot.SwitchMode(kv.Mode.RT_JOINT_TORQUE)
        cmds = {kv.JointGroup.ARM_1: kv.RtJointTorqueCmd([0.0] * 7)}
        sent = collections.defaultdict(list)  # stamp -> send times (system clock)
        errors = collections.Counter()
        stamp, worst, calls = 0, 0.0, []
        phase, t_start, t_end = "healthy", None, None
        off_after = on_after = None
        # The loop runs under SCHED_FIFO (the README's recipe), so that what is measured is the
        # call and not this shared machine's scheduler.
        os.sched_setscheduler(0, os.SCHED_FIFO, os.sched_param(80))
        begin = time.monotonic()
        next_t = begin
        while True:
            now = time.monotonic()
            if phase == "healthy" and now - begin >= 2.0:
                phase, t_start = "fault", now
                start(rig)
            if phase == "fault" and time.monotonic() - t_start >= length:
                phase, t_end = "after", max(time.monotonic(), t_start + length)
            if phase == "after" and time.monotonic() - t_end >= 8.0:
                break
            connected = robot.connected()
            if phase != "healthy" and not connected and off_after is None:
                off_after = time.monotonic() - t_start
            if phase == "after" and connected and off_after is not None and on_after is None:
                on_after = time.monotonic() - t_end
            sent_at = time.time()  # before the call: the robot may have the command first
            a = time.perf_counter()
            error = None
            try:
                robot.StreamJointTorque(cmds)
                stamp += 1
            except (RuntimeError, ValueError) as e:
                error = cut(str(e))
            took = time.perf_counter() - a
            if error is None:
                sent[stamp].append(sent_at)
            if phase == "healthy":
                healthy.append(took)
            else:
                worst = max(worst, took)
                calls.append(took)
                if error is not None:
                    errors[error] += 1
                    if phase == "after" and connected:
                        try:
                            recover(kv, robot)
                            stamp = 0
                        except RuntimeError:
                            pass
                        next_t = time.monotonic()
            next_t += 0.001
            pause = next_t - time.monotonic()
            if pause > 0:
                time.sleep(pause)
            else:
                next_t = time.monotonic()
        # What the robot executed after the fault began, matched to when it was sent.
        fault_start = time.time() - (time.monotonic() - t_start)
        fault_end = time.time() - (time.monotonic() - t_end)
        executed = stale = 0
        oldest = 0.0
        first_after = None
        for record in rig.robot_sim.commands():
            if not record["executed"] or record["time"] < fault_start:
                continue
            executed += 1
            times = [t for t in sent.get(record["stamp"], []) if t <= record["time"]]
            if not times:
                continue
            age = record["time"] - times[-1]
            oldest = max(oldest, age)
            stale += age > STALE_S
            if record["time"] > fault_end and first_after is None:
                first_after = record["time"] - fault_end
        calls.sort()
        p999 = calls[int(0.999 * len(calls))] if calls else 0.0
        return dict(off=off_after, on=on_after, worst=worst, p999=p999, errors=errors,
                    executed=executed,
                    stale=stale, oldest=oldest, resumed=first_after)
    finally:
        os.sched_setscheduler(0, os.SCHED_OTHER, os.sched_param(0))
        rig.close()


def request_run(kv, folder, fault):
    name, length, start = fault
    rig = Rig(kv, folder)
    try:
        errors = collections.Counter()
        worst = 0.0
        time.sleep(2.0)
        t_start = time.monotonic()
        start(rig)
        # Requests until the fault has been over for 8 s; each may block, so the last one can
        # begin late.
        while time.monotonic() - t_start < max(length, 0.0) + 8.0:
            a = time.monotonic()
            try:
                rig.robot.global_variables()
            except RuntimeError as e:
                errors[cut(str(e))] += 1
            worst = max(worst, time.monotonic() - a)
            time.sleep(0.05)
        return dict(worst=worst, errors=errors)
    finally:
        rig.close()


def fmt(value, unit=" s"):
    return "—" if value is None else f"{value:.2f}{unit}"


def main():
    import korvovyr as kv

    print("| fault | connected() false after | true again after the end | streaming call p99.9 / longest "
          "| streaming calls raised | longest request | requests raised | streaming resumed on "
          "the same Robot | stale commands executed |")
    print("|---|---|---|---|---|---|---|---|---|")
    healthy = []
    with tempfile.TemporaryDirectory() as folder:
        for fault in FAULTS:
            s = streaming_run(kv, folder, fault, healthy)
            r = request_run(kv, folder, fault)
            resumed = "no" if s["resumed"] is None else f"yes, {s['resumed']:.2f} s after"
            print(f"| {fault[0]} | {fmt(s['off'])} | {fmt(s['on'])} | {s['p999'] * 1e6:.0f} us / {s['worst'] * 1e3:.2f} ms "
                  f"| {errors_text(s['errors'])} | {r['worst']:.2f} s | {errors_text(r['errors'])} "
                  f"| {resumed} | {s['stale']} of {s['executed']} (oldest {s['oldest'] * 1e3:.0f} "
                  f"ms) |", flush=True)
    healthy.sort()
    print(f"\nHealthy streaming calls: p99.9 {healthy[int(0.999 * len(healthy))] * 1e6:.1f} us, "
          f"max {healthy[-1] * 1e6:.1f} us ({len(healthy)} calls)")


if __name__ == "__main__":
    main()
