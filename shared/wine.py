"""The Wine runtime of the project's Windows programs: the route that runs them (the 64-bit
loader and the 32-bit one beside it that scripts/setup-wine32.sh puts in the user's cache), the
prefix they run in, and a program run in it. The tests, the demo, the pictures and the benchmark
all start Wine through here.

The prefix belongs to the build tree and uses Wine's null graphics driver, so windows and
message boxes exist without a display. One persistent wineserver keeps every start fast.
Wine's background processes inherit the standard handles of the first program started in a
prefix and keep them open, so every Wine process here writes to files or /dev/null, never to
a pipe that a caller waits on.

  python3 -m shared.wine --prepare | --stop
      makes the prefix ready (and keeps its server running), or ends every Wine process of the
      prefixes the tests make.
"""
import contextlib
import fcntl
import os
import pathlib
import shutil
import signal
import subprocess
import sys

from shared import ROOT

PREFIX = pathlib.Path(os.environ.get("HV_WINEPREFIX", ROOT / "build" / "native" / "wineprefix"))
# The window at 120 pixels per inch needs a prefix of its own (test_dpi.py).
SCALED_PREFIX = PREFIX.with_name(PREFIX.name + "-120dpi")
# So does the group run through the route forced to emulation (scripts/setup-wine32.sh), since a
# prefix's server serves one route at a time: ctest names this one in HV_WINEPREFIX and the
# prepared prefix it is copied from in HV_WINEPREFIX_FROM.
EMULATED_PREFIX = PREFIX.with_name(PREFIX.name + "-emulated")
COPIED_FROM = pathlib.Path(os.environ["HV_WINEPREFIX_FROM"]) if os.environ.get("HV_WINEPREFIX_FROM") else None
# The folders of drive_c/windows that a copy of a prefix shares with the prefix it comes from.
SHARED_PREFIX_FOLDERS = ("system32", "syswow64", "winsxs")
# Where Wine writes into a home: the menu builder's menu entries and file types.
HOME_WATCHED = (".local/share", ".config")
# Every Wine start goes through the route that scripts/setup-wine32.sh made and this checkout's
# build folder names (ctest passes it on): its own 64-bit loader starts 32-bit programs through the
# preloader beside it (natively or under QEMU, by the route's mode), and its own server serves the
# prefix. Read once, so one process never mixes two routes.
ROUTE_POINTER = ROOT / "build" / "wine-route"
ROUTE = (pathlib.Path(os.environ["HV_WINE_ROUTE"]) if os.environ.get("HV_WINE_ROUTE") else
         pathlib.Path(ROUTE_POINTER.read_text().strip()) if ROUTE_POINTER.is_file() else None)
WINE_LOADER = ("usr", "lib", "wine", "wine64")
WINE_SERVER = ("usr", "lib", "wine", "wineserver")


def route_file(parts):
    """A file of the route, which must be there."""
    path = ROUTE_POINTER if ROUTE is None else ROUTE.joinpath(*parts)
    if ROUTE is None or not path.is_file():
        raise RuntimeError(f"{path} is missing: set up the Wine route with scripts/setup.sh")
    return path


def route_folder():
    """The route's folder, once it is there."""
    return route_file(WINE_LOADER).parents[len(WINE_LOADER) - 1]


def route_mode():
    """How the route runs 32-bit code, the end of its name: "native" (the kernel runs it, with the
    route's own loader and libraries) or "emulated" (under the route's qemu-i386)."""
    mode = route_folder().name.rpartition("-")[2]
    if mode not in ("native", "emulated"):
        raise RuntimeError(f"{route_folder()} names no mode: set up the Wine route with scripts/setup.sh")
    return mode


# Every Wine run starts without the kernel's address randomization, and so does everything it
# starts (the setting is inherited). Wine 8's 64-bit processes failed to start now and then ("wine:
# failed to map the shared user data: c0000018") on a kernel that places the program break anywhere
# in a gigabyte: 2 of 10,833 starts of the x86_64 stand-in game, 0 of 11,066 with randomization off.
# A suite starts over a thousand of them. Players' Wine meets the same; it is Wine's to mend.
NO_RANDOMIZATION = ("setarch", "-R")


def command(*args):
    """The command line that runs Wine through the route: a program and its arguments."""
    return [*NO_RANDOMIZATION, str(route_file(WINE_LOADER)), *map(str, args)]


def server(*args):
    """The command line of the route's wineserver for the prefix (-p, -k, -w)."""
    return [str(route_file(WINE_SERVER)), *args]


