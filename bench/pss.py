#!/usr/bin/env python3
"""Proportional set size (PSS) of a whole process tree, sampled while it runs.

A WebKitGTK program is three or more processes (UI, web content, network, sometimes a sandbox
helper between them), Chromium many more. PSS splits each shared page among the processes that
map it, so the sum over a tree counts the tree's memory once, unlike RSS. The kernel gives the
sum for one process in /proc/<pid>/smaps_rollup; this module adds it up over the root and all
of its descendants, found afresh at every sample so that children started later are counted.

The PSS of a process includes its share of every shared library page, and that share shrinks
and grows as other programs on the machine map the same libraries (another WebKit program, a
second launch); a long watch for leaks therefore also offers the tree's own memory: the PSS of
its anonymous and shared-memory pages only (process_owned_kib), where a heap, a JavaScript heap
or a buffer passed between the processes lives, and which no other program changes.

As a module: TreeSampler(root_pid[, interval, measure]).start() ... .stop(); .peak_kib, .series.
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


def process_rollup_kib(pid, fields):
    """Sum of the named smaps_rollup fields of one process in KiB, or None when it is gone (or a
    zombie, which has no memory) or the kernel does not report every one of the fields."""
    wanted = {name.encode() + b":" for name in fields}
    total, found = 0, set()
    try:
        with open(f"/proc/{pid}/smaps_rollup", "rb") as f:
            for line in f:
                name = line.split(maxsplit=1)[0] if line.strip() else b""
                if name in wanted:
                    total += int(line.split()[1])
                    found.add(name)
    except (OSError, ValueError):
        return None
    return total if found == wanted else None


def process_pss_kib(pid):
    """PSS of one process in KiB, or None when it is gone."""
    return process_rollup_kib(pid, ("Pss",))


def process_owned_kib(pid):
    """PSS of the anonymous and shared-memory pages of one process in KiB (no file-backed pages,
    so no shared libraries), or None when it is gone."""
    return process_rollup_kib(pid, ("Pss_Anon", "Pss_Shmem"))


def tree_cpu_seconds(root):
    """User plus system CPU time used so far by the tree under root, reaped children included.

    On a loaded machine the wall time of a start swings with the other work, while the CPU time
    it needs swings much less; the two together tell waiting from working."""
    return sum(tree_cpu_seconds_by_name(root).values())


def tree_cpu_seconds_by_name(root):
    """tree_cpu_seconds, split by process name (the kernel's short name: "WebKitWebProces"),
    which tells which process of a tree did the work."""
    seconds = {}
    for pid in tree_pids(root):
        try:
            with open(f"/proc/{pid}/stat", "rb") as f:
                stat = f.read()
        except OSError:
            continue
        name = stat[stat.index(b"(") + 1:stat.rindex(b")")].decode(errors="replace")
        fields = stat[stat.rindex(b")") + 2:].split()
        ticks = sum(int(x) for x in fields[11:15])
        seconds[name] = seconds.get(name, 0) + ticks / os.sysconf("SC_CLK_TCK")
    return seconds


def tree_pss_kib(root, measure=process_pss_kib):
    """(total PSS in KiB, number of processes counted) of the tree under root; measure may be
    another per-process function, such as process_owned_kib."""
    total, count = 0, 0
    for pid in tree_pids(root):
        pss = measure(pid)
        if pss is not None:
            total += pss
            count += 1
    return total, count


class TreeSampler:
    """Samples the PSS of the tree under a root process on a thread of its own."""

    def __init__(self, root, interval=0.02, measure=process_pss_kib):
        self.root = root
        self.interval = interval
        self.measure = measure
        self.series = []  # (seconds since start, KiB, processes)
        self.peak_kib = 0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._t0 = time.monotonic()

    def sample(self):
        """Takes one sample now; callable from any thread, e.g. right when a page has loaded."""
        kib, count = tree_pss_kib(self.root, self.measure)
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
