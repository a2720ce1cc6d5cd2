"""korvo-sim (in another process) under peers that keep sending the largest global-variable
assignment a request may carry (op 13, a 64 KiB list of numbers): the rate of the robot's states
and the slowest op-3 round trip, with 0, 1, 2 and 4 such peers. (sim_upload_burst_bench gives
korvo-sim's memory through a burst of uploads.)

    .venv/bin/python bench/sim_hostile_load_bench.py
"""

import threading
import time

import korvo_mdw_test as mt
import korvosim
from simulated import korvo_sim_process

SERIAL = "Olvar-L-000001"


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


def main() -> None:
    with korvo_sim_process("Olvar-L", SERIAL) as (_, port):
        session = mt.Session(korvosim.connector_config(port))
        for peers in (0, 1, 2, 4):
            rate, slowest = states_under_assignment_peers(session, peers)
            print(f"op 13 of 64 KiB from {peers} peers: states {rate:7.1f} Hz, "
                  f"slowest op 3 {slowest:6.1f} ms")
        session.close()


if __name__ == "__main__":
    main()
