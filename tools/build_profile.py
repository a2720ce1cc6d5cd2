#!/usr/bin/env python3
"""Where a Ninja build spent its time: the slowest steps of the last build and its critical path
(the chain of steps, each waiting for the one before, that set the build's wall time).

    python3 tools/build_profile.py [BUILD_DIR] [--top N] [--all]

Step times come from BUILD_DIR/.ninja_log, the dependencies between steps from `ninja -t graph`.
Ninja appends to its log at every build; by default only the steps of the last build count
(a build's entries end in time order, so a step that ends before the one logged just before it
starts a new build). --all takes the latest run of every step instead, as after a build from
scratch followed by incremental ones.
"""

import argparse
import collections
import os
import re
import subprocess
import sys

Step = collections.namedtuple("Step", "start end outputs")


def read_log(path, last_build_only):
    """The steps of .ninja_log (format v5 or later): one Step per command, its outputs together."""
    with open(path, encoding="utf-8", errors="replace") as log:
        header = log.readline()
        if not header.startswith("# ninja log v"):
            raise SystemExit(f"{path}: not a ninja log")
        builds, entries, last_end = [], [], -1
        for line in log:
            fields = line.rstrip("\n").split("\t")
            if len(fields) != 5:
                continue
            start, end, output, command_hash = int(fields[0]), int(fields[1]), fields[3], fields[4]
            if end < last_end:
                builds.append(entries)
                entries = []
            last_end = end
            entries.append((start, end, output, command_hash))
        builds.append(entries)
    chosen = builds[-1] if last_build_only else [e for build in builds for e in build]
    latest = {}
    for start, end, output, command_hash in chosen:
        latest[output] = (start, end, command_hash)
    # A command with several outputs is logged once per output, with the same times and hash.
    steps = {}
    for output, (start, end, command_hash) in latest.items():
        steps.setdefault((start, end, command_hash), []).append(output)
    return [Step(start, end, sorted(outputs)) for (start, end, _), outputs in steps.items()]


NODE = re.compile(r'^"(0x[0-9a-f]+)" \[label="(.*)"(, shape=ellipse)?\]$')
EDGE = re.compile(r'^"(0x[0-9a-f]+)" -> "(0x[0-9a-f]+)"')


def read_graph(build_dir):
    """Maps every file Ninja knows to the files its producing step reads (inputs, implicit and
    order-only alike), from `ninja -t graph`."""
    dot = subprocess.run(["ninja", "-C", build_dir, "-t", "graph"], capture_output=True,
                         text=True, check=True).stdout
    labels, rule_nodes, into = {}, set(), collections.defaultdict(list)
    for line in dot.splitlines():
        node = NODE.match(line)
        if node:
            labels[node.group(1)] = node.group(2)
            if node.group(3):
                rule_nodes.add(node.group(1))
            continue
        edge = EDGE.match(line)
        if edge:
            into[edge.group(2)].append(edge.group(1))
    inputs = {}
    for node, label in labels.items():
        if node in rule_nodes:
            continue
        sources = []
        for source in into.get(node, []):
            # A step with one input and one output is a direct edge; others go through the
            # step's own node.
            sources.extend(into.get(source, []) if source in rule_nodes else [source])
        inputs[label] = [labels[s] for s in sources if s in labels]
    return inputs


def critical_path(steps, inputs):
    """The chain of steps with the largest summed duration, first step first."""
    by_output = {}
    for step in steps:
        for output in step.outputs:
            by_output[output] = step
    memo = {}

    def longest(path_name):
        # Iterative depth-first search: the graph is deep enough to exhaust Python's recursion.
        stack = [(path_name, False)]
        while stack:
            name, expanded = stack.pop()
            if name in memo:
                continue
            sources = inputs.get(name, [])
            if not expanded:
                stack.append((name, True))
                stack.extend((s, False) for s in sources if s not in memo)
                continue
            best = max(((memo[s][0], s) for s in sources), default=(0, None))
            step = by_output.get(name)
            own = (step.end - step.start) if step else 0
            memo[name] = (best[0] + own, best[1])
        return memo[path_name]

    end = max(by_output, key=lambda o: longest(o)[0], default=None)
    chain = []
    while end is not None:
        step = by_output.get(end)
        if step and (not chain or chain[-1] is not step):
            chain.append(step)
        end = memo[end][1]
    return list(reversed(chain))


def seconds(ms):
    return f"{ms / 1000:7.1f} s"


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("build_dir", nargs="?", default="build")
    parser.add_argument("--top", type=int, default=10, help="how many of the slowest steps")
    parser.add_argument("--all", action="store_true", help="every build of the log, not the last")
    args = parser.parse_args(argv)

    steps = read_log(os.path.join(args.build_dir, ".ninja_log"), not args.all)
    if not steps:
        print("no steps in the log")
        return 0
    total = sum(s.end - s.start for s in steps)
    wall = max(s.end for s in steps) - min(s.start for s in steps)
    print(f"{len(steps)} steps, {seconds(total).strip()} of work in {seconds(wall).strip()} "
          f"of wall time")
    print(f"\nslowest {min(args.top, len(steps))} steps:")
    for step in sorted(steps, key=lambda s: s.start - s.end)[:args.top]:
        print(f"  {seconds(step.end - step.start)}  {step.outputs[0]}")

    chain = critical_path(steps, read_graph(args.build_dir))
    print(f"\ncritical path, {seconds(sum(s.end - s.start for s in chain)).strip()}:")
    for step in chain:
        print(f"  {seconds(step.end - step.start)}  {step.outputs[0]}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
