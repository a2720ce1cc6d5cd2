"""One robot in two engines: korvo-sim's physical twin, stepped in lockstep, and MuJoCo, an
engine of its own, loading the very URDF the twin serves. What the test that compares them and
the benchmark that times them share."""

import xml.etree.ElementTree as ET

import mujoco
import numpy as np

DT = 0.001  # the robot's control period, and MuJoCo's time step


def mujoco_model(urdf, rotor_inertia, viscous, integrator="RK4"):
    """MuJoCo's model of `urdf`: gravity -9.81 along z, a 1 ms step, no contacts, no joint limits
    (the cases keep the joints away from them) and, per joint, the rotor inertia (armature) and
    viscous friction (damping) given, and no dry friction.

    The twin integrates each step by fourth-order Runge-Kutta under torques held over the step,
    which is what MuJoCo's RK4 integrator does; its Euler integrator is first order."""
    root = ET.fromstring(urdf)
    # Meshes only draw and collide; contacts are off and the masses are the <inertial> ones.
    for link in root.iter("link"):
        for tag in ("visual", "collision"):
            for element in link.findall(tag):
                link.remove(element)
    extension = ET.SubElement(root, "mujoco")
    # MuJoCo refuses a moving body without mass; the massless frames between two joints (the
    # mobile base's slides) get 1e-9 kg, far below every link of the robot.
    ET.SubElement(
        extension,
        "compiler",
        angle="radian",
        discardvisual="true",
        fusestatic="false",
        inertiafromgeom="false",
        boundmass="1e-9",
        boundinertia="1e-12",
    )
    option = ET.SubElement(
        extension, "option", timestep=str(DT), integrator=integrator, gravity="0 0 -9.81"
    )
    ET.SubElement(option, "flag", contact="disable")
    model = mujoco.MjModel.from_xml_string(ET.tostring(root, encoding="unicode"))
    model.jnt_limited[:] = 0
    model.dof_armature[:] = rotor_inertia
    model.dof_damping[:] = viscous
    model.dof_frictionloss[:] = 0.0
    return model


class MujocoRobot:
    """A MuJoCo model with its state, driven by joint torques one step at a time."""

    def __init__(self, model):
        self.model = model
        self.data = mujoco.MjData(model)
        self._still = mujoco.MjData(model)  # for the gravity torques

    def place(self, q):
        """The joints at rest at `q`."""
        mujoco.mj_resetData(self.model, self.data)
        self.data.qpos[:] = q
        mujoco.mj_forward(self.model, self.data)

    def gravity(self):
        """The joint torques that hold the present posture against gravity."""
        self._still.qpos[:] = self.data.qpos
        self._still.qvel[:] = 0.0
        mujoco.mj_forward(self.model, self._still)
        return self._still.qfrc_bias.copy()

    def step(self, tau):
        """One step under joint torques `tau`, held over the step."""
        self.data.qfrc_applied[:] = tau
        mujoco.mj_step(self.model, self.data)

    def mass_matrix(self):
        full = np.zeros((self.model.nv, self.model.nv))
        mujoco.mj_fullM(self.model, self.data, full)
        return full


def urdf_masses(urdf):
    """{link: mass} of every link of `urdf` that has an <inertial>."""
    masses = {}
    for link in ET.fromstring(urdf).iter("link"):
        mass = link.find("inertial/mass")
        if mass is not None:
            masses[link.get("name")] = float(mass.get("value"))
    return masses


def body_masses(model):
    """{body: mass} of MuJoCo's bodies, the world's left out."""
    return {
        mujoco.mj_id2name(model, mujoco.mjtObj.mjOBJ_BODY, b): float(model.body_mass[b])
        for b in range(1, model.nbody)
    }


def joint_names(model):
    return [mujoco.mj_id2name(model, mujoco.mjtObj.mjOBJ_JOINT, j) for j in range(model.njnt)]


def torque_twin(simulator, product, ext_axes, serial):
    """Hosts a `product` robot that is ready, with physics on, in real-time joint torque control."""
    hosted = simulator.add_robot(product, serial, ext_axes)
    hosted.make_ready()
    hosted.enable_physics(True)
    if not hosted.switch_mode("RT_JOINT_TORQUE"):
        raise RuntimeError(f"{product} refused real-time joint torque control")
    return hosted
