"""Takes the pictures of the launcher's boxes and error window; run it through demo/pictures.sh.

Each picture comes from a real run of the launcher through the end-to-end tests' UI driver, in a
prefix of its own that draws with Wine's X11 driver on a private Xvfb display, inside a Wine
virtual desktop: there Wine draws the whole window, title bar included, as Windows would. The
driver holds each message box open for a while; the box is found on the display by its title,
photographed, and the crop is checked against the window rectangle the driver reports.

The boxes' title bars come out in the inactive colour: the driver, not a click in Explorer,
starts the launcher, so Wine does not hand it the foreground before its first box. The error
window, shown after a box has closed, has it.
"""
import argparse
import contextlib
import dataclasses
import fcntl
import os
import pathlib
import re
import select
import shutil
import subprocess
import sys
import threading
import time

from demo import scenarios
from shared import ROOT, harness, wine
from shared import launcher_texts as texts

PREFIX = ROOT / "build" / "pictures-prefix"
WORK = ROOT / "build" / "pictures-work"
DOCS = ROOT / "docs"
DESKTOP = "Halvern"
DESKTOP_TITLE = DESKTOP + " - Wine desktop"
SCREEN = (1024, 768)
KEEP_BOX_MS = 4000
# A picture is taken this long after its window appeared, once it has painted itself.
SETTLE_S = 1.0
# Wine's caret blinks every 0.5 s, so of three frames 0.3 s apart at least one is without it.
FRAMES = 3
FRAME_GAP_S = 0.3
BOX_RUN_TIMEOUT = 40
# The error window stays until the driver ends the launcher at its time limit.
WINDOW_RUN_TIMEOUT = 20
DIALOG_CLASS = "#32770"
FORM_CLASS = texts.FORM_CLASS


class PictureError(RuntimeError):
    pass


@dataclasses.dataclass(frozen=True)
class Shot:
    file: str
    title: str          # the window's caption, which Wine also gives its X window
    window_class: str   # to find the same window in the driver's report


@dataclasses.dataclass(frozen=True)
class Geometry:
    window: int  # X window id
    x: int
    y: int
    width: int
    height: int


PICTURES = [
    ("no-install", [Shot("installation-error-box.png", texts.ERROR_CAPTION.decode("cp1252"), DIALOG_CLASS)]),
    ("old-version", [Shot("version-error-box.png", texts.ERROR_CAPTION.decode("cp1252"), DIALOG_CLASS)]),
    ("warning", [Shot("warning-box.png", texts.WARNING_CAPTION.decode("cp1252"), DIALOG_CLASS)]),
    ("broken-value", [Shot("internal-error-box.png", texts.ERROR_BOX_CAPTION.decode("cp1252"), DIALOG_CLASS),
                      Shot("error-window.png", texts.FORM_CAPTION, FORM_CLASS)]),
]


# ---------------------------------------------------------------------------------------------
# The X display

@contextlib.contextmanager
def virtual_display(log_path):
    """A private Xvfb on the first free display number; yields its name, e.g. ":1"."""
    read_end, write_end = os.pipe()
    with open(log_path, "wb") as log:
        server = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{SCREEN[0]}x{SCREEN[1]}x24",
             "-nolisten", "tcp"],
            pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=log, stderr=log)
    os.close(write_end)
    try:
        number = b""
        deadline = time.monotonic() + 30
        while not number.endswith(b"\n"):
            ready, _, _ = select.select([read_end], [], [], max(0.0, deadline - time.monotonic()))
            chunk = os.read(read_end, 16) if ready else b""
            if not chunk:
                raise PictureError(f"Xvfb did not start; see {log_path}")
            number += chunk
        yield ":" + number.decode().strip()
    finally:
        os.close(read_end)
        server.terminate()
        try:
            server.wait(timeout=10)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait(timeout=10)


TREE_LINE = re.compile(r'^\s*(0x[0-9a-f]+) "(.*)": \(.*\)\s+(\d+)x(\d+)\+-?\d+\+-?\d+'
                       r'\s+\+(-?\d+)\+(-?\d+)\s*$')


