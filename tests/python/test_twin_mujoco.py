"""korvo-sim's physical twin against MuJoCo, an engine of its own: both load the URDF the robot
serves, both start at rest from the same posture, and both are driven by the same joint torques
for 2 s, 1 ms at a time, the twin in lockstep; the joints are compared at every step.

Two motions for each product: the links swinging freely under gravity (zero torque, nothing
added by the robot's torque mode), and a swing driven by torques on top of the robot's own
gravity compensation (which MuJoCo gets as its own gravity torques). Each without viscous
friction, where both engines compute the same steps and agree to rounding, and with the robot's
own, which the twin takes at the end of each step's velocity (implicit, for stability) and
MuJoCo's Runge-Kutta along the step: the bounds of those cases are what that difference
accounts for, measured, with a margin."""

import math
import uuid

import numpy as np
import pytest

mujoco = pytest.importorskip("mujoco", reason="MuJoCo (PyPI mujoco) is not installed")

import korvosim  # noqa: E402
from twin_engines import (  # noqa: E402
    DT,
    MujocoRobot,
    body_masses,
    joint_names,
    mujoco_model,
    torque_twin,
    urdf_masses,
)

STEPS = 2000

# Postures from which the links swing for 2 s, with the free swing's rotor inertias, without a
# joint reaching a limit or its velocity limit (found by searching with MuJoCo).
FREE_SWING_POSTURES = {
    "Olvar-L": [-0.05, -0.13, 0.19, -0.41, -1.83, 0.2, -0.47],
    "TAVU-Ultra": [
        *(0.0, 0.0, 0.0),  # mobile base
        *(0.04, -0.15),  # torso
        *(-2.19, -1.89, -0.34, 0.96, 0.06, 1.52, 0.43),
        *(2.14, -1.72, 0.18, 1.01, 0.52, 1.32, 0.54),
        *(-0.12, -0.18, 0.15, 0.4, -0.28, -2.58),  # external axes
    ],
}


@pytest.fixture(scope="module")
def lockstep():
    with korvosim.Simulator(
        korvosim.listener_config(korvosim.free_port()), lockstep=True
    ) as simulator:
        yield simulator


@pytest.fixture
def hosted(lockstep):
    """hosted(product, ext_axes): a robot in real-time joint torque control with physics on,
    removed after the test."""
    serials = []

    def host(product, ext_axes):
        serials.append(f"SN-{uuid.uuid4().hex[:12]}")
        return torque_twin(lockstep, product, ext_axes, serials[-1])

    yield host
    for serial in serials:
        lockstep.remove_robot(serial)


def lockstep_twin(hosted, product, ext_axes, viscous, rotors):
    """A `product` robot with viscous friction `viscous` ("own": the robot's own, or "none"), no
    dry friction, and rotor inertias `rotors` (None: the robot's own)."""
    robot = hosted(product, ext_axes)
    n = robot.full_dof
    own = robot.joint_friction()[0]
    robot.set_joint_friction(own if viscous == "own" else [0.0] * n, [0.0] * n)
    if rotors is not None:
        robot.set_rotor_inertia(rotors(robot))
    return robot


def free_swing_rotors(robot):
    """Rotor inertias that slow the fall of links the arms cannot hang from within their ranges:
    0.1 kg m^2 per Nm of a joint's rated torque, 4 kg per N for a prismatic joint (a screw's
    reflected rotor inertia), fifty times the robot's own and more."""
    return [j["tau_max"] * (4.0 if j["prismatic"] else 0.1) for j in robot.joints]


def swing_torques(robot, engine, q0):
    """torques(t, q, dq): the torques that swing each joint between its start and A_j towards
    its farther limit as 1 - cos at a frequency of its own, on MuJoCo's state: the inertia of the
    start posture times the swing's accelerations, and a spring and damper towards it (2 Hz,
    damping ratio 0.7, through each joint's own inertia) that keep the links' coupling from
    carrying the joints off. A_j is at most 0.4 rad (m) and half the way to that limit, and
    small enough that the joint's speed stays within half its velocity limit."""
    inertia = engine.mass_matrix()
    amplitudes, omegas = [], []
    for j, joint in enumerate(robot.joints):
        omega = 2.0 * math.pi * (0.5 + 0.02 * j)
        up, down = joint["q_max"] - q0[j], q0[j] - joint["q_min"]
        reach = min(0.4, 0.5 * max(up, down), joint["dq_max"] / omega)
        amplitudes.append(math.copysign(reach, up - down))
        omegas.append(omega)
    a, w, q0 = 0.5 * np.array(amplitudes), np.array(omegas), np.array(q0)
    natural = 2.0 * math.pi * 2.0
    stiffness = np.diag(inertia) * natural**2
    damping = np.diag(inertia) * 2.0 * 0.7 * natural

    def torques(t, q, dq):
        q_d = q0 + a * (1.0 - np.cos(w * t))
        dq_d = a * w * np.sin(w * t)
        ddq_d = a * w**2 * np.cos(w * t)
        return inertia @ ddq_d + stiffness * (q_d - q) + damping * (dq_d - dq)

    return torques


