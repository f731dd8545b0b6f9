#!/usr/bin/env python3
"""The Windows installer under Wine, as a user runs it: a silent install into a new Wine prefix,
then the files, the Start-menu shortcut, the link scheme's keys and the uninstall entry, and the
installed program starting; then a silent uninstall, which must take all of that away again and
keep the user's configuration folder. An update over a running copy ends that copy politely
and starts the new one; an uninstall over a running copy ends it before removing anything.

  check.py --wine-run W --home H --installer I --program P --probe S --starter T --copies C
           --manifest M --app-id A --loader L --loader-license N --fake-loader F

L and N are the WebView2 SDK's loader and licence notice, which the installer must carry; F is the
tests' fake engine, which stands in for the runtime when the installed program starts.

H is made afresh: the Wine prefix and every folder Wine writes to live in it (scripts/wine-run),
never in the real home. Each check prints "ok - ..." or "FAILED - ..."; the exit status is 1 when
one failed, and the last line says how many passed.
"""

import argparse
import filecmp
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path, PureWindowsPath

UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall"
RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"


class Check:
    def __init__(self, args):
        self.args = args
        self.home = Path(args.home)
        self.prefix = self.home / "prefix"
        self.passed = 0
        self.failed = 0

    def expect(self, what, condition, detail=""):
        if condition:
            self.passed += 1
            print(f"ok - {what}")
        else:
            self.failed += 1
            print(f"FAILED - {what}" + (f": {detail}" if detail else ""))

    def wine(self, *command, korean=False, wait=False, display=False):
        # Wine prints text in the console's code page, which for its default locale has no Hangul;
        # under a Korean locale it is CP949, which holds the product name of the paths and values.
        env = dict(os.environ)
        if korean:
            env["LC_ALL"] = "ko_KR.UTF-8"
        options = []
        if display:
            # The program makes windows, which need the test's X display. The prefix's Wine
            # desktop keeps the display it started with, so the earlier runs' Wine server, and
            # with it that desktop, must have ended first (wine-run --display waits for the same
            # after the program).
            self.wait_for_server()
            options = ["--display"]
        run = subprocess.run([self.args.wine_run, *options, str(self.home), *command], env=env,
                             capture_output=True, timeout=300)
        if wait:
            # The NSIS uninstaller runs on from a copy of itself in the temporary folder after the
            # process started here has ended; waiting for the prefix's server to end, a few
            # seconds after its last process, waits for that copy.
            self.wait_for_server()
        return run

    def start(self, program):
        """Starts a program on the test's display and returns at once; the process ends when the
        prefix's Wine server does (wine-run --display), with the program's status."""
        self.wait_for_server()
        return subprocess.Popen([self.args.wine_run, "--display", str(self.home), program],
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

    def beside(self, *command):
        """Runs a program in the prefix, and on the display, of one started by start(), while
        that one runs: wine-run would wait for the prefix's server, which that one holds."""
        env = dict(os.environ, HOME=str(self.home), WINEPREFIX=str(self.prefix),
                   XDG_DATA_HOME=str(self.home / "data"), XDG_CONFIG_HOME=str(self.home / "config"),
                   XDG_CACHE_HOME=str(self.home / "cache"), WINEDEBUG="-all",
                   WINEDLLOVERRIDES="mscoree,mshtml=")
        # Files, not pipes: Wine's own processes that this run may start (its server, its desktop)
        # inherit the outputs and outlive the program, and a pipe would wait for them.
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            run = subprocess.run(["wine", *command], env=env, stdout=out, stderr=err, timeout=300)
            out.seek(0)
            err.seek(0)
            return subprocess.CompletedProcess(run.args, run.returncode, out.read(), err.read())

    def copies(self, end=False):
        """(the process of the running copy's window or None, every halmo.exe process)."""
        run = self.beside(self.args.copies, f"{self.args.app_id}.Instance", *(["end"] if end else []))
        lines = run.stdout.decode("ascii", "replace").split()
        text = " ".join(lines)
        window = re.search(r"window (\d+)", text)
        listed = re.search(r"processes((?: \d+)*)", text)
        return (int(window.group(1)) if window else None,
                [int(n) for n in listed.group(1).split()] if listed else [])

    def wait_for_copy(self, seconds=60):
        """The process of the running copy's window once there is one."""
        for _ in range(seconds * 2):
            window, _ = self.copies()
            if window is not None:
                return window
            time.sleep(0.5)
        return None

    def wait_for_server(self):
        subprocess.run(["wineserver", "--wait"], env=dict(os.environ, WINEPREFIX=str(self.prefix)),
                       check=True, timeout=300)

    def unix_path(self, path):
        """The file in the prefix behind a path on Wine's drive C:."""
        path = PureWindowsPath(path)
        assert path.drive.upper() == "C:", path
        return self.prefix.joinpath("drive_c", *path.parts[1:])

    def environment_folder(self, name):
        run = self.wine("cmd", "/c", "echo", f"%{name}%")
        text = run.stdout.decode("ascii").strip()
        assert run.returncode == 0 and text.startswith("C:\\"), (name, run)
        return PureWindowsPath(text)

    def reg_values(self, key):
        """The values of a key as {name: (type, data)}, or None when reg cannot read it (as when
        the key does not exist).

        The default value is listed under the name "" (reg prints it under a localised label)."""
        run = self.wine("reg", "query", key, korean=True)
        if run.returncode != 0:
            return None
        values = {}
        lines = run.stdout.decode("cp949").splitlines()
        assert lines[1] == key.replace("HKCU", "HKEY_CURRENT_USER"), lines
        for line in lines[2:]:
            if not line.startswith("    "):
                break
            name, kind, *data = line[4:].split("    ", 2)
            if name.startswith("(") and name.endswith(")"):
                name = ""
            values[name] = (kind, data[0] if data else "")
        return values

    def key_absent(self, key):
        # reg says in its own words, in the default locale, that the key is missing: evidence
        # that it is gone, where a failing reg would also give no values.
        run = self.wine("reg", "query", key)
        return (run.returncode == 1 and
                b"Unable to find the specified registry key" in run.stdout + run.stderr)


def main():
    parser = argparse.ArgumentParser()
    for name in ("wine-run", "home", "installer", "program", "probe", "starter", "copies", "manifest",
                 "app-id", "loader", "loader-license", "fake-loader"):
        parser.add_argument(f"--{name}", required=True)
    args = parser.parse_args()
    manifest = json.loads(Path(args.manifest).read_text(encoding="utf-8"))
    product, version = manifest["product"], manifest["version"]
    scheme_key = "HKCU\\Software\\Classes\\" + manifest["links"]["desktop"]["schemes"][0]

    shutil.rmtree(args.home, ignore_errors=True)
    Path(args.home).mkdir(parents=True)
    c = Check(args)

    local = c.environment_folder("LOCALAPPDATA")
    roaming = c.environment_folder("APPDATA")
    install_dir = local / "Programs" / product
    program = install_dir / "halmo.exe"
    uninstaller = install_dir / "uninstall.exe"
    shortcut = roaming / "Microsoft" / "Windows" / "Start Menu" / "Programs" / f"{product}.lnk"
    # A file of the user's configuration, which the uninstaller must leave.
    config = c.unix_path(roaming / args.app_id / "vault.json")
    uninstall_key = f"{UNINSTALL_KEY}\\{args.app_id}"

    # Wine runs every program with an administrator's rights, so what Windows would ask for is
    # read from the installer's application manifest, which the stub carries uncompressed.
    levels = re.findall(rb'requestedExecutionLevel level="(\w+)"',
                        Path(args.installer).read_bytes())
    c.expect("the installer asks for no elevation", levels == [b"asInvoker"], levels)

    # Install.
    run = c.wine(args.installer, "/S", wait=True)
    c.expect("the silent install ends with status 0", run.returncode == 0, run)
    files = sorted(p.name for p in c.unix_path(install_dir).iterdir()) \
        if c.unix_path(install_dir).is_dir() else None
    c.expect(f"the programs folder {install_dir} holds the program, the WebView2 loader with its "
             "licence and the uninstaller alone",
             files == ["WebView2Loader-LICENSE.txt", "WebView2Loader.dll", "halmo.exe",
                       "uninstall.exe"], files)
    c.expect("the installed program is the built one",
             c.unix_path(program).is_file() and
             filecmp.cmp(c.unix_path(program), args.program, shallow=False))
    loader = c.unix_path(install_dir / "WebView2Loader.dll")
    c.expect("the installed loader and its licence are the WebView2 SDK's",
             loader.is_file() and filecmp.cmp(loader, args.loader, shallow=False) and
             filecmp.cmp(c.unix_path(install_dir / "WebView2Loader-LICENSE.txt"),
                         args.loader_license, shallow=False))

    run = c.wine(args.probe, str(shortcut))
    lines = run.stdout.decode("utf-8").split("\n")
    c.expect(f"the Start-menu entry {shortcut.name} starts the installed program from its folder, "
             "with its icon",
             run.returncode == 0 and lines == [str(program), "", str(install_dir), str(program),
                                                "0", ""], run)

    scheme_keys = {
        scheme_key: {"": ("REG_SZ", f"URL:{product}"), "URL Protocol": ("REG_SZ", "")},
        scheme_key + r"\DefaultIcon": {"": ("REG_SZ", f'"{program}",0')},
        scheme_key + r"\shell\open\command": {"": ("REG_SZ", f'"{program}" "%1"')},
    }
    installed_scheme = {key: c.reg_values(key) for key in scheme_keys}
    for key, expected in scheme_keys.items():
        c.expect(f"{key} holds {expected}", installed_scheme[key] == expected,
                 installed_scheme[key])

    entry = {
        "DisplayName": ("REG_SZ", product),
        "DisplayVersion": ("REG_SZ", version),
        "UninstallString": ("REG_SZ", f'"{uninstaller}"'),
        "QuietUninstallString": ("REG_SZ", f'"{uninstaller}" /S'),
        "InstallLocation": ("REG_SZ", str(install_dir)),
        "DisplayIcon": ("REG_SZ", f'"{program}",0'),
        "NoModify": ("REG_DWORD", "0x1"),
        "NoRepair": ("REG_DWORD", "0x1"),
    }
    if "publisher" in manifest:
        entry["Publisher"] = ("REG_SZ", manifest["publisher"])
    found = c.reg_values(uninstall_key)
    c.expect(f"the uninstall entry {uninstall_key} holds {entry}", found == entry, found)

    # The installed program starts, takes hand-overs, and ends with status 0 when told to, as
    # by the tray's quit item; a crash under Wine leaves its report on standard error. A stale
    # command in the scheme's key shows whether the start registered the scheme again.
    # Wine cannot run the WebView2 Runtime: for this start the test's fake engine stands in for
    # the installed loader, which goes back before the uninstall.
    command_key = scheme_key + r"\shell\open\command"
    c.wine("reg", "add", command_key, "/ve", "/d", "stale", "/f")
    shutil.copyfile(args.fake_loader, loader)
    run = c.wine(args.starter, str(program), f"{args.app_id}.Instance", display=True)
    shutil.copyfile(args.loader, loader)
    c.expect("the installed program starts and, told to end, ends with status 0",
             run.returncode == 0 and run.stdout.strip() == b"0" and b"Unhandled" not in run.stderr,
             run)
    after_start = {key: c.reg_values(key) for key in scheme_keys}
    if after_start[command_key] == {"": ("REG_SZ", "stale")}:
        print("skip - the program does not register the link scheme at its start yet")
    else:
        # Registered again: its keys must be the installer's, or each start would change what
        # the installer registered (and the uninstaller would remove).
        c.expect("the program's start registers the link scheme as the installer did",
                 after_start == installed_scheme, after_start)

    # An update while the program runs: the installer asks the running copy to end, as the
    # tray's quit item would (status 0), replaces the locked program and starts the new copy.
    # The new copy finds the SDK's real loader and no runtime, so it waits in its message box:
    # alive, which is what shows that it was started; the test then ends it.
    shutil.copyfile(args.fake_loader, loader)
    first = c.start(str(program))
    before = c.wait_for_copy()
    c.expect("the installed program runs before the update", before is not None)
    run = c.beside(args.installer, "/S")
    c.expect("the silent install over a running copy ends with status 0", run.returncode == 0, run)
    _, after = c.copies()
    c.expect("the update started the new copy in the old one's place",
             len(after) == 1 and after[0] != before, (before, after))
    c.copies(end=True)
    try:
        status = first.wait(timeout=120)
    except subprocess.TimeoutExpired:
        first.kill()
        status = None
    c.expect("the running copy was asked to end and ended with status 0", status == 0,
             (status, first.stderr.read() if first.stderr else b""))
    c.expect("the update replaced the program and the loader",
             filecmp.cmp(c.unix_path(program), args.program, shallow=False) and
             filecmp.cmp(loader, args.loader, shallow=False))

    # Uninstall while the program runs, with a configuration file in place and the start at login
    # that the settings ask for: the copy ends first (status 0), then everything the installer
    # made goes, and the start at login with it, since its program is gone.
    config.parent.mkdir(parents=True, exist_ok=True)
    config.write_text('{"path": "C:\\\\memos"}', encoding="utf-8")
    settings = config.parent / "settings.json"
    settings.write_text('{"start_at_login": true}', encoding="utf-8")
    shutil.copyfile(args.fake_loader, loader)
    second = c.start(str(program))
    c.expect("the installed program runs before the uninstall", c.wait_for_copy() is not None)
    login = ("REG_SZ", f'"{program}" --background')
    deadline = time.monotonic() + 30
    while (c.reg_values(RUN_KEY) or {}).get(args.app_id) != login and time.monotonic() < deadline:
        time.sleep(0.5)
    c.expect("the installed program starts at login, as its settings ask",
             (c.reg_values(RUN_KEY) or {}).get(args.app_id) == login, c.reg_values(RUN_KEY))
    run = c.beside(str(uninstaller), "/S")
    c.expect("the silent uninstall ends with status 0", run.returncode == 0, run)
    try:
        # The uninstaller runs on from its copy in the temporary folder; the prefix's server,
        # and so this run, ends once both it and the program have.
        status = second.wait(timeout=120)
    except subprocess.TimeoutExpired:
        c.copies(end=True)
        second.kill()
        status = None
    c.expect("the uninstall ended the running copy first, with status 0", status == 0,
             (status, second.stderr.read() if second.stderr else b""))
    c.expect(f"the programs folder {install_dir} is gone", not c.unix_path(install_dir).exists())
    c.expect("the Start-menu entry is gone", not c.unix_path(shortcut).exists())
    for key in (scheme_key, uninstall_key):
        c.expect(f"{key} is gone", c.key_absent(key))
    # reg says in its own words that the value is missing (the key itself may be left empty).
    login_left = c.wine("reg", "query", RUN_KEY, "/v", args.app_id)
    c.expect(f"the start at login {RUN_KEY}\\{args.app_id} is gone",
             login_left.returncode == 1 and
             b"Unable to find the specified registry value" in login_left.stdout + login_left.stderr,
             login_left)
    c.expect("the settings file is kept", settings.is_file())
    c.expect("the configuration file is kept",
             config.is_file() and config.read_text(encoding="utf-8") == '{"path": "C:\\\\memos"}')

    print(f"{c.passed} passed, {c.failed} failed")
    return 1 if c.failed or c.passed == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
