"""Runs the project's Windows executables under 64-bit Wine for the end-to-end tests.

The prefix belongs to the build tree and uses Wine's null graphics driver, so windows and
message boxes exist without a display. One persistent wineserver keeps every start fast.
Wine's background processes inherit the standard handles of the first program started in a
prefix and keep them open, so every Wine process here writes to files or /dev/null, never to
a pipe that a caller waits on.
"""
import fcntl
import os
import pathlib
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]
WIN64_DIR = pathlib.Path(os.environ.get("HV_WIN64_DIR", ROOT / "build" / "win64"))
WIN32_DIR = pathlib.Path(os.environ.get("HV_WIN32_DIR", ROOT / "build" / "win32"))
PREFIX = pathlib.Path(os.environ.get("HV_WINEPREFIX", ROOT / "build" / "native" / "wineprefix"))


def wine_env(extra=None):
    env = dict(os.environ)
    env.update(WINEPREFIX=str(PREFIX), WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
    env.pop("DISPLAY", None)
    if extra:
        env.update(extra)
    return env


def windows_path(path):
    """Wine maps the Unix root to drive Z:."""
    return "Z:" + str(pathlib.Path(path).resolve()).replace("/", "\\")


def _quiet_run(args, timeout, env=None):
    return subprocess.run(args, env=env or wine_env(), stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=timeout)


def prepare():
    """Create the prefix once, switch it to the null driver, and keep one server running."""
    PREFIX.mkdir(parents=True, exist_ok=True)
    # Several test programs may prepare the same prefix at once; two wineboots in one prefix
    # corrupt it, so the preparation is serialised on a lock file beside the prefix.
    with open(PREFIX.parent / (PREFIX.name + ".lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        _prepare_locked()


def _prepare_locked():
    marker = PREFIX / ".halvern-null-driver"
    _quiet_run(["wineserver", "-p"], timeout=60)
    if not marker.exists():
        _quiet_run(["wineboot", "-i"], timeout=900)
        _quiet_run(["wine", "reg", "add", r"HKCU\Software\Wine\Drivers", "/v", "Graphics",
                    "/d", "null", "/f"], timeout=300)
        marker.write_text("null graphics driver set\n")
    # A first program in a running prefix starts Wine's background processes; let that happen
    # here, with output to /dev/null, so later captured runs do not wait on inherited handles.
    _quiet_run(["wine", "cmd", "/c", "exit"], timeout=300)


def run_windows(program, args=(), timeout=120, extra_env=None, cwd=None):
    """Run a Windows program under Wine; return its exit code. Its own output goes to /dev/null."""
    completed = _quiet_run(["wine", str(program), *map(str, args)], timeout=timeout,
                           env=wine_env(extra_env))
    return completed.returncode


if __name__ == "__main__":
    if "--prepare" in sys.argv:
        prepare()
        print("wine prefix ready:", PREFIX)
