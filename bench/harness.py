"""What the program-level benchmarks share: a headless desktop session, fresh homes, the demo
service, child processes that are always stopped, medians and the result files.

Every process started here is started in a session of its own and stopped, with its whole
process group, when the `with` block that started it ends, whatever happens inside.
"""

import contextlib
import functools
import json
import os
import platform
import random
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "scripts"))
import private_desktop  # noqa: E402
# The machine is shared; the load around a run says how much its absolute figures mean.
LOAD_AT_START = os.getloadavg()

# Extra environment for every WebKit program alike, program and baselines. Empty: WebKitGTK runs
# here without any (as root on Xvfb it starts, and picks its own rendering mode), so the
# programs are measured as a user would run them. BENCH_WEBKIT_ENV="NAME=VALUE,..." sets
# some, e.g. WEBKIT_DISABLE_COMPOSITING_MODE=1, to compare. The a11y bus is left alone: it runs
# under the shared session bus, outside the measured process trees.
WEBKIT_ENV = dict(item.split("=", 1) for item in os.environ.get("BENCH_WEBKIT_ENV", "").split(",")
                  if "=" in item)


def private_network():
    """Re-executes the calling script in a network namespace of its own, with only loopback.

    halmo-test's service address is fixed at 127.0.0.1:47614, which the end-to-end tests use as
    well; in its own namespace a benchmark neither waits for them nor disturbs them. Loopback is
    the same kernel path inside as outside. Without root (unshare fails) it stays where it is."""
    if os.environ.get("BENCH_NETNS") == "1":
        return
    if not shutil.which("unshare") or not shutil.which("ip") or subprocess.run(
            ["unshare", "-n", "true"], capture_output=True).returncode != 0:
        print("bench: no private network namespace; port 47614 must be free", file=sys.stderr)
        return
    sys.stdout.flush()
    sys.stderr.flush()
    os.execvpe("unshare", ["unshare", "-n", "--", "sh", "-c", 'ip link set lo up && exec "$@"',
                           "sh", sys.executable, *sys.argv], dict(os.environ, BENCH_NETNS="1"))


def machine_info():
    cpu = "unknown"
    with contextlib.suppress(OSError), open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    mem_kib = 0
    with contextlib.suppress(OSError), open("/proc/meminfo") as f:
        mem_kib = int(f.readline().split()[1])
    return {"nproc": os.cpu_count(), "cpu": cpu, "memory_gib": round(mem_kib / 2**20, 1),
            "kernel": platform.release()}


def median(values):
    return statistics.median(values) if values else None


def summary(values):
    if not values:
        return {"n": 0}
    return {"n": len(values), "median": statistics.median(values), "min": min(values),
            "max": max(values), "stdev": statistics.stdev(values) if len(values) > 1 else 0.0}


def ratio_interval(numerators, denominators, level=0.9, draws=2000):
    """Bootstrap interval of median(numerators) / median(denominators): the runs of each side
    are drawn again with replacement, many times. On a shared machine it says how far the ratio
    can be trusted; a fixed seed keeps a result file reproducible from its samples."""
    if len(numerators) < 2 or len(denominators) < 2:
        return None
    rng = random.Random(0)
    values = sorted(
        statistics.median(rng.choices(numerators, k=len(numerators))) /
        statistics.median(rng.choices(denominators, k=len(denominators)))
        for _ in range(draws))
    tail = (1 - level) / 2
    return [round(values[int(tail * draws)], 4), round(values[int((1 - tail) * draws) - 1], 4)]


def paired_ratio(numerator, denominator):
    """Median over the rounds that both sides completed of their ratio in that round, from
    {round: value} maps. Runs of one round are seconds apart and share the machine's load."""
    both = sorted(set(numerator) & set(denominator))
    return statistics.median(numerator[r] / denominator[r] for r in both) if both else None


def ratio_entry(name, numerator, denominator, aim=None, lower_is_better=True, samples=None,
                paired=None):
    """One line of the ratio plot: numerator / denominator, with the aim it is held to. With
    samples=(numerator runs, denominator runs), also the bootstrap 90 % interval; with
    paired=({round: value}, {round: value}), also the median of the per-round ratios."""
    value = numerator / denominator if numerator and denominator else None
    entry = {"name": name, "ratio": value, "aim": aim, "lower_is_better": lower_is_better}
    if value is not None and aim is not None:
        entry["met"] = value <= aim if lower_is_better else value >= aim
    if value is not None and samples is not None:
        entry["interval_90"] = ratio_interval(*samples)
    if value is not None and paired is not None:
        entry["paired_median"] = paired_ratio(*paired)
    return entry


def write_result(path, result):
    result = {"machine": machine_info(),
              "date": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime()),
              "load_average": {"start": [round(x, 2) for x in LOAD_AT_START],
                               "end": [round(x, 2) for x in os.getloadavg()]}, **result}
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        json.dump(result, f, indent=1)
        f.write("\n")


