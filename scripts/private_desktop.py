"""The private desktop that the program is tested and measured in, written once for every user:
a virtual X server (Xvfb) with a window manager (openbox), a D-Bus session bus of its own, and a
home with its own XDG folders, so that nothing of the caller's desktop session leaks in and
nothing of a run leaks out.

Users: scripts/desktop-session (the X server for a command), the end-to-end harness
(tests/e2e/harness.cpp runs this file as `private_desktop.py world ROOT` for each test),
scripts/soak and the benchmarks (bench/harness.py) import it.

  private_desktop.py world ROOT
      Makes ROOT/home with its XDG folders and ROOT/runtime, starts a session bus, and writes the
      environment that programs of this world run with to standard output: NAME=VALUE entries,
      each ended by a NUL byte, and one more NUL byte at the end. Then it waits; SIGTERM stops
      the bus. The display comes from the caller's environment.
"""

import contextlib
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

# Variables of the caller's desktop session that must not reach the programs of a private one:
# its bus would make the program find a running copy elsewhere, its folders would hold another
# vault, and the program's own overrides would change what is tested.
FOREIGN_VARIABLES = ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
                     "XDG_RUNTIME_DIR", "XDG_CURRENT_DESKTOP", "XDG_SESSION_TYPE",
                     "WAYLAND_DISPLAY", "SESSION_MANAGER", "HALMO_URL", "HALMO_SMOKE_TEST",
                     "DBUS_SESSION_BUS_ADDRESS")

SCREEN = "1600x1000x24"


def stop_group(process, grace=5.0):
    """Ends a process started in a session of its own, and everything in its group."""
    if process.poll() is None:
        with contextlib.suppress(ProcessLookupError, PermissionError):
            os.killpg(process.pid, signal.SIGTERM)
        with contextlib.suppress(subprocess.TimeoutExpired):
            process.wait(grace)
    # Helpers that the leader left behind (WebKit's processes) would hold the display, the bus
    # or the port.
    with contextlib.suppress(ProcessLookupError, PermissionError):
        os.killpg(process.pid, signal.SIGKILL)
    with contextlib.suppress(subprocess.TimeoutExpired):
        process.wait(grace)


@contextlib.contextmanager
def started(args, grace=5.0, **kwargs):
    """A process in a session (and process group) of its own, stopped with its whole group when
    the block ends, whatever happens inside."""
    process = subprocess.Popen(args, start_new_session=True, **kwargs)
    try:
        yield process
    finally:
        stop_group(process, grace)


def wait_for(predicate, timeout, step=0.1):
    """Polls the predicate until it holds or the time is up; returns whether it held."""
    deadline = time.monotonic() + timeout
    while True:
        if predicate():
            return True
        if time.monotonic() >= deadline:
            return False
        time.sleep(step)


def make_home(home, folders=True):
    """Creates an empty home, with its XDG folders unless folders is false (a first start on a
    new account makes them itself); returns the variables that point there."""
    variables = {
        "HOME": str(home),
        "XDG_CONFIG_HOME": os.path.join(home, ".config"),
        "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
        "XDG_CACHE_HOME": os.path.join(home, ".cache"),
        "XDG_STATE_HOME": os.path.join(home, ".local", "state"),
    }
    os.makedirs(home, exist_ok=True)
    for name in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"):
        if folders:
            os.makedirs(variables[name], exist_ok=True)
    return variables


def make_runtime(folder):
    """Creates the runtime folder; GLib and D-Bus refuse one that others can read."""
    os.makedirs(folder, mode=0o700, exist_ok=True)
    os.chmod(folder, 0o700)
    return str(folder)


def environment(base, home_variables, runtime, bus_address=None, for_tests=True):
    """The environment of a program in the private desktop: the caller's, without its desktop
    session, with the private home, runtime folder and bus. for_tests adds what the end-to-end
    tests and the soak rely on: GTK's X11 backend (they look at windows through X11 tools, and
    the shortcut is an X11 grab) and settings kept in memory."""
    env = {k: v for k, v in base.items() if k not in FOREIGN_VARIABLES}
    env.update(home_variables)
    env["XDG_RUNTIME_DIR"] = str(runtime)
    # The accessibility bus would be started through the private bus as a service that outlives
    # the program; it plays no part in what is tested or measured.
    env["NO_AT_BRIDGE"] = "1"
    if for_tests:
        env["GDK_BACKEND"] = "x11"
        # So would dconf.
        env["GSETTINGS_BACKEND"] = "memory"
        # GTK's own input method: with ibus's GTK module installed (the Hangul test uses it, and
        # sets its own), GTK would pick ibus, whose daemon runs in that test alone.
        env["GTK_IM_MODULE"] = "gtk-im-context-simple"
        env.pop("XMODIFIERS", None)
    if bus_address:
        env["DBUS_SESSION_BUS_ADDRESS"] = bus_address
    return env


