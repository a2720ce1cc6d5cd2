"""The link-fault injector: korvosim.LinkProxy between plain loopback sockets, the korvo-link
program driven through its standard input, and a korvovyr.Robot that reads its states through the
proxy from an in-process simulator while the link is reset and black-holed. Loopback only."""

import contextlib
import gc
import os
import re
import select
import signal
import socket
import subprocess
import sys
import time

import pytest

import korvosim
from support import connected_robot, retry_until

KORVO_LINK = os.path.join(os.path.dirname(sys.executable), "korvo-link")
DEADLINE_S = 30.0

STATS_KEYS = {"accepted", "refused", "open", "reset", "forwarded_to_robot",
              "forwarded_to_client", "discarded_to_robot", "discarded_to_client", "held_to_robot",
              "held_to_client"}


@pytest.fixture
def robot_listener():
    """A listening socket on 127.0.0.1 that stands in for the robot."""
    with socket.socket() as listener:
        listener.bind(("127.0.0.1", 0))
        listener.listen()
        listener.settimeout(DEADLINE_S)
        yield listener


def open_pair(port, listener):
    """A client connection to the proxy on `port` and the robot's end of it."""
    client = socket.create_connection(("127.0.0.1", port), timeout=DEADLINE_S)
    robot, _ = listener.accept()
    robot.settimeout(DEADLINE_S)
    return client, robot


def receive(sock, size):
    """Exactly `size` bytes, or fewer when the stream ends first."""
    got = b""
    while len(got) < size:
        piece = sock.recv(size - len(got))
        if not piece:
            break
        got += piece
    return got


def nothing_to_read(sock):
    return not select.select([sock], [], [], 0)[0]


def counted(read_stats, key, value):
    """The stats once `key` reached `value`: the proxy counts a write once it returned, so the
    bytes may arrive first."""
    return retry_until(lambda: (stats := read_stats())[key] == value and stats,
                       f"{key} to reach {value}")


def test_bytes_pass_both_ways_and_are_counted(robot_listener):
    with korvosim.LinkProxy(robot_listener.getsockname()[1]) as proxy:
        client, robot = open_pair(proxy.port, robot_listener)
        with client, robot:
            data = bytes(range(256)) * 400
            client.sendall(data)
            assert receive(robot, len(data)) == data
            robot.sendall(data[:1000])
            assert receive(client, 1000) == data[:1000]
            stats = counted(proxy.stats, "forwarded_to_client", 1000)
    assert set(stats) == STATS_KEYS
    assert stats["accepted"] == 1 and stats["open"] == 1
    assert stats["forwarded_to_robot"] == len(data)
    assert proxy.closed
    assert re.fullmatch(r"<korvosim.LinkProxy 127.0.0.1:\d+ -> 127.0.0.1:\d+ \(closed\)>",
                        repr(proxy))


def test_faults_act_on_the_stream(robot_listener):
    with korvosim.LinkProxy(robot_listener.getsockname()[1]) as proxy:
        client, robot = open_pair(proxy.port, robot_listener)
        with client, robot:
            proxy.stall("to-robot")
            client.sendall(b"held")
            robot.sendall(b"passes")  # the other direction still flows
            assert receive(client, 6) == b"passes"
            assert nothing_to_read(robot)
            proxy.resume()
            assert receive(robot, 4) == b"held"

            proxy.seed(3)
            proxy.set_delay(0.002, jitter_s=0.002, direction="to-client")
            proxy.limit_bandwidth(1_000_000)
            data = bytes(range(256)) * 100
            for start in range(0, len(data), 500):
                robot.sendall(data[start:start + 500])
            assert receive(client, len(data)) == data
            proxy.heal()

            proxy.black_hole(0)
            client.sendall(b"lost")
            retry_until(lambda: proxy.stats()["discarded_to_robot"] == 4, "the bytes swallowed")
            assert nothing_to_read(robot)
            proxy.heal()  # the connection lost data: both sides see it reset
            with pytest.raises(ConnectionResetError):
                receive(robot, 1)
            with pytest.raises(ConnectionResetError):
                receive(client, 1)
        assert proxy.stats()["reset"] == 1

        client, robot = open_pair(proxy.port, robot_listener)
        with client, robot:
            proxy.reset()
            with pytest.raises(ConnectionResetError):
                receive(client, 1)
            with pytest.raises(ConnectionResetError):
                receive(robot, 1)
        stats = proxy.stats()
        assert stats["reset"] == 2 and stats["open"] == 0 and stats["accepted"] == 2


