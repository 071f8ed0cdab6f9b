"""The launcher run in a game folder under Wine, for the tests, the demo, the pictures and the
benchmark: the stand-in game and the UI driver (built from tests/helpers into build/win64) do the
game's part and the player's.

  GameFolder      a fresh game folder under /tmp (BaseEF, Halvern, the stand-in game as stvoy.exe,
                  the launcher), with the stand-in's log and dump fixture kept outside it
  run_launcher()  runs the launcher through the UI driver and returns a Report: exit code,
                  every MessageBoxA call with its exact bytes, the boxes shown, every top-level
                  window, the launcher's own window with its memo, and the stand-in's starts
Texts that the launcher gives as ANSI bytes come back as bytes (MessageBoxCall, Dialog,
GameRun.cmdline); in the raw window records they are str with one character per byte, so
ansi(text) gives the bytes. Wine itself (the route, the prefix) is shared.wine's.
"""
import dataclasses
import json
import os
import pathlib
import re
import shutil
import subprocess
import tempfile
import time

from shared import ROOT, wine
from shared.wine import windows_path

WIN64_DIR = pathlib.Path(os.environ.get("HV_WIN64_DIR", ROOT / "build" / "win64"))
WIN32_DIR = pathlib.Path(os.environ.get("HV_WIN32_DIR", ROOT / "build" / "win32"))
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




def windows_exe(name, build_dir=None):
    """Path of an executable of the cross build; a missing one fails loudly with the build hint."""
    path = pathlib.Path(build_dir or WIN64_DIR) / name
    if not path.is_file():
        raise FileNotFoundError(
            f"{path} is missing: build it with `cmake --build {path.parent} --target {path.stem}`")
    return path


def pe_bits(path):
    """32 or 64: the word size of a Windows executable, from its PE header (Debian's pefile, imported
    here so that the demo can answer --help before the set-up has installed it)."""
    import pefile
    with pefile.PE(str(path), fast_load=True) as image:
        machine = image.FILE_HEADER.Machine
    return {pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_I386"]: 32, pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"]: 64}[machine]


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
    # A 64-bit Wine alone serves the x86_64 groups; only a 32-bit program needs the 32-bit half.
    if LAUNCHER_BITS == 32 and not wine.has_32_bit_half(wine.PREFIX):
        raise RuntimeError(f"{wine.PREFIX} has no 32-bit half, which the 32-bit launcher needs: "
                           f"set up 32-bit Wine with scripts/setup.sh")
    report_path = game.next_report_path()
    extra = {key: None for key in _STEERING}
    extra["HV_STANDIN_LOG"] = windows_path(game.log_path)
    if game.dump_fixture is not None:
        extra["HV_STANDIN_DUMP"] = windows_path(game.dump_fixture)
    extra.update(env or {})
    # Wine's own error messages reach the output file, which a failed run shows.
    variables = wine.environment({"WINEDEBUG": "-all,err+all"})
    for key, value in extra.items():
        if value is None:
            variables.pop(key, None)
        else:
            variables[key] = str(value)

    args = wine.command(windows_exe("ui_driver.exe"),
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


