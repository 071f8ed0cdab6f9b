"""Runs the project's Windows executables under Wine for the end-to-end tests.

The prefix belongs to the build tree and uses Wine's null graphics driver, so windows and
message boxes exist without a display. One persistent wineserver keeps every start fast.
Wine's background processes inherit the standard handles of the first program started in a
prefix and keep them open, so every Wine process here writes to files or /dev/null, never to
a pipe that a caller waits on.

For the launcher tests:
  GameFolder      a fresh game folder under /tmp (BaseEF, Halvern, the stand-in game as stvoy.exe,
                  the launcher), with the stand-in's log and dump fixture kept outside it
  run_launcher()  runs the launcher through the UI driver and returns a Report: exit code,
                  every MessageBoxA call with its exact bytes, the boxes shown, every top-level
                  window, the launcher's own window with its memo, and the stand-in's starts
Texts that the launcher gives as ANSI bytes come back as bytes (MessageBoxCall, Dialog,
GameRun.cmdline); in the raw window records they are str with one character per byte, so
ansi(text) gives the bytes.
"""
import contextlib
import dataclasses
import fcntl
import json
import os
import pathlib
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
WIN64_DIR = pathlib.Path(os.environ.get("HV_WIN64_DIR", ROOT / "build" / "win64"))
WIN32_DIR = pathlib.Path(os.environ.get("HV_WIN32_DIR", ROOT / "build" / "win32"))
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
# The build of the launcher that the tests run: "win32", the i686 release executable (32-bit Wine
# of the route, see scripts/setup-wine32.sh), or "win64", the x86_64 build. ctest runs every module
# that starts the launcher once with each. The stand-in game is of the same build, so the 32-bit
# launcher starts a 32-bit game as on a player's machine; the other helpers are x86_64 always.
LAUNCHER_BUILDS = {"win32": (WIN32_DIR, 32), "win64": (WIN64_DIR, 64)}


def select_launcher(arch):
    """Make GameFolder copy the launcher of that build ("win32" or "win64")."""
    global LAUNCHER_ARCH, LAUNCHER_DIR, LAUNCHER_BITS
    if arch not in LAUNCHER_BUILDS:
        raise ValueError(f"launcher build {arch!r}: expected one of {sorted(LAUNCHER_BUILDS)}")
    LAUNCHER_ARCH = arch
    LAUNCHER_DIR, LAUNCHER_BITS = LAUNCHER_BUILDS[arch]


select_launcher(os.environ.get("HV_LAUNCHER_ARCH", "win64"))

LAUNCHER_NAME = "HalvernLauncher.exe"
GAME_NAME = "stvoy.exe"
PROBE_ARGUMENTS = b"+set fs_game halvern +com_hunkmegs +condump test.txt +quit"
FINAL_ARGUMENTS = b"+set fs_game halvern"


# The console dump the stand-in game writes from its fixture, in the game's form: CR LF lines, the
# version text at characters 10 to 13 of the first line, the setting on a later one.
def dump_first_line(version):
    return "ST:V HM  " + version + " win-x86 Dec  1 2026"


def dump_setting_line(value):
    return f'"com_hunkmegs" is:"{value}" default:"56"'


def dump_text(version="1.20", value="64", setting=None):
    setting = setting if setting is not None else dump_setting_line(value)
    return "\r\n".join([dump_first_line(version), "----- Initializing -----", setting,
                        "----- Done -----"]) + "\r\n"

# Show commands for run_launcher(show=...).
SW_HIDE, SW_SHOWNORMAL, SW_SHOWMINIMIZED, SW_SHOWMAXIMIZED, SW_SHOWMINNOACTIVE = 0, 1, 2, 3, 7
MB_ICONERROR, MB_ICONWARNING = 0x10, 0x30
# Variables that steer the stand-in game and the driver's test target; never inherited from
# the caller's environment, so one run cannot leak into the next.
_STEERING = ("HV_STANDIN_LOG", "HV_STANDIN_DUMP", "HV_STANDIN_DELAY_MS", "HV_STANDIN_NODUMP",
             "HV_STANDIN_HOLD_MS", "HV_STANDIN_WINDOWS", "HV_STANDIN_RELEASE", "HV_STANDIN_PLAY",
             "HV_STANDIN_END_SESSION", "HV_STANDIN_HANDOFF", "HV_TARGET_MODE")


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