@pytest.mark.parametrize("call, error, text", [
    (lambda p: p.set_delay(-1.0), ValueError, "delay_s must be a time from 0 to 86400 s, not -1"),
    (lambda p: p.set_delay(0.1, jitter_s=float("nan")), ValueError,
     "jitter_s must be a time from 0 to 86400 s, not nan"),
    (lambda p: p.stall("to-robot", float("inf")), ValueError,
     "seconds must be a time from 0 to 86400 s, not inf"),
    (lambda p: p.black_hole(86401.0), ValueError,
     "seconds must be a time from 0 to 86400 s, not 86401"),
    (lambda p: p.limit_bandwidth(10, "sideways"), ValueError,
     "Unknown direction 'sideways'; expected one of 'to-robot', 'to-client', 'both'"),
    (lambda p: korvosim.LinkProxy(0), ValueError, "robot_port must be in [1, 65535], not 0"),
    (lambda p: korvosim.LinkProxy(7447, listen_port=70000), ValueError,
     "listen_port must be in [0, 65535], not 70000"),
    (lambda p: korvosim.LinkProxy(7447, robot_host="robot.example"), ValueError,
     "not an IPv4 address: 'robot.example'"),
    (lambda p: korvosim.LinkProxy(7447, listen_port=p.port), RuntimeError,
     "cannot listen on 127.0.0.1:{port}: bind: Address already in use"),
], ids=["negative_delay", "nan_jitter", "infinite_stall", "black_hole_beyond_a_day",
        "unknown_direction", "robot_port_zero", "listen_port_too_big", "host_name",
        "port_in_use"])
def test_refused_arguments_say_why(call, error, text):
    with korvosim.LinkProxy(7447) as proxy:
        with pytest.raises(error) as raised:
            call(proxy)
        assert str(raised.value) == text.format(port=proxy.port)


def test_a_closed_proxy_refuses_calls_and_closes_once():
    proxy = korvosim.LinkProxy(7447)
    proxy.close()
    proxy.close()
    for call in (proxy.heal, proxy.reset, proxy.stats, lambda: proxy.stall()):
        with pytest.raises(RuntimeError, match="^LinkProxy is closed$"):
            call()


