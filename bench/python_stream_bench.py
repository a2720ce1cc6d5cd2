"""The cost of one StreamJointTorque call from Python (binding, checks, conversion, publication),
for one and for two arms, against korvo-sim in another process (as the C++ stream benchmark).

    .venv/bin/python bench/python_stream_bench.py
"""

import statistics
import time

from simulated import korvo_sim_process

SERIAL = "Olvar-LL-000001"


def main() -> None:
    with korvo_sim_process("Olvar-LL", SERIAL):
        import korvovyr as kv  # after ZENOH_CONFIG points at korvo-sim

        robot = kv.Robot(SERIAL, verbose=False)
        while not robot.operational():
            time.sleep(0.01)
        robot.SwitchMode(kv.Mode.RT_JOINT_TORQUE)
        for arms in (1, 2):
            groups = [kv.JointGroup.ARM_1, kv.JointGroup.ARM_2][:arms]
            cmds = {g: kv.RtJointTorqueCmd([0.1] * 7) for g in groups}
            batches = []
            for _ in range(30):
                n = 1000
                start = time.perf_counter()
                for _ in range(n):
                    robot.StreamJointTorque(cmds)
                batches.append((time.perf_counter() - start) / n * 1e6)
                time.sleep(0.002)  # untimed: the robot's heartbeat and states keep flowing
            print(f"StreamJointTorque from Python, {arms} arm(s): median {statistics.median(batches):.2f} us "
                  f"per call (min {min(batches):.2f}, max {max(batches):.2f}, 30 batches of 1000)")
        robot.Stop()
        del robot


if __name__ == "__main__":
    main()