def wine(*args):
    """The command line that runs Wine through the route: a program and its arguments."""
    return [*NO_RANDOMIZATION, str(route_file(WINE_LOADER)), *map(str, args)]


def wineserver(*args):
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


def wine_env(extra=None):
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
    return subprocess.run(args, env=env or wine_env(), stdin=subprocess.DEVNULL, cwd=cwd,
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
            _quiet_run(wine("reg", "add", r"HKCU\Control Panel\Desktop", "/v", "LogPixels", "/t", "REG_DWORD",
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
        _quiet_run(wineserver("-k"), timeout=60)
        _quiet_run(wineserver("-w"), timeout=60)
        shutil.rmtree(PREFIX)
        PREFIX.mkdir(parents=True)
    route_used = PREFIX / ".halvern-wine-route"
    if marker.exists() and (not route_used.exists() or route_used.read_text() != str(ROUTE)):
        # The prefix's server and Wine's background processes may still come from another route
        # (or from the system's Wine): they would start their children through it.
        _quiet_run(wineserver("-k"), timeout=60)
        _quiet_run(wineserver("-w"), timeout=60)
    _quiet_run(wineserver("-p"), timeout=60)
    if not marker.exists():
        _fresh_home(PREFIX)
        # "-u" creates the prefix in one pass. "-i" on a missing prefix lets the loader create
        # it first and then initialises it again: two service managers end up running, the RPC
        # service dies, and every later first window then waits ten seconds for the desktop.
        _quiet_run(wine("wineboot", "-u"), timeout=900)
        _quiet_run(wine("reg", "add", r"HKCU\Software\Wine\Drivers", "/v", "Graphics",
                         "/d", "null", "/f"), timeout=300)
        # The desktop started during the first boot still uses the old driver and refuses the
        # next program's windows: restart the server so the next start gets a fresh desktop.
        # Then the first program's windows work at once (test_home checks it on a new prefix).
        _quiet_run(wineserver("-k"), timeout=60)
        _quiet_run(wineserver("-w"), timeout=60)
        _quiet_run(wineserver("-p"), timeout=60)
        if route_runs_32_bit() and not has_32_bit_half(PREFIX):
            raise RuntimeError(f"{PREFIX} has no 32-bit half, though the route {ROUTE} holds 32-bit Wine")
        marker.write_text("null graphics driver set\n")
    route_used.write_text(str(ROUTE))
    # A 64-bit Wine alone serves the x86_64 groups; only a 32-bit program needs the 32-bit half.
    if LAUNCHER_BITS == 32 and not has_32_bit_half(PREFIX):
        raise RuntimeError(f"{PREFIX} has no 32-bit half, which the 32-bit launcher needs: "
                           f"set up 32-bit Wine with scripts/setup.sh")
    # A first program in a running prefix starts Wine's background processes; let that happen
    # here, with output to /dev/null, so later captured runs do not wait on inherited handles.
    _quiet_run(wine("cmd", "/c", "exit"), timeout=300)


def stop():
    """End the prefix's server and with it every Wine process of the prefix (winedevice.exe and
    Wine's other background processes too), as at the end of a test run, the demo or the pictures."""
    if (PREFIX / "system.reg").exists():
        _quiet_run(wineserver("-k"), timeout=60)
        _quiet_run(wineserver("-w"), timeout=60)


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
    completed = _quiet_run(wine(program, *args), timeout=timeout,
                           env=wine_env(extra_env), cwd=cwd)
    return completed.returncode


def windows_exe(name, build_dir=None):
    """Path of an executable of the cross build; a missing one fails loudly with the build hint."""
    path = pathlib.Path(build_dir or WIN64_DIR) / name
    if not path.is_file():
        raise FileNotFoundError(
            f"{path} is missing: build it with `cmake --build {path.parent} --target {path.stem}`")
    return path


def pe_bits(path):
    """32 or 64: the word size of a Windows executable, from its PE header."""
    with open(path, "rb") as exe:
        header = exe.read(4096)
    pe = int.from_bytes(header[0x3C:0x40], "little")
    machine = int.from_bytes(header[pe + 4:pe + 6], "little")
    return {0x14C: 32, 0x8664: 64}[machine]


def ansi(text):
    """Bytes of an ANSI text from a report (one character per byte); None stays None."""
    return None if text is None else text.encode("latin-1")


def _unescape(field):
    """The stand-in's log escapes control bytes, bytes >= 0x7F and '%' as %XX."""
    return re.sub(rb"%([0-9A-F]{2})", lambda m: bytes([int(m.group(1), 16)]), field.encode("ascii"))


def _window_list(listed):
    """The stand-in's parent_windows field: None for "-", else the names (',' separates them)."""
    if listed == "-":
        return None
    return tuple(_unescape(name).decode("latin-1") for name in listed.split(",")) if listed else ()


@dataclasses.dataclass
class GameRun:
    """One start of the stand-in game, as its log line tells it."""
    start: int          # GetTickCount64 at start and end, comparable with Report.exit_tick
    end: int
    pid: int
    ppid: int
    debugged: bool
    module: str         # its own executable path
    cmdline: bytes      # GetCommandLineA, exact
    cwd: str
    show: int           # STARTUPINFO.wShowWindow
    use_show: bool      # STARTF_USESHOWWINDOW was set
    delay: int          # ms slept before writing the dump (HV_STANDIN_DELAY_MS, dump runs only)
    hold: int           # ms slept before ending (HV_STANDIN_HOLD_MS, runs without dump only)
    dump: str           # Windows path of the dump written, "-" for none, "error:<code>"
    bits: int           # the stand-in's own word size
    # Class names of the starting process's top-level windows at the start (HV_STANDIN_WINDOWS=1),
    # None when not asked for; a failed listing is the one name "error:<reason>".
    parent_windows: tuple = None

    @property
    def program(self):
        """The program part of the command line, without its quotes."""
        return self._split()[0]

    @property
    def arguments(self):
        """The command line after the program part, leading blanks removed."""
        return self._split()[1]

    def _split(self):
        line = self.cmdline
        if line.startswith(b'"'):
            end = line.find(b'"', 1)
            end = len(line) if end < 0 else end
            return line[1:end], line[end + 1:].lstrip(b" \t")
        match = re.match(rb"[^ \t]*", line)
        return match.group(0), line[match.end():].lstrip(b" \t")

    @classmethod
    def parse(cls, line):
        fields, raw = {}, {}
        for item in line.split("\t"):
            key, _, value = item.partition("=")
            raw[key] = value
            fields[key] = _unescape(value)
        return cls(start=int(fields["start"]), end=int(fields["end"]), pid=int(fields["pid"]),
                   ppid=int(fields["ppid"]), debugged=fields["debugged"] == b"1",
                   module=fields["module"].decode("utf-8"), cmdline=fields["cmdline"],
                   cwd=fields["cwd"].decode("utf-8"), show=int(fields["show"]),
                   use_show=fields["use_show"] == b"1", delay=int(fields["delay"]),
                   hold=int(fields["hold"]), dump=fields["dump"].decode("utf-8"), bits=int(fields["bits"]),
                   parent_windows=_window_list(raw.get("parent_windows", "-")))


def read_game_log(path):
    """Every complete line of a stand-in log (a line is written when that start ends)."""
    try:
        text = pathlib.Path(path).read_bytes().decode("ascii")
    except FileNotFoundError:
        return []
    return [GameRun.parse(line) for line in text.split("\r\n") if line]


def _copy_of_build(name, target):
    """Copy the executable of the launcher's build, which must be of its word size."""
    shutil.copyfile(windows_exe(name, LAUNCHER_DIR), target)
    if pe_bits(target) != LAUNCHER_BITS:
        raise AssertionError(f"{LAUNCHER_DIR / name} is not a {LAUNCHER_BITS}-bit executable")


class GameFolder:
    """A fresh game installation under /tmp for one launcher run, removed again by cleanup().

    Layout: <tmp>/<name>/ holds BaseEF\\, Halvern\\, stvoy.exe (the stand-in game of the launcher's
    build) and the launcher; <tmp>/aux/ holds the stand-in's log, the dump fixture and the driver's reports, so
    that the game folder contains only what the launcher and the game make of it.
    """

    def __init__(self, *, base_ef=True, halvern=True, game_exe=True, launcher=True,
                 launcher_exe=None, name="game"):
        self.tmp = pathlib.Path(tempfile.mkdtemp(prefix="hv-e2e-", dir="/tmp"))
        self.root = self.tmp / name
        self.aux = self.tmp / "aux"
        self.root.mkdir(parents=True)
        self.aux.mkdir()
        self.log_path = self.aux / "standin.log"
        self.dump_fixture = None
        self._runs = 0
        if base_ef:
            (self.root / "BaseEF").mkdir()
        if halvern:
            (self.root / "Halvern").mkdir()
        if game_exe:
            _copy_of_build("standin_game.exe", self.root / GAME_NAME)
        self.launcher_path = self.root / LAUNCHER_NAME
        if launcher and launcher_exe:
            shutil.copyfile(launcher_exe, self.launcher_path)
        elif launcher:
            _copy_of_build(LAUNCHER_NAME, self.launcher_path)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.cleanup()

    def path(self, *parts):
        return self.root.joinpath(*parts)

    def write_dump(self, text_or_bytes):
        """The console dump the stand-in game will write: bytes exactly, or text as cp1252."""
        data = text_or_bytes if isinstance(text_or_bytes, bytes) else text_or_bytes.encode("cp1252")
        self.dump_fixture = self.aux / "dump-fixture.txt"
        self.dump_fixture.write_bytes(data)
        return self.dump_fixture

    def files(self):
        """Every file and folder below the game folder, as sorted relative POSIX paths."""
        return sorted(p.relative_to(self.root).as_posix() for p in self.root.rglob("*"))

    def game_runs(self):
        return read_game_log(self.log_path)

    def running_games(self):
        """Unix ids of stand-in games of this folder that are still running: named with the folder
        on their command line, or started by a relative name (as the launcher starts them) with the
        folder as their current folder."""
        needle = (windows_path(self.root).lower() + "\\").encode()
        found = []
        for entry in pathlib.Path("/proc").iterdir():
            if not entry.name.isdigit():
                continue
            try:
                cmdline = (entry / "cmdline").read_bytes().replace(b"\0", b" ").lower()
                in_folder = GAME_NAME.encode() in cmdline and (
                    needle in cmdline or pathlib.Path(os.readlink(entry / "cwd")) == self.root.resolve())
            except OSError:
                continue
            if in_folder:
                found.append(int(entry.name))
        return found

    def wait_for_game_exit(self, runs=None, timeout=20.0):
        """Wait until the log holds `runs` lines (when given) and no stand-in of this folder runs.

        Returns the runs logged. Raises TimeoutError when that does not happen in time.
        """
        deadline = time.monotonic() + timeout
        while True:
            logged = self.game_runs()
            if (runs is None or len(logged) >= runs) and not self.running_games():
                return logged
            if time.monotonic() > deadline:
                raise TimeoutError(f"stand-in game still running or {len(logged)} of {runs} runs "
                                   f"logged after {timeout} s")
            time.sleep(0.05)

    def next_report_path(self):
        self._runs += 1
        return self.aux / f"report-{self._runs}.json"

    def cleanup(self):
        try:
            self.wait_for_game_exit(timeout=10)
        except TimeoutError:
            for pid in self.running_games():  # only stand-ins started for this folder
                try:
                    os.kill(pid, 9)
                except ProcessLookupError:
                    pass
        shutil.rmtree(self.tmp, ignore_errors=True)


@dataclasses.dataclass
class MessageBoxCall:
    """The arguments of one MessageBoxA call, exactly as the launcher passed them."""
    owner: int
    owner_is_window: bool
    owner_class: str
    owner_text: bytes
    caption: bytes      # None for a null pointer
    text: bytes         # None for a null pointer
    type: int
    ms: int


@dataclasses.dataclass
class Dialog:
    """A message box window as shown: caption, the text of its static 0xFFFF, its buttons."""
    caption: bytes
    text: bytes
    owner: int
    buttons: list
    ms: int
    answered_ms: int


class DriverError(RuntimeError):
    pass


class Report:
    """What the UI driver saw during one launcher run, plus the stand-in's starts at its end."""

    def __init__(self, raw, game_runs):
        self.raw = raw
        self.game_runs = game_runs
        self.exit_code = raw["exit_code"]
        self.timed_out = raw["timed_out"]
        self.launch_tick = raw["launch_tick"]
        self.exit_tick = raw["exit_tick"]
        self.debugger = raw["debugger"]
        self.calls = [MessageBoxCall(owner=c["owner"], owner_is_window=c["owner_is_window"],
                                     owner_class=c["owner_class"], owner_text=ansi(c["owner_text"]),
                                     caption=ansi(c["caption"]), text=ansi(c["text"]),
                                     type=c["type"], ms=c["ms"]) for c in raw["calls"]]
        self.dialogs = [Dialog(caption=ansi(d["caption"]), text=ansi(d["text"]), owner=d["owner"],
                               buttons=d["buttons"], ms=d["ms"], answered_ms=d["answered_ms"])
                        for d in raw["dialogs"]]
        self.windows = raw["windows"]
        self.form = raw["form"]
        self.restore = raw["restore"]

    def windows_of_class(self, class_name):
        return [w for w in self.windows if w["class"] == class_name]

    def window(self, class_name):
        """The one window of that class; fails when there is none or more than one."""
        found = self.windows_of_class(class_name)
        if len(found) != 1:
            raise AssertionError(f"{len(found)} windows of class {class_name!r}: "
                                 f"{[w['class'] for w in self.windows]}")
        return found[0]

    @property
    def memo_text(self):
        if not self.form or not self.form["memo"]:
            return None
        return ansi(self.form["memo"]["text"])

    def __repr__(self):
        return (f"Report(exit_code={self.exit_code}, timed_out={self.timed_out}, "
                f"calls={self.calls}, dialogs={self.dialogs}, "
                f"windows={[(w['class'], w['text'], w['ever_visible']) for w in self.windows]}, "
                f"game_runs={len(self.game_runs)})")


def run_launcher(game, *, cwd=None, show=SW_SHOWNORMAL, env=None, close_window=False,
                 restore_app=False, keep_box_ms=0, timeout=30, launcher=None, started_as=None,
                 started_from=None):
    """Run the launcher of `game` through the UI driver under Wine and return its Report.

    cwd: the launcher's current folder (default: the game folder). env: extra variables for the
    launcher and the game it starts (a value of None removes one); the stand-in's log and, after
    game.write_dump(), its dump fixture are set here. timeout: seconds before the driver kills
    the launcher (the report then says timed_out). started_as: the Windows path the driver starts
    the launcher through, when not its plain one (other letter case, or relative to started_from, the
    folder the driver itself runs in: Wine starts a program whose full path is longer than MAX_PATH
    only that way). Message boxes are always answered with OK.
    """
    report_path = game.next_report_path()
    extra = {key: None for key in _STEERING}
    extra["HV_STANDIN_LOG"] = windows_path(game.log_path)
    if game.dump_fixture is not None:
        extra["HV_STANDIN_DUMP"] = windows_path(game.dump_fixture)
    extra.update(env or {})
    # Wine's own error messages reach the output file, which a failed run shows.
    variables = wine_env({"WINEDEBUG": "-all,err+all"})
    for key, value in extra.items():
        if value is None:
            variables.pop(key, None)
        else:
            variables[key] = str(value)

    args = wine(windows_exe("ui_driver.exe"),
                "--launcher", started_as or windows_path(launcher or game.launcher_path),
                "--cwd", windows_path(cwd or game.root), "--show", show,
                "--report", windows_path(report_path), "--timeout-ms", int(timeout * 1000))
    if close_window:
        args.append("--close-window")
    if restore_app:
        args.append("--restore-app")
    if keep_box_ms:
        args += ["--keep-box-ms", str(keep_box_ms)]
    output = report_path.with_suffix(".out")
    with open(output, "wb") as sink:
        completed = subprocess.run(args, env=variables, stdin=subprocess.DEVNULL, stdout=sink,
                                   stderr=subprocess.STDOUT, timeout=timeout + 60, cwd=started_from)
    if completed.returncode != 0 or not report_path.exists():
        details = report_path.read_text() if report_path.exists() else "no report"
        raise DriverError(f"ui_driver exit code {completed.returncode}: {details}; "
                          f"output: {output.read_text(errors='replace')}")
    report = Report(json.loads(report_path.read_text(encoding="ascii")), game.game_runs())
    # Every test relies on the MessageBoxA trap: a run without it would see no calls at all.
    debugger = report.debugger
    if debugger["bits"] != pe_bits(launcher or game.launcher_path) or not debugger["trap_set"] or debugger["error"]:
        raise DriverError(f"the MessageBoxA trap did not work: {debugger}")
    # Each launcher starts the game of its own word size: the 32-bit one the 32-bit game.
    other = [run.bits for run in report.game_runs if run.bits != LAUNCHER_BITS]
    if other:
        raise AssertionError(f"the {LAUNCHER_BITS}-bit launcher started a game of {other[0]} bits")
    return report


if __name__ == "__main__":
    if "--prepare" in sys.argv:
        prepare()
        print("wine prefix ready:", PREFIX)
    if "--stop" in sys.argv:
        for prefix in (PREFIX, SCALED_PREFIX, EMULATED_PREFIX):  # every prefix the tests make
            PREFIX = prefix
            stop()