# The largest differences measured, in rad (m): without viscous friction 2e-14 (Olvar-L) and
# 9e-11 (TAVU-Ultra); with the robot's own, 1.0e-5 and 1.1e-5 in the free swing, 1.9e-4 and
# 6.2e-4 in the driven swing.
CASES = [
    pytest.param("Olvar-L", 0, "free swing", "none", 1e-9, id="Olvar-L-free-swing"),
    pytest.param("Olvar-L", 0, "driven swing", "none", 1e-9, id="Olvar-L-driven-swing"),
    pytest.param("Olvar-L", 0, "free swing", "own", 2e-5, id="Olvar-L-free-swing-viscous"),
    pytest.param("Olvar-L", 0, "driven swing", "own", 3e-4, id="Olvar-L-driven-swing-viscous"),
    pytest.param("TAVU-Ultra", 6, "free swing", "none", 1e-9, id="TAVU-Ultra-free-swing"),
    pytest.param("TAVU-Ultra", 6, "driven swing", "none", 1e-9, id="TAVU-Ultra-driven-swing"),
    pytest.param("TAVU-Ultra", 6, "free swing", "own", 2e-5, id="TAVU-Ultra-free-swing-viscous"),
    pytest.param(
        "TAVU-Ultra", 6, "driven swing", "own", 1e-3, id="TAVU-Ultra-driven-swing-viscous"
    ),
]


@pytest.mark.parametrize("product, ext_axes", [("Olvar-L", 0), ("TAVU-Ultra", 6)])
def test_mujoco_reads_the_served_urdf_as_the_same_robot(hosted, product, ext_axes):
    robot = hosted(product, ext_axes)
    model = mujoco_model(robot.urdf, robot.rotor_inertia(), robot.joint_friction()[0])
    assert joint_names(model) == [j["name"] for j in robot.joints]
    slide, hinge = mujoco.mjtJoint.mjJNT_SLIDE, mujoco.mjtJoint.mjJNT_HINGE
    assert list(model.jnt_type) == [slide if j["prismatic"] else hinge for j in robot.joints]
    masses, bodies = urdf_masses(robot.urdf), body_masses(model)
    assert {link: bodies[link] for link in masses} == masses
    # Only the massless frames carry MuJoCo's least mass.
    assert all(mass <= 1e-9 for body, mass in bodies.items() if body not in masses)
    assert model.opt.timestep == DT
    assert model.nq == model.nv == robot.full_dof


@pytest.mark.parametrize("product, ext_axes, motion, viscous, bound", CASES)
def test_the_twin_moves_as_mujoco_does(
    hosted, lockstep, product, ext_axes, motion, viscous, bound
):
    free = motion == "free swing"
    robot = lockstep_twin(hosted, product, ext_axes, viscous, free_swing_rotors if free else None)
    n = robot.full_dof
    q0 = FREE_SWING_POSTURES[product] if free else [j["home"] for j in robot.joints]
    viscous_values = robot.joint_friction()[0]
    engine = MujocoRobot(mujoco_model(robot.urdf, robot.rotor_inertia(), viscous_values))
    engine.place(q0)
    torques = (lambda t, q, dq: np.zeros(n)) if free else swing_torques(robot, engine, q0)
    robot.set_joint_positions(q0)

    twin_q, twin_dq, engine_q = [], [], []
    for k in range(STEPS):
        tau = torques(k * DT, engine.data.qpos, engine.data.qvel)
        # The command travels in single precision: both engines get the rounded torques.
        tau = tau.astype(np.float32).astype(np.float64)
        assert robot.command(
            tau_d=list(tau),
            disable_gravity_comp=free,
            disable_soft_limits=True,
            friction_comp_scale=0.0,
        ), f"the robot did not execute the torques of step {k + 1}"
        engine.step(tau if free else tau + engine.gravity())
        lockstep.step(1)
        twin_q.append(robot.q)
        twin_dq.append(robot.dq)
        engine_q.append(engine.data.qpos.copy())
    twin_q, twin_dq, engine_q = np.array(twin_q), np.array(twin_dq), np.array(engine_q)

    # The case holds: the joints moved, none came near a limit, none went too fast.
    q_min = np.array([j["q_min"] for j in robot.joints])
    q_max = np.array([j["q_max"] for j in robot.joints])
    dq_max = np.array([j["dq_max"] for j in robot.joints])
    assert np.abs(twin_q - q0).max() > 0.3
    assert (twin_q > q_min + 0.02).all() and (twin_q < q_max - 0.02).all()
    assert (np.abs(twin_dq) < dq_max).all()
    difference = np.abs(twin_q - engine_q)
    step, joint = np.unravel_index(difference.argmax(), difference.shape)
    assert difference.max() <= bound, (
        f"{robot.joints[joint]['name']} differs by {difference.max():.3g} at step {step + 1}"
    )