class LinkProgram:
    """A korvo-link process: its first line, then one reply per command."""

    def __init__(self, *args):
        self.process = subprocess.Popen([KORVO_LINK, *args], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.pending = b""
        self.first_line = self.line()

    def line(self):
        """The next line it prints; fails the test when none comes before the deadline."""
        end = time.monotonic() + DEADLINE_S
        while b"\n" not in self.pending:
            left = end - time.monotonic()
            if left <= 0 or not select.select([self.process.stdout], [], [], left)[0]:
                pytest.fail(f"korvo-link said nothing; so far {self.pending!r}")
            piece = os.read(self.process.stdout.fileno(), 4096)
            if not piece:
                pytest.fail(f"korvo-link ended: {self.pending!r} "
                            f"{self.process.stderr.read().decode()}")
            self.pending += piece
        line, self.pending = self.pending.split(b"\n", 1)
        return line.decode()

    def say(self, command):
        self.process.stdin.write(command.encode() + b"\n")
        self.process.stdin.flush()
        return self.line()

    def port(self):
        return int(re.match(r"korvo-link: forwarding 127\.0\.0\.1:(\d+) -> ", self.first_line)[1])

    def stats(self):
        reply = self.say("stats")
        assert reply.startswith("ok "), reply
        return {key: int(value) for key, value in
                (item.split("=") for item in reply.split()[1:])}

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait(timeout=DEADLINE_S)
        self.process.stdin.close()
        self.process.stdout.close()
        self.process.stderr.close()


@contextlib.contextmanager
def korvo_link(*args):
    program = LinkProgram(*args)
    try:
        yield program
    finally:
        program.close()


def test_the_program_forwards_and_takes_commands(robot_listener):
    robot_port = robot_listener.getsockname()[1]
    with korvo_link("--robot", f"127.0.0.1:{robot_port}", "--delay", "2", "--jitter", "1",
                    "--seed", "5", "--bandwidth", "10000000") as link:
        assert re.fullmatch(rf"korvo-link: forwarding 127\.0\.0\.1:\d+ -> 127\.0\.0\.1:{robot_port}",
                            link.first_line)
        client, robot = open_pair(link.port(), robot_listener)
        with client, robot:
            client.sendall(b"x" * 5000)
            assert receive(robot, 5000) == b"x" * 5000
            stats = counted(link.stats, "forwarded_to_robot", 5000)
            assert set(stats) == STATS_KEYS
            assert stats["accepted"] == 1

            assert link.say("stall to-client") == "ok"
            robot.sendall(b"later")
            assert nothing_to_read(client)
            assert link.say("resume to-client") == "ok"
            assert receive(client, 5) == b"later"
            # A comment and a blank line get no reply: the next reply is the next command's.
            link.process.stdin.write(b"# stall both\n\n")
            for command in ("delay 0", "bandwidth 0 both", "sleep 0.05", "blackhole 0", "heal"):
                assert link.say(command) == "ok", command
            client.sendall(b"passes")
            assert receive(robot, 6) == b"passes"
            assert link.say("reset") == "ok"
            with pytest.raises(ConnectionResetError):
                receive(client, 1)
        assert link.stats()["reset"] == 1
        assert link.say("quit") == "ok"
        assert link.process.wait(timeout=DEADLINE_S) == 0


def test_the_program_answers_each_bad_line_and_goes_on():
    with korvo_link("--robot", "127.0.0.1:7447") as link:
        assert link.say("stall sideways") == "error: usage: stall [to-robot|to-client|both] [SECONDS]"
        assert link.say("delay -5") == (
            "error: '-5' is not a number of milliseconds from 0 to 86400000")
        assert link.say("blackhole nan") == (
            "error: 'nan' is not a number of seconds from 0 to 86400")
        assert link.say("x" * 5000).startswith("error: a line is 1024 characters at most")
        assert link.say("fly").startswith("error: unknown command 'fly' (commands: delay,")
        assert link.say("heal") == "ok"


@pytest.mark.parametrize("how", ["end_of_input", "quit", "SIGINT", "SIGTERM"])
def test_the_program_stops(how):
    with korvo_link("--robot", "127.0.0.1:7447") as link:
        if how == "end_of_input":
            link.process.stdin.close()
        elif how == "quit":
            assert link.say("quit") == "ok"
        else:
            link.process.send_signal(getattr(signal, how))
        assert link.process.wait(timeout=DEADLINE_S) == 0


@pytest.mark.parametrize("args, status, text", [
    ([], 2, "korvo-link: --robot is required"),
    (["--robot", "127.0.0.1"], 2,
     "korvo-link: --robot takes HOST:PORT with a port from 1 to 65535, not '127.0.0.1'"),
    (["--robot", "127.0.0.1:0"], 2,
     "korvo-link: --robot takes HOST:PORT with a port from 1 to 65535, not '127.0.0.1:0'"),
    (["--robot", "127.0.0.1:7447", "--delay", "-1"], 2,
     "korvo-link: --delay takes a number of milliseconds from 0 to 86400000, not '-1'"),
    (["--robot", "127.0.0.1:7447", "--jitter", "nan"], 2,
     "korvo-link: --jitter takes a number of milliseconds from 0 to 86400000, not 'nan'"),
    (["--robot", "127.0.0.1:7447", "--bandwidth", "1.5"], 2,
     "korvo-link: --bandwidth takes a whole number, not '1.5'"),
    (["--robot", "127.0.0.1:7447", "--seed"], 2, "korvo-link: missing value after --seed"),
    (["--robot", "127.0.0.1:7447", "--loss", "3"], 2, "korvo-link: unknown argument --loss"),
    (["--robot", "robot.example:7447"], 2, "korvo-link: not an IPv4 address: 'robot.example'"),
], ids=["no_robot", "no_port", "port_zero", "negative_delay", "nan_jitter", "fraction_bandwidth",
        "missing_seed", "unknown_option", "host_name"])
def test_the_program_refuses_bad_options(args, status, text):
    done = subprocess.run([KORVO_LINK, *args], capture_output=True, text=True,
                          timeout=DEADLINE_S, stdin=subprocess.DEVNULL)
    assert done.returncode == status
    assert done.stderr.splitlines()[0] == text
    assert "usage: korvo-link --robot HOST:PORT" in done.stderr
    assert done.stdout == ""


def test_the_program_explains_itself_and_says_when_it_cannot_listen(robot_listener):
    done = subprocess.run([KORVO_LINK, "--help"], capture_output=True, text=True,
                          timeout=DEADLINE_S)
    assert done.returncode == 0
    assert done.stdout.startswith("usage: korvo-link --robot HOST:PORT")
    assert "blackhole SECONDS" in done.stdout
    taken = robot_listener.getsockname()[1]
    done = subprocess.run([KORVO_LINK, "--robot", "127.0.0.1:7447", "--listen",
                           f"127.0.0.1:{taken}"], capture_output=True, text=True,
                          timeout=DEADLINE_S, stdin=subprocess.DEVNULL)
    assert done.returncode == 1
    assert done.stderr.strip() == (
        f"korvo-link: cannot listen on 127.0.0.1:{taken}: bind: Address already in use")


# The library reaches this module's simulator only through the proxy.
@pytest.fixture(scope="module")
def proxy(simulator, port):
    with korvosim.LinkProxy(port) as link:
        yield link


@pytest.fixture(scope="module")
def zenoh_config(proxy, tmp_path_factory):
    gc.collect()  # no Robot of an earlier module keeps the shared session open
    path = str(tmp_path_factory.mktemp("zenoh") / "client.json5")
    korvosim.write_config(korvosim.connector_config(proxy.port), path)
    with pytest.MonkeyPatch.context() as env:
        env.setenv("ZENOH_CONFIG", path)
        yield path
    gc.collect()


def test_a_robot_reads_its_states_through_the_proxy_across_faults(simulator, proxy, zenoh_config):
    import korvovyr as kv

    def reads(hosted, robot, q):
        """Sets the simulated joints to `q` and waits until the robot's states say so."""
        hosted.set_joint_positions(q)
        retry_until(lambda: max(abs(a - b) for a, b in zip(
            robot.states()[kv.JointGroup.ARM_1].q, q)) < 1e-6, f"the states to read {q}")

    with connected_robot(simulator, "Olvar-L") as (robot, hosted):
        assert proxy.stats()["forwarded_to_client"] > 0
        reads(hosted, robot, [0.1] * 7)

        proxy.set_delay(0.02, jitter_s=0.005)
        reads(hosted, robot, [0.2] * 7)
        proxy.heal()

        resets = proxy.stats()["reset"]
        proxy.reset()  # the session connects again by itself
        assert proxy.stats()["reset"] > resets
        reads(hosted, robot, [0.3] * 7)

        proxy.black_hole(0)
        retry_until(lambda: not robot.connected(), "the robot to count the link lost")
        proxy.heal()  # resets the connection that lost data; the session connects again
        retry_until(robot.connected, "the robot to count the link back")
        reads(hosted, robot, [0.4] * 7)
        assert proxy.stats()["discarded_to_client"] > 0
