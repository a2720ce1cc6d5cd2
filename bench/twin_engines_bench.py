"""The step cost of korvo-sim's physical twin in lockstep against MuJoCo's, on the same robot: the
URDF each product's robot serves, loaded by MuJoCo with the robot's own rotor inertias and viscous
friction. Both hold the robot's home posture (the twin by its controller of the IDLE mode, on top
of its gravity compensation; MuJoCo by its gravity torques, applied), through 10,000 steps of
1 ms: korvosim's Simulator.step(10000) against mujoco.mj_step(nstep=10000), with MuJoCo's
Runge-Kutta (what the twin's step matches) and its Euler integrator, medians of 5 runs per
product. Then one lockstep cycle against one MuJoCo step, and the cost of a cycle stepped from
Python one at a time (step(1), as a test comparing every step does). The twin's cycle is the
whole robot's: its modes, streams and services besides the physics.

    .venv/bin/python bench/twin_engines_bench.py
"""

import os
import statistics
import sys
import time
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "python"))

import korvosim  # noqa: E402
import mujoco  # noqa: E402
from twin_engines import MujocoRobot, mujoco_model  # noqa: E402

PRODUCTS = [("Olvar-L", 0), ("TAVU-Ultra", 0), ("TAVU-Ultra", 6)]
STEPS = 10_000
RUNS = 5
SINGLE_STEPS = 2_000


def median_us_per_step(run, steps):
    """The median over RUNS runs of `run()`, in microseconds per step."""
    times = []
    for _ in range(RUNS):
        start = time.perf_counter()
        run()
        times.append((time.perf_counter() - start) / steps * 1e6)
    return statistics.median(times)


def twin_costs(simulator, product, ext_axes):
    """The robot's URDF, rotor inertias, viscous friction and home posture, and the µs per cycle
    of step(STEPS) and of step(1) called from Python."""
    serial = f"SN-{uuid.uuid4().hex[:12]}"
    robot = simulator.add_robot(product, serial, ext_axes)
    try:
        robot.make_ready()
        robot.enable_physics(True)
        home = [j["home"] for j in robot.joints]
        robot.set_joint_positions(home)
        simulator.step(1)
        batched = median_us_per_step(lambda: simulator.step(STEPS), STEPS)

        def one_at_a_time():
            for _ in range(SINGLE_STEPS):
                simulator.step(1)

        single = median_us_per_step(one_at_a_time, SINGLE_STEPS)
        drives = (robot.urdf, robot.rotor_inertia(), robot.joint_friction()[0], home)
        return drives, batched, single
    finally:
        simulator.remove_robot(serial)


def mujoco_cost(drives, integrator):
    urdf, rotors, viscous, home = drives
    engine = MujocoRobot(mujoco_model(urdf, rotors, viscous, integrator))
    engine.place(home)
    engine.data.qfrc_applied[:] = engine.gravity()
    return median_us_per_step(
        lambda: mujoco.mj_step(engine.model, engine.data, nstep=STEPS), STEPS
    )


def main() -> None:
    rows = []
    with korvosim.Simulator(
        korvosim.listener_config(korvosim.free_port()), lockstep=True
    ) as simulator:
        for product, ext_axes in PRODUCTS:
            drives, batched, single = twin_costs(simulator, product, ext_axes)
            rk4, euler = mujoco_cost(drives, "RK4"), mujoco_cost(drives, "Euler")
            dof = len(drives[3])
            rows.append((f"{product} +{ext_axes} ext", dof, batched, single, rk4, euler))

    print(f"Step cost, µs per 1 ms step (medians of {RUNS} runs of {STEPS:,} steps; "
          f"step(1): {SINGLE_STEPS:,} calls)")
    print(f"{'robot':<20}{'DoF':>4}{'step(n)':>10}{'step(1)':>10}{'MuJoCo RK4':>12}"
          f"{'Euler':>8}{'step(n)/RK4':>13}")
    for name, dof, batched, single, rk4, euler in rows:
        print(f"{name:<20}{dof:>4}{batched:>10.1f}{single:>10.1f}{rk4:>12.1f}{euler:>8.1f}"
              f"{batched / rk4:>12.1f}x")


if __name__ == "__main__":
    main()