def x_windows(display, title):
    """Viewable X windows with that exact name, larger than a point, in screen coordinates."""
    tree = subprocess.run(["xwininfo", "-display", display, "-root", "-tree"], capture_output=True,
                          text=True, errors="replace", timeout=10).stdout
    found = []
    for line in tree.splitlines():
        match = TREE_LINE.match(line)
        if not match or match.group(2) != title:
            continue
        window, _, width, height, x, y = match.groups()
        if int(width) < 2 or int(height) < 2:  # the hidden application window is 1x1
            continue
        state = subprocess.run(["xwininfo", "-display", display, "-id", window], capture_output=True,
                               text=True, errors="replace", timeout=10).stdout
        if "Map State: IsViewable" in state:
            found.append(Geometry(int(window, 16), int(x), int(y), int(width), int(height)))
    return found


def single(windows, what):
    if len(windows) != 1:
        raise PictureError(f"{len(windows)} viewable windows {what!r} on the display")
    return windows[0]


# ---------------------------------------------------------------------------------------------
# The Wine prefix

def wine_env(display):
    return wine.environment({"DISPLAY": display})


def quiet(args, display, timeout):
    completed = subprocess.run(args, env=wine_env(display), stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=timeout)
    return completed.returncode


# A virtual desktop as large as the display: Wine draws every window in it, frame included, and
# window rectangles are display coordinates.
SETTINGS = [
    (r"HKCU\Software\Wine\Explorer", "Desktop", DESKTOP),
    (r"HKCU\Software\Wine\Explorer\Desktops", DESKTOP, f"{SCREEN[0]}x{SCREEN[1]}"),
]


def prepare_prefix(display, fonts):
    """Create the picture prefix once, keep its settings current, and give it Wine's fonts."""
    if not (PREFIX / "system.reg").exists():
        print(f"Creating the Wine prefix {PREFIX.relative_to(ROOT)} (a minute or two) ...", flush=True)
        quiet(wine.command("wineboot", "-u"), display, timeout=900)
    marker = PREFIX / ".halvern-pictures"
    wanted = "".join(f"{key}\\{name} = {value}\n" for key, name, value in SETTINGS)
    if not marker.exists() or marker.read_text() != wanted:
        for key, name, value in SETTINGS:
            quiet(wine.command("reg", "add", key, "/v", name, "/d", value, "/f"), display, timeout=300)
        marker.write_text(wanted)
    target = PREFIX / "drive_c" / "windows" / "Fonts"
    if fonts.resolve() != (wine.route_folder() / "usr/share/wine/fonts").resolve():
        for font in sorted(fonts.iterdir()):
            copy = target / font.name
            if not copy.exists() or copy.read_bytes() != font.read_bytes():
                shutil.copyfile(font, copy)
    # The desktop setting and the fonts take effect when the prefix starts afresh.
    wait_for_wine_to_end(display)


def wait_for_wine_to_end(display):
    """Wine's own processes end by themselves shortly after the last program; they need the
    display until then."""
    try:
        quiet(wine.server("-w"), display, timeout=120)
    except subprocess.TimeoutExpired:
        print(f"warning: Wine processes of {PREFIX} still run", file=sys.stderr)


# ---------------------------------------------------------------------------------------------
# Taking the pictures

class BackgroundRun:
    """run_launcher in a thread, so the display can be watched while the driver holds a box."""

    def __init__(self, game, display, timeout):
        self.report = None
        self.error = None
        self._thread = threading.Thread(target=self._run, args=(game, display, timeout), daemon=True)
        self._thread.start()

    def _run(self, game, display, timeout):
        try:
            self.report = harness.run_launcher(game, env={"DISPLAY": display}, keep_box_ms=KEEP_BOX_MS,
                                               timeout=timeout)
        except Exception as error:  # handed to the main thread by finish()
            self.error = error

    def running(self):
        return self._thread.is_alive()

    def finish(self, timeout):
        self._thread.join(timeout)
        if self._thread.is_alive():
            raise PictureError("the UI driver did not end in time")
        if self.error:
            raise self.error
        return self.report