@contextlib.contextmanager
def session_bus(env, own_session=True):
    """A D-Bus session bus of its own; yields its address. With own_session=False the daemon
    stays in the caller's process group, so that stopping that group stops the bus as well."""
    process = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                               env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                               stdin=subprocess.DEVNULL, text=True, start_new_session=own_session)
    try:
        address = process.stdout.readline().strip()
        if not address:
            raise RuntimeError("dbus-daemon gave no address")
        yield address
    finally:
        if own_session:
            stop_group(process)
        else:
            process.terminate()
            with contextlib.suppress(subprocess.TimeoutExpired):
                process.wait(5)
            if process.poll() is None:
                process.kill()
                process.wait()


def window_manager_ready(env):
    """Whether a window manager announced itself through _NET_SUPPORTING_WM_CHECK on the root
    window (xprop is bounded in time: a wedged server must not hang the caller)."""
    try:
        done = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=env,
                              capture_output=True, text=True, timeout=2)
    except subprocess.TimeoutExpired:
        return False
    return "window id" in done.stdout


@contextlib.contextmanager
def x_display(workdir, wm_timeout=10.0, require_wm=True):
    """A virtual X server on a free display number with the openbox window manager; yields the
    DISPLAY value. Raises RuntimeError when the server does not start, or when the window manager
    has not announced itself in wm_timeout seconds and require_wm is set (otherwise it goes on
    with a warning). The logs are workdir/xvfb.log and workdir/openbox.log."""
    with contextlib.ExitStack() as stack:
        xvfb_log = stack.enter_context(open(os.path.join(workdir, "xvfb.log"), "w"))
        # With -displayfd the server picks the first free display number itself and writes it
        # once it accepts connections, so two sessions started at the same moment cannot take
        # the same number.
        read_fd, write_fd = os.pipe()
        try:
            xvfb = stack.enter_context(started(
                ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", SCREEN, "-nolisten", "tcp"],
                stdin=subprocess.DEVNULL, stdout=xvfb_log, stderr=xvfb_log, pass_fds=(write_fd,)))
        finally:
            os.close(write_fd)
        with os.fdopen(read_fd) as numbers:
            # The number arrives once the server listens, or the pipe closes when it fails.
            ready, _, _ = select.select([numbers], [], [], 10)
            number = numbers.readline().strip() if ready else ""
        if not number:
            with open(os.path.join(workdir, "xvfb.log")) as log:
                text = log.read()
            raise RuntimeError("Xvfb did not report a display in 10 s" if xvfb.poll() is None
                               else "Xvfb did not start:\n" + text)
        display = f":{number}"
        env = dict(os.environ, DISPLAY=display)

        wm_log_path = os.path.join(workdir, "openbox.log")
        wm_log = stack.enter_context(open(wm_log_path, "w"))
        # Stopped before the server (the stack unwinds in reverse), so that it does not complain
        # about a vanished display.
        wm = stack.enter_context(started(["openbox", "--sm-disable"], env=env,
                                         stdin=subprocess.DEVNULL, stdout=wm_log, stderr=wm_log))
        # Windows mapped before the window manager runs would miss their decorations and
        # placement.
        if not wait_for(lambda: window_manager_ready(env) or wm.poll() is not None, wm_timeout) \
                or wm.poll() is not None:
            with open(wm_log_path) as log:
                text = log.read()
            if require_wm:
                raise RuntimeError(f"openbox did not start on {display}:\n{text}")
            print(f"private desktop: openbox has not announced itself in {wm_timeout:g} s; "
                  "going on", file=sys.stderr)
        yield display


def missing_tools(tools=("Xvfb", "openbox", "xprop", "dbus-daemon")):
    return [tool for tool in tools if shutil.which(tool) is None]


def serve_world(root):
    """The `world` command: see the module's help."""
    variables = make_home(os.path.join(root, "home"))
    runtime = make_runtime(os.path.join(root, "runtime"))
    base = environment(os.environ, variables, runtime)
    # The bus stays in this process group, so that a caller that kills the group (as the
    # end-to-end harness does with everything it started) stops the bus too.
    with session_bus(base, own_session=False) as address:
        env = environment(os.environ, variables, runtime, address)
        out = sys.stdout.buffer
        for name, value in env.items():
            out.write(f"{name}={value}".encode() + b"\0")
        out.write(b"\0")
        out.flush()
        # Blocked only now, so that the bus does not inherit the mask; a signal that came
        # earlier ended this process at once, and the caller's group kill stops the bus.
        signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM, signal.SIGINT})
        signal.sigwait({signal.SIGTERM, signal.SIGINT})
    return 0


def main(argv):
    if len(argv) == 3 and argv[1] == "world":
        return serve_world(argv[2])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
