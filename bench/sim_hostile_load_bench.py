"""korvo-sim (in another process) under the loads of hostile peers, as figures:

1. Peers that keep sending the largest global-variable assignment a request may carry (op 13, a
   64 KiB list of numbers): the rate of the robot's states and the slowest op-3 round trip,
   with 0, 1, 2 and 4 such peers.
2. A burst of uploads: 16 clients upload a 64 MiB file at once, ROUNDS times: korvo-sim's
   resident memory before, at its peak and once the clients are gone.

    .venv/bin/python bench/sim_hostile_load_bench.py [ROUNDS]   (default 3)
"""

import os
import subprocess
import sys
import tempfile
import threading
import time

import korvo_mdw_test as mt
import korvosim

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
SIM = os.path.join(ROOT, "build", "sim", "korvo-sim")
SERIAL = "Olvar-L-000001"
MIB = 1 << 20


def rss_mb(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return float("nan")


def request(op_code, **fields):
    r = mt.vyr_msg.RPCRequest()
    r.op_code = op_code
    for name, value in fields.items():
        setattr(r, name, value)
    return r


def states_under_assignment_peers(session, peers):
    """(states per second, slowest op-3 round trip in ms) over 3 s with `peers` senders."""
    text = "offsets ="
    while len(text) + 6 <= 1 << 16:
        text += " 1.25"
    assign = request(13, string_container=[text])
    stop = threading.Event()

    def peer():
        rpc = mt.VyrRpcClient(session, f"korvo/vyr/{SERIAL}/rpc")
        while not stop.is_set():
            rpc.call(assign, 2.0)
        rpc.close()

    threads = [threading.Thread(target=peer) for _ in range(peers)]
    for t in threads:
        t.start()
    time.sleep(0.5)
    states = mt.RealtimeStatesSubscriber(session, f"korvo/vyr/{SERIAL}/states")
    probe = mt.VyrRpcClient(session, f"korvo/vyr/{SERIAL}/rpc")
    time.sleep(0.2)
    states.clear()
    start, slowest = time.monotonic(), 0.0
    while time.monotonic() - start < 3.0:
        t0 = time.monotonic()
        probe.call(request(3), 2.0)
        slowest = max(slowest, time.monotonic() - t0)
        time.sleep(0.01)
    rate = states.count() / (time.monotonic() - start)
    stop.set()
    for t in threads:
        t.join()
    states.close()
    probe.close()
    return rate, slowest * 1e3


def upload_burst(pid, folder, rounds, clients=16):
    """korvo-sim's RSS (MB) before, at its peak and after `rounds` of `clients` uploads."""
    import korvovyr as kv

    path = os.path.join(folder, "Big.traj")
    with open(path, "wb") as f:
        f.write(os.urandom(64 * MIB))
    robot = kv.Robot(SERIAL, verbose=False)
    files = kv.FileIO(robot)
    before = rss_mb(pid)
    peak = before
    for _ in range(rounds):
        threads = [threading.Thread(target=files.UploadTrajFile, args=(folder, "Big.traj"))
                   for _ in range(clients)]
        for t in threads:
            t.start()
        while any(t.is_alive() for t in threads):
            peak = max(peak, rss_mb(pid))
            time.sleep(0.05)
        for t in threads:
            t.join()
    del files, robot
    time.sleep(2.0)
    return before, peak, rss_mb(pid)


def main() -> None:
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 3
    port = korvosim.free_port()
    with tempfile.TemporaryDirectory() as folder:
        listener = os.path.join(folder, "robot.json5")
        connector = os.path.join(folder, "client.json5")
        korvosim.write_config(korvosim.listener_config(port), listener)
        korvosim.write_config(korvosim.connector_config(port), connector)
        sim = subprocess.Popen(
            [SIM, "--model", "Olvar-L", "--serial", SERIAL, "--config", listener, "--ready"],
            stdout=subprocess.PIPE, text=True,
        )
        try:
            sim.stdout.readline()  # "korvo-sim: hosting ..."
            os.environ["ZENOH_CONFIG"] = connector
            session = mt.Session(korvosim.connector_config(port))
            for peers in (0, 1, 2, 4):
                rate, slowest = states_under_assignment_peers(session, peers)
                print(f"op 13 of 64 KiB from {peers} peers: states {rate:7.1f} Hz, "
                      f"slowest op 3 {slowest:6.1f} ms")
            before, peak, after = upload_burst(sim.pid, folder, rounds)
            print(f"16 uploads of 64 MiB at once, {rounds} rounds: korvo-sim RSS {before:.0f} MB "
                  f"before, {peak:.0f} MB at the peak, {after:.0f} MB after")
            session.close()
        finally:
            sim.terminate()
            sim.wait(timeout=30)


if __name__ == "__main__":
    main()