def find_program(build_dir, *names):
    """The first of the names that the build produced, as a path, or None."""
    for name in names:
        for path in (os.path.join(build_dir, name), os.path.join(build_dir, "bench", name)):
            if os.access(path, os.X_OK) and os.path.isfile(path):
                return path
    return None


# Child processes in a session of their own, stopped with their whole group (a grace of 3 s).
stop_group = functools.partial(private_desktop.stop_group, grace=3.0)
started = functools.partial(private_desktop.started, grace=3.0)


def wait_for(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(0.02)
    raise TimeoutError(f"timed out waiting for {what}")


def port_open(port):
    with socket.socket() as s:
        s.settimeout(0.2)
        return s.connect_ex(("127.0.0.1", port)) == 0


@contextlib.contextmanager
def desktop_session():
    """An X server, a window manager and a session bus, shared by every run of a benchmark.

    Yields the environment to run programs in. A display already named by BENCH_DISPLAY is used
    as it is (the window manager is then the caller's business)."""
    with contextlib.ExitStack() as stack:
        workdir = stack.enter_context(tempfile.TemporaryDirectory(prefix="halmo-bench-"))
        runtime = private_desktop.make_runtime(os.path.join(workdir, "runtime"))
        # Nothing of the caller's XDG, D-Bus, program or WebKit settings: the subjects run as a
        # user would run them, with WEBKIT_ENV alone added.
        base = {k: v for k, v in os.environ.items()
                if not k.startswith(("XDG_", "DBUS_", "HALMO_", "WEBKIT_"))}
        env = private_desktop.environment(base, {}, runtime, for_tests=False)
        env.update(WEBKIT_ENV, LANG="C.UTF-8")
        if os.environ.get("BENCH_DISPLAY"):
            env["DISPLAY"] = os.environ["BENCH_DISPLAY"]
        else:
            # Every subject of a benchmark shares the session, so a window manager slow to start
            # on a loaded machine only delays the first run.
            env["DISPLAY"] = stack.enter_context(
                private_desktop.x_display(workdir, wm_timeout=30, require_wm=False))
        env["DBUS_SESSION_BUS_ADDRESS"] = stack.enter_context(private_desktop.session_bus(env))
        env["BENCH_WORKDIR"] = workdir
        yield env


@contextlib.contextmanager
def fresh_home(env):
    """A new, empty home, as a first start on a new account sees it."""
    base = env.get("BENCH_WORKDIR") or tempfile.gettempdir()
    home = tempfile.mkdtemp(prefix="home-", dir=base)
    try:
        yield dict(env, **private_desktop.make_home(home, folders=False))
    finally:
        shutil.rmtree(home, ignore_errors=True)


@contextlib.contextmanager
def demo_service(program, port, log_path, inject=None):
    """The demo service on 127.0.0.1:<port>, ready to answer when the block starts."""
    if port_open(port):
        raise RuntimeError(f"port {port} is taken; stop whatever listens there first")
    args = [program, "--port", str(port), "--log", log_path]
    if inject:
        args += ["--inject", inject]
    with open(log_path + ".stderr", "w") as err, \
            started(args, stdout=subprocess.DEVNULL, stderr=err) as process:
        wait_for(lambda: port_open(port) or process.poll() is not None, 10, "the demo service")
        if process.poll() is not None:
            raise RuntimeError(f"the demo service exited with {process.returncode}")
        yield process


def app_id(build_dir):
    """The application identifier the build gave the program (its configuration folder)."""
    try:
        with open(os.path.join(build_dir, "CMakeCache.txt")) as f:
            for line in f:
                if line.startswith("HALMO_APP_ID:"):
                    return line.split("=", 1)[1].strip()
    except OSError:
        pass
    return "app.halmo.desktop"


def prepare_vault(run_env, identifier):
    """A small vault, chosen in vault.json as a pick would have left it: note.md and nine more
    notes, four of them in a folder. Returns its path."""
    vault = os.path.join(run_env["HOME"], "vault")
    os.makedirs(os.path.join(vault, "일기"))
    with open(os.path.join(vault, "note.md"), "w") as f:
        f.write("# 메모\n\n벤치마크용 메모.\n")
    for i in range(9):
        folder = vault if i < 5 else os.path.join(vault, "일기")
        with open(os.path.join(folder, f"메모 {i}.md"), "w") as f:
            f.write(f"# 메모 {i}\n\n" + "오늘의 할 일. " * 20 + "\n")
    config = os.path.join(run_env["XDG_CONFIG_HOME"], identifier)
    os.makedirs(config)
    with open(os.path.join(config, "vault.json"), "w") as f:
        f.write(json.dumps({"path": vault}, ensure_ascii=False, separators=(",", ":")))
    return vault