def photograph(display, shot, run, deadline, path):
    """Wait for the shot's window, photograph it; returns its geometry relative to the desktop."""
    while not (windows := x_windows(display, shot.title)):
        if not run.running() or time.monotonic() > deadline:
            raise PictureError(f'the window "{shot.title}" did not appear')
        time.sleep(0.1)
    window = single(windows, shot.title)
    desktop = single(x_windows(display, DESKTOP_TITLE), DESKTOP_TITLE)
    time.sleep(SETTLE_S)
    if single(x_windows(display, shot.title), shot.title) != window:
        raise PictureError(f'the window "{shot.title}" moved or went away before the picture')
    frames = []
    for index in range(FRAMES):
        frames.append(path.with_name(f"{path.stem}.{index}{path.suffix}"))
        subprocess.run(["import", "-display", display, "-window", "root",
                        "-crop", f"{window.width}x{window.height}+{window.x}+{window.y}", "+repage",
                        "-strip", str(frames[-1])],
                       check=True, stdin=subprocess.DEVNULL, timeout=60)
        time.sleep(FRAME_GAP_S)
    # A blinking caret (the memo has the focus) darkens the frames it is drawn in.
    os.replace(max(frames, key=brightness), path)
    for frame in frames:
        frame.unlink(missing_ok=True)
    return dataclasses.replace(window, x=window.x - desktop.x, y=window.y - desktop.y)


def brightness(picture):
    mean = subprocess.run(["identify", "-format", "%[fx:mean]", str(picture)], capture_output=True,
                          text=True, check=True, timeout=60).stdout
    return float(mean)


def reported_rect(report, shot):
    if shot.window_class == FORM_CLASS:
        if not report.form:
            raise PictureError(f'the driver did not see the window "{shot.title}" shown')
        return report.form["rect"]
    records = [w for w in report.windows_of_class(shot.window_class) if w["text"] == shot.title]
    if len(records) != 1:
        raise PictureError(f'the driver saw {len(records)} windows "{shot.title}"')
    return records[0]["rect"]


def take(display, scenario_name, shots):
    """One launcher run of the scenario; every picture of it goes to WORK first, then to DOCS."""
    scenario = scenarios.PRESETS[scenario_name]
    timeout = WINDOW_RUN_TIMEOUT if any(s.window_class == FORM_CLASS for s in shots) else BOX_RUN_TIMEOUT
    game = scenarios.make_game_folder(scenario)
    try:
        run = BackgroundRun(game, display, timeout)
        deadline = time.monotonic() + timeout
        taken = [(shot, photograph(display, shot, run, deadline, WORK / shot.file)) for shot in shots]
        report = run.finish(timeout + 90)
    finally:
        game.cleanup()
    for shot, geometry in taken:
        rect = [geometry.x, geometry.y, geometry.x + geometry.width, geometry.y + geometry.height]
        if reported_rect(report, shot) != rect:
            raise PictureError(f"{shot.file}: cropped {rect}, but the driver reports "
                               f"{reported_rect(report, shot)}")
        shutil.move(str(WORK / shot.file), DOCS / shot.file)
        print(f"  docs/{shot.file}  {geometry.width}x{geometry.height}  \"{shot.title}\"", flush=True)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--fonts", type=pathlib.Path, required=True,
                        help="folder holding Wine's fonts (tahoma.ttf, marlett.ttf, ...)")
    args = parser.parse_args(argv)

    # run_launcher and wine.environment work in the runtime's prefix; the pictures need their own.
    wine.PREFIX = PREFIX
    PREFIX.mkdir(parents=True, exist_ok=True)
    WORK.mkdir(parents=True, exist_ok=True)
    DOCS.mkdir(exist_ok=True)
    # One picture run at a time: two would share the prefix and the files in docs/.
    with open(PREFIX.parent / (PREFIX.name + ".lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        # Wine's processes end before the display they draw on.
        with virtual_display(WORK / "xvfb.log") as display, wine.stopped_at_end():
            prepare_prefix(display, args.fonts)
            print(f"Taking the pictures on display {display} ...", flush=True)
            for scenario_name, shots in PICTURES:
                take(display, scenario_name, shots)
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv[1:]))
    except (PictureError, harness.DriverError, subprocess.SubprocessError) as error:
        print(f"pictures: {error}", file=sys.stderr)
        sys.exit(2)
