"""What the live view and the recorder cost korvo-sim: its CPU use and the rate of the real-time
states a client receives, for the physical twin (Olvar-L, ready, holding its posture) run plain,
with --view and no page open, with a page open in headless Chromium (and the browser's own CPU:
it draws WebGL in software here), with --record, and with both; and a kinematic robot at rest,
which the page does not draw again.

    .venv/bin/python bench/view_cost_bench.py [seconds per case, default 20]
"""

import os
import re
import signal
import subprocess
import sys
import tempfile
import threading
import time

import zenoh

import korvosim

KORVO_SIM = os.path.join(os.path.dirname(sys.executable), "korvo-sim")
CHROMIUM_ARGS = ["--no-sandbox", "--use-angle=swiftshader", "--enable-unsafe-swiftshader",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--no-first-run"]
SERIAL = "Olvar-L-bench01"


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def browser_cpu_seconds():
    """CPU time of every Chromium process now running (the page's browser when one is open)."""
    total = 0.0
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/comm") as f:
                if not f.read().startswith(("chromium", "chrome")):
                    continue
            total += cpu_seconds(pid)
        except OSError:
            pass  # ended meanwhile
    return total


def measure(name, extra, seconds, page):
    folder = tempfile.mkdtemp()
    port = korvosim.free_port()
    listener = os.path.join(folder, "sim.json5")
    korvosim.write_config(korvosim.listener_config(port), listener)
    args = [KORVO_SIM, "--model", "Olvar-L", "--serial", SERIAL, "--ready", "--config", listener,
            *[a.replace("FILE", os.path.join(folder, "run.npz")) for a in extra]]
    sim = subprocess.Popen(args, stdout=subprocess.PIPE, text=True)
    lines = [sim.stdout.readline()]
    if "--view" in extra:
        lines.append(sim.stdout.readline())
    url = next((m.group(1) for m in (re.search(r"(http://\S+)", l) for l in lines) if m), None)
    received = [0]
    session = zenoh.open(zenoh.Config.from_json5(korvosim.connector_config(port)))
    lock = threading.Lock()

    def count(_sample):
        with lock:
            received[0] += 1

    subscriber = session.declare_subscriber(f"korvo/vyr/{SERIAL}/states", count)
    browser = None
    playwright = None
    try:
        if page:
            from playwright.sync_api import sync_playwright

            playwright = sync_playwright().start()
            browser = playwright.chromium.launch(executable_path="/usr/bin/chromium",
                                                 args=CHROMIUM_ARGS)
            tab = browser.new_page(viewport={"width": 1280, "height": 800})
            tab.goto(url)
            tab.wait_for_function("window.korvoView && window.korvoView.ready", timeout=30000)
        time.sleep(2.0)  # the link up, the messages flowing
        with lock:
            n0 = received[0]
        cpu0, browser0, t0 = cpu_seconds(sim.pid), browser_cpu_seconds(), time.monotonic()
        time.sleep(seconds)
        with lock:
            n1 = received[0]
        cpu1, browser1, t1 = cpu_seconds(sim.pid), browser_cpu_seconds(), time.monotonic()
        elapsed = t1 - t0
        browser_cpu = f"   browser CPU {100 * (browser1 - browser0) / elapsed:5.1f} %" if page else ""
        print(f"{name:<28} states rate {(n1 - n0) / elapsed:7.1f} Hz   "
              f"korvo-sim CPU {100 * (cpu1 - cpu0) / elapsed:5.1f} % of one core{browser_cpu}"
              f"   ({elapsed:.0f} s)", flush=True)
    finally:
        if browser:
            browser.close()
        if playwright:
            playwright.stop()
        subscriber.undeclare()
        session.close()
        sim.send_signal(signal.SIGINT)
        sim.communicate(timeout=60)


def main():
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 20.0
    measure("plain", [], seconds, False)
    measure("--view, no page", ["--view", "0"], seconds, False)
    measure("--view, a page open", ["--view", "0"], seconds, True)
    measure("the same, --kinematic at rest", ["--view", "0", "--kinematic"], seconds, True)
    measure("--record", ["--record", "FILE"], seconds, False)
    measure("--view (page open) --record", ["--view", "0", "--record", "FILE"], seconds, True)


if __name__ == "__main__":
    main()