def home_of(prefix):
    """The home folder that every Wine run in `prefix` gets, made empty together with the prefix:
    what Wine keeps per user (menu entries, file types, the targets of the prefix's user folders)
    can then never land in the user's own home."""
    return prefix.with_name(prefix.name + "-home")


def _fresh_home(prefix):
    shutil.rmtree(home_of(prefix), ignore_errors=True)
    for folder in HOME_WATCHED:
        (home_of(prefix) / folder).mkdir(parents=True)


def environment(extra=None):
    env = {key: value for key, value in os.environ.items() if not key.startswith("XDG_")}
    env["HOME"] = str(home_of(PREFIX))
    # Without the menu builder, wineboot writes no menu entries or file types into that home.
    env.update(WINEPREFIX=str(PREFIX), WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d")
    # Children of every word size find the route's loaders from this, and every start the server.
    env.update(WINELOADER=str(route_file(WINE_LOADER)), WINESERVER=str(route_file(WINE_SERVER)))
    # A UTF-8 Unix locale keeps non-ASCII file names intact; Wine still runs with code page 1252.
    env.update(LC_ALL="C.UTF-8")
    env.pop("DISPLAY", None)
    if extra:
        env.update(extra)
    return env


def windows_path(path):
    """Wine maps the Unix root to drive Z:."""
    return "Z:" + str(pathlib.Path(path).resolve()).replace("/", "\\")


def _quiet_run(args, timeout, env=None, cwd=None, check=False):
    return subprocess.run(args, env=env or environment(), stdin=subprocess.DEVNULL, cwd=cwd,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=timeout, check=check)


@contextlib.contextmanager
def _locked(prefix):
    """Several test programs may prepare the same prefix at once; two wineboots in one prefix
    corrupt it, so the preparation is serialised on a lock file beside the prefix."""
    prefix.parent.mkdir(parents=True, exist_ok=True)
    with open(prefix.parent / (prefix.name + ".lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        yield


def prepare():
    """Create the prefix once (or copy it, see COPIED_FROM), switch it to the null driver, and keep
    one server running."""
    PREFIX.mkdir(parents=True, exist_ok=True)
    with _locked(PREFIX):
        if COPIED_FROM and not (PREFIX / ".halvern-null-driver").exists():
            # Prepared by its own tests' route, never by this one: its server would be restarted.
            if not (COPIED_FROM / ".halvern-null-driver").exists():
                raise RuntimeError(f"{COPIED_FROM} is not prepared yet (e2e_wine_prefix prepares it)")
            _copy_prefix(COPIED_FROM)
        _prepare_locked()


def _copy_prefix(made_from):
    """Make PREFIX a copy of a prepared prefix, with a home of its own: seconds, where a wineboot,
    which sets up the 32-bit half too, takes half a minute (more under the emulator)."""
    stop()
    copy = PREFIX.with_name(PREFIX.name + ".new")
    for unfinished in (PREFIX, copy):
        shutil.rmtree(unfinished, ignore_errors=True)
    shared = [made_from / "drive_c" / "windows" / name for name in SHARED_PREFIX_FOLDERS]

    def link_or_copy(source, target):
        # Wine's own DLLs and programs (1.2 of a prefix's 1.3 GB) are only ever read: both prefixes
        # can hold the same files. Everything else, the registry and the users' folders among it,
        # is copied, so that nothing written in one prefix shows in the other.
        if any(pathlib.Path(source).is_relative_to(folder) for folder in shared):
            try:
                os.link(source, target)
                return
            except OSError:  # a file system without hard links
                pass
        shutil.copy2(source, target)

    shutil.copytree(made_from, copy, symlinks=True, copy_function=link_or_copy)
    copy.rename(PREFIX)
    _fresh_home(PREFIX)


def prepare_scaled():
    """Switch to the prefix with 120 pixels per inch, and keep one server running in it.

    It is made once, as a copy of the prepared prefix with that one setting changed."""
    global PREFIX
    prepare()
    made_from, PREFIX = PREFIX, SCALED_PREFIX
    with _locked(PREFIX):
        marker = PREFIX / ".halvern-120dpi"
        if not (marker.exists() and home_of(PREFIX).is_dir()):  # else unfinished, or made before homes
            _copy_prefix(made_from)
            _quiet_run(command("reg", "add", r"HKCU\Control Panel\Desktop", "/v", "LogPixels", "/t", "REG_DWORD",
                               "/d", "120", "/f"), timeout=300, check=True)
            # The setting is read when the server starts.
            stop()
            marker.write_text("120 pixels per inch\n")
        _prepare_locked()


def route_runs_32_bit():
    """Whether the route holds 32-bit Wine: its i386 loader beside the 64-bit one. The route of
    scripts/setup-wine32.sh always does; a Wine of another lane may be 64-bit alone."""
    return ROUTE is not None and ROUTE.joinpath("usr", "lib", "wine", "wine").is_file()


def has_32_bit_half(prefix):
    """Whether 32-bit programs can start in the prefix: Wine's 32-bit system files are in it. A Wine
    without its 32-bit part makes the syswow64 folder empty, or none at all."""
    return (prefix / "drive_c" / "windows" / "syswow64" / "kernel32.dll").is_file()


def _prepare_locked():
    marker = PREFIX / ".halvern-null-driver"
    if marker.exists() and not ((has_32_bit_half(PREFIX) or not route_runs_32_bit()) and home_of(PREFIX).is_dir()):
        # Made before 32-bit Wine was set up: every 32-bit program would fail to start
        # (0xC0000135), and only a new prefix gets the 32-bit half. Or made in the user's home,
        # whose folders its user folders lead to.
        _quiet_run(server("-k"), timeout=60)
        _quiet_run(server("-w"), timeout=60)
        shutil.rmtree(PREFIX)
        PREFIX.mkdir(parents=True)
    route_used = PREFIX / ".halvern-wine-route"
    if marker.exists() and (not route_used.exists() or route_used.read_text() != str(ROUTE)):
        # The prefix's server and Wine's background processes may still come from another route
        # (or from the system's Wine): they would start their children through it.
        _quiet_run(server("-k"), timeout=60)
        _quiet_run(server("-w"), timeout=60)
    _quiet_run(server("-p"), timeout=60)
    if not marker.exists():
        _fresh_home(PREFIX)
        # "-u" creates the prefix in one pass. "-i" on a missing prefix lets the loader create
        # it first and then initialises it again: two service managers end up running, the RPC
        # service dies, and every later first window then waits ten seconds for the desktop.
        _quiet_run(command("wineboot", "-u"), timeout=900)
        _quiet_run(command("reg", "add", r"HKCU\Software\Wine\Drivers", "/v", "Graphics",
                            "/d", "null", "/f"), timeout=300)
        # The desktop started during the first boot still uses the old driver and refuses the
        # next program's windows: restart the server so the next start gets a fresh desktop.
        # Then the first program's windows work at once (test_home checks it on a new prefix).
        _quiet_run(server("-k"), timeout=60)
        _quiet_run(server("-w"), timeout=60)
        _quiet_run(server("-p"), timeout=60)
        if route_runs_32_bit() and not has_32_bit_half(PREFIX):
            raise RuntimeError(f"{PREFIX} has no 32-bit half, though the route {ROUTE} holds 32-bit Wine")
        marker.write_text("null graphics driver set\n")
    route_used.write_text(str(ROUTE))
    # A first program in a running prefix starts Wine's background processes; let that happen
    # here, with output to /dev/null, so later captured runs do not wait on inherited handles.
    _quiet_run(command("cmd", "/c", "exit"), timeout=300)


def stop():
    """End the prefix's server and with it every Wine process of the prefix (winedevice.exe and
    Wine's other background processes too), as at the end of a test run, the demo or the pictures."""
    if (PREFIX / "system.reg").exists():
        _quiet_run(server("-k"), timeout=60)
        _quiet_run(server("-w"), timeout=60)


def _exit_on_signal(number, frame):
    sys.exit(128 + number)


@contextlib.contextmanager
def stopped_at_end():
    """Runs the block and then stop(), also after an error, Ctrl+C or a termination signal."""
    previous = signal.signal(signal.SIGTERM, _exit_on_signal)
    try:
        yield
    finally:
        signal.signal(signal.SIGTERM, previous)
        stop()


def run_windows(program, args=(), timeout=120, extra_env=None, cwd=None):
    """Run a Windows program under Wine; return its exit code. Its own output goes to /dev/null."""
    completed = _quiet_run(command(program, *args), timeout=timeout,
                           env=environment(extra_env), cwd=cwd)
    return completed.returncode


def main():
    global PREFIX
    if "--prepare" in sys.argv:
        prepare()
        print("wine prefix ready:", PREFIX)
    if "--stop" in sys.argv:
        for prefix in (PREFIX, SCALED_PREFIX, EMULATED_PREFIX):  # every prefix the tests make
            PREFIX = prefix
            stop()


if __name__ == "__main__":
    main()
