#!/usr/bin/env python3
"""The private desktop of scripts/desktop-session (which installs what it needs and runs this): a virtual X server (Xvfb) on a free display number with
the openbox window manager. Everything started here is stopped afterwards, and the command's
exit status is returned.

  scripts/desktop-session [--dbus] -- COMMAND [ARGS...]

  --dbus   run the command inside its own D-Bus session bus (dbus-run-session). The
           end-to-end tests do not need it: each of them starts a bus of its own.
"""

import os
import signal
import subprocess
import sys
import tempfile

import private_desktop

USAGE = __doc__


def main(argv):
    dbus = False
    args = list(argv)
    while args:
        if args[0] == "--dbus":
            dbus = True
            args.pop(0)
        elif args[0] == "--":
            args.pop(0)
            break
        elif args[0] in ("-h", "--help"):
            print(USAGE, end="")
            return 0
        elif args[0].startswith("-"):
            print(USAGE, end="", file=sys.stderr)
            return 2
        else:
            break
    if not args:
        print(USAGE, end="", file=sys.stderr)
        return 2
    for tool in private_desktop.missing_tools(("Xvfb", "openbox", "xprop")):
        print(f"desktop-session: {tool} is missing (scripts/install-deps --test installs it)",
              file=sys.stderr)
        return 1

    # After SIGINT or SIGTERM the session ends once the command has ended, with the shell's
    # status for the signal (130, 143). SIGTERM is passed on to the command; SIGINT from a
    # terminal has reached it already, as it reaches the whole foreground group.
    received = []

    def forward(signum, _frame):
        received.append(signum)
        if signum == signal.SIGTERM and command is not None and command.poll() is None:
            command.send_signal(signum)

    command = None
    signal.signal(signal.SIGINT, forward)
    signal.signal(signal.SIGTERM, forward)
    with tempfile.TemporaryDirectory(prefix="desktop-session.") as work:
        try:
            with private_desktop.x_display(work) as display:
                os.environ["DISPLAY"] = display
                if dbus:
                    args = ["dbus-run-session", "--", *args]
                if received:
                    return 128 + received[0]
                try:
                    command = subprocess.Popen(args)
                except OSError as error:
                    print(f"desktop-session: {args[0]}: {error.strerror}", file=sys.stderr)
                    return 127
                status = command.wait()
        except RuntimeError as error:
            print(f"desktop-session: {error}", file=sys.stderr)
            return 1
    if received:
        return 128 + received[0]
    return status if status >= 0 else 128 - status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
