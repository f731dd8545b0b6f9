#!/usr/bin/env python3
"""Proportional set size (PSS) of a whole process tree, sampled while it runs.

A WebKitGTK program is three or more processes (UI, web content, network, sometimes a sandbox
helper between them), Chromium many more. PSS splits each shared page among the processes that
map it, so the sum over a tree counts the tree's memory once, unlike RSS. The kernel gives the
sum for one process in /proc/<pid>/smaps_rollup; this module adds it up over the root and all
of its descendants, found afresh at every sample so that children started later are counted.

As a module: TreeSampler(root_pid).start() ... .stop(); .peak_kib, .series.
As a program: pss.py [--interval-ms N] [--json FILE] -- COMMAND [ARG...]
  runs the command, samples its tree until it exits, prints the peak PSS in KiB and, with
  --json, writes {"peak_kib": ..., "series": [[seconds, kib, processes], ...]}.
"""

import argparse
import json
import os
import subprocess
import sys
import threading
import time


def _children(pid):
    """Children of every thread of pid (a child belongs to the thread that forked it)."""
    found = []
    try:
        tids = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return found  # gone
    for tid in tids:
        try:
            with open(f"/proc/{pid}/task/{tid}/children", "rb") as f:
                found.extend(int(child) for child in f.read().split())
        except OSError:
            continue
    return found


def tree_pids(root):
    """The root and all of its living descendants."""
    pids, todo = [], [root]
    while todo:
        pid = todo.pop()
        pids.append(pid)
        todo.extend(_children(pid))
    return pids


def process_pss_kib(pid):
    """PSS of one process in KiB, or None when it is gone (or a zombie, which has no memory)."""
    try:
        with open(f"/proc/{pid}/smaps_rollup", "rb") as f:
            for line in f:
                if line.startswith(b"Pss:"):
                    return int(line.split()[1])
    except (OSError, ValueError):
        return None
    return None


def tree_cpu_seconds(root):
    """User plus system CPU time used so far by the tree under root, reaped children included.

    On a loaded machine the wall time of a start swings with the other work, while the CPU time
    it needs swings much less; the two together tell waiting from working."""
    ticks = 0
    for pid in tree_pids(root):
        try:
            with open(f"/proc/{pid}/stat", "rb") as f:
                stat = f.read()
        except OSError:
            continue
        fields = stat[stat.rindex(b")") + 2:].split()
        # utime, stime, cutime, cstime: fields 14 to 17 of stat(5), 12 to 15 after the name.
        ticks += sum(int(x) for x in fields[11:15])
    return ticks / os.sysconf("SC_CLK_TCK")


def tree_pss_kib(root):
    """(total PSS in KiB, number of processes counted) of the tree under root."""
    total, count = 0, 0
    for pid in tree_pids(root):
        pss = process_pss_kib(pid)
        if pss is not None:
            total += pss
            count += 1
    return total, count


class TreeSampler:
    """Samples the PSS of the tree under a root process on a thread of its own."""

    def __init__(self, root, interval=0.02):
        self.root = root
        self.interval = interval
        self.series = []  # (seconds since start, KiB, processes)
        self.peak_kib = 0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._t0 = time.monotonic()

    def sample(self):
        """Takes one sample now; callable from any thread, e.g. right when a page has loaded."""
        kib, count = tree_pss_kib(self.root)
        if count:
            self.series.append((round(time.monotonic() - self._t0, 4), kib, count))
            self.peak_kib = max(self.peak_kib, kib)
        return kib

    def _run(self):
        while not self._stop.is_set():
            self.sample()
            self._stop.wait(self.interval)

    def start(self):
        self._t0 = time.monotonic()
        self._thread.start()
        return self

    def stop(self):
        self._stop.set()
        self._thread.join()
        return self.peak_kib


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--interval-ms", type=float, default=20)
    parser.add_argument("--json", help="write the peak and the series to this file")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        parser.error("no command given")
    process = subprocess.Popen(command)
    sampler = TreeSampler(process.pid, args.interval_ms / 1000).start()
    status = process.wait()
    peak = sampler.stop()
    print(peak)
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"peak_kib": peak, "series": sampler.series}, f)
    return status


if __name__ == "__main__":
    sys.exit(main())
