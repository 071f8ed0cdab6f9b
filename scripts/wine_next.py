#!/usr/bin/env python3
"""The second Wine lane: the end-to-end groups under the next Debian release's Wine.

  python3 scripts/wine_next.py setup          make the lane's Wine once; print its folder
  python3 scripts/wine_next.py run [-R REGEX] [-j N]
                                              set it up if needed and run the groups in it
  (bash scripts/test.sh --wine-next [-R REGEX] [-j N] sets up, builds and runs)

The lane's Wine is Debian 13's (Wine 10), amd64 alone, in a private Debian 13 root that
debootstrap makes once in the user's cache (~/.cache/halvern-wine-next/root-<hash of the recipe>),
from the mirror this machine's apt sources name (scripts/lib/debian_mirror.py). Nothing
machine-wide is written but the debootstrap and patchelf packages; debootstrap runs inside a mount
namespace of its own, so what it mounts in the root goes with it, and nothing stays mounted even
when it is stopped. The lane runs the x86_64 groups; why not the 32-bit release is in
docs/TESTING.md ("The second Wine lane").

The root's Wine runs without a chroot: its loader and server name the root's own dynamic loader
as their interpreter and the root's library folder as their search path, so no Wine process maps
a library of the machine's; the run checks every one it sees. To the tests the root is a Wine route like the one of scripts/setup-wine32.sh
(HV_WINE_ROUTE): the same build trees, in a prefix of their own (build/wine-next/wineprefix).

Exit codes: 0 every group passed, 1 a group failed, 2 the lane could not be set up or run.
"""
import argparse
import concurrent.futures
import fcntl
import hashlib
import inspect
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

CHECKOUT = pathlib.Path(__file__).resolve().parents[1]
E2E = CHECKOUT / "tests" / "e2e"
LANE_BUILD = CHECKOUT / "build" / "wine-next"
POINTER = CHECKOUT / "build" / "wine-next-route"
CACHE = pathlib.Path(os.environ.get("XDG_CACHE_HOME") or pathlib.Path.home() / ".cache") / "halvern-wine-next"

SUITE = "trixie"
# Wine's printing opens libcups wherever the dynamic loader finds one, and the root's loader would
# find the machine's (through the machine's library cache): the root brings its own.
PACKAGES = ("wine64", "libcups2t64")
LIBRARIES = "x86_64-linux-gnu"
INTERPRETER = "ld-linux-x86-64.so.2"
LOADERS = ("wine64", "wineserver64")  # in usr/lib/wine
GROUP_TIMEOUT = 900


class LaneError(Exception):
    """The lane cannot be set up or run here: exit 2, not a failed group."""


def say(*words):
    print("wine-next:", *words, flush=True)


# ---------------------------------------------------------------------------------------------
# The root

def mirror():
    """(URI, keyring) of the Debian mirror the machine's apt sources name: the lane's release's
    entry when there is one, else the machine's own release's (the archive serves every release)."""
    own = subprocess.run(["sh", "-c", ". /etc/os-release && echo \"$VERSION_CODENAME\""],
                         capture_output=True, text=True).stdout.strip()
    for suite in dict.fromkeys((SUITE, own)):
        found = subprocess.run([sys.executable, str(CHECKOUT / "scripts" / "lib" / "debian_mirror.py"), suite],
                               capture_output=True, text=True)
        if found.returncode == 0 and found.stdout.split():
            uri, *keyring = found.stdout.split()
            return uri, keyring[0] if keyring else "/usr/share/keyrings/debian-archive-keyring.gpg"
    raise LaneError(f"no apt source of this machine names a Debian mirror (for {SUITE} or {own or 'this release'})")


def install_tools():
    subprocess.run(["bash", "-c", '. "$1" && install_packages debootstrap patchelf',
                    "install", str(CHECKOUT / "scripts" / "lib" / "install-packages.sh")],
                   check=True, stdout=subprocess.DEVNULL)


def build_root(new, uri, keyring):
    """debootstrap the release with amd64 Wine into `new`, inside a private mount namespace (it
    mounts the root's /proc while it configures the packages); the downloaded packages and apt's
    lists are then removed."""
    script = f"""set -e
debootstrap --variant=minbase --arch=amd64 --include={",".join(PACKAGES)} --keyring="$3" {SUITE} "$1" "$2"
rm -rf "$1"/var/cache/apt/archives/*.deb "$1"/var/lib/apt/lists/*
"""
    subprocess.run(["unshare", "--mount", "--propagation", "private", "bash", "-c", script, "build-root",
                    str(new), uri, keyring], check=True, stdin=subprocess.DEVNULL)


def patch_loaders(new, final):
    """Each loader names the root's own dynamic loader (by the root's final path) and library
    folder: the machine's are never used, without a chroot. wineserver becomes the server itself
    (Debian's script there would start /usr/lib/wine's)."""
    wine_dir = new / "usr" / "lib" / "wine"
    lib_dir = final / "usr" / "lib" / LIBRARIES
    for name in LOADERS:
        subprocess.run(["patchelf", "--set-interpreter", str(lib_dir / INTERPRETER), "--force-rpath",
                        "--set-rpath", str(lib_dir), "--output", str(wine_dir / (name + ".new")),
                        str(wine_dir / name)], check=True)
        (wine_dir / (name + ".new")).replace(wine_dir / name)
    os.link(wine_dir / "wineserver64", wine_dir / "wineserver.new")
    (wine_dir / "wineserver.new").replace(wine_dir / "wineserver")


def recipe_hash():
    text = "\n".join([SUITE, *PACKAGES, LIBRARIES, INTERPRETER, *LOADERS,
                      inspect.getsource(build_root), inspect.getsource(patch_loaders)])
    return hashlib.sha256(text.encode()).hexdigest()[:12]


def setup():
    """The lane's root, made once; build/wine-next-route names it."""
    root = CACHE / f"root-{recipe_hash()}"
    if not root.is_dir():
        if os.geteuid() != 0:
            raise LaneError("debootstrap needs root to make the lane's Debian root")
        install_tools()
        CACHE.mkdir(parents=True, exist_ok=True)
        with open(CACHE / "lock", "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)  # set-ups of several checkouts take turns
            if not root.is_dir():
                for unfinished in CACHE.glob("root-*.new.*"):
                    shutil.rmtree(unfinished, ignore_errors=True)
                uri, keyring = mirror()
                new = pathlib.Path(tempfile.mkdtemp(prefix=root.name + ".new.", dir=CACHE))
                say(f"making Debian 13's Wine in {root} (debootstrap from {uri}; minutes, network-bound)")
                started = time.monotonic()
                build_root(new, uri, keyring)
                patch_loaders(new, root)
                new.chmod(0o755)
                new.rename(root)
                say(f"made in {time.monotonic() - started:.0f} s")
    POINTER.parent.mkdir(parents=True, exist_ok=True)
    if not POINTER.is_file() or POINTER.read_text().strip() != str(root):
        POINTER.with_suffix(".new").write_text(f"{root}\n")
        POINTER.with_suffix(".new").replace(POINTER)
    return root


def wine_version(root):
    status = (root / "var" / "lib" / "dpkg" / "status").read_text(errors="replace")
    found = re.search(r"^Package: wine64\n(?:.+\n)*?Version: (.+)$", status, re.M)
    return found.group(1) if found else "unknown"


# ---------------------------------------------------------------------------------------------
# The groups

def cmake_list(name):
    """A list that tests/e2e/CMakeLists.txt sets, so that the lane's groups are named as ctest's."""
    found = re.search(rf"set\({name} ([^)]*)\)", (E2E / "CMakeLists.txt").read_text())
    return found.group(1).split() if found else []


def groups():
    """(group, module): each module's x86_64 group, named as ctest names it. The unprivileged-copy
    group is left out: it runs the system's Wine by design."""
    without_launcher = cmake_list("e2e_without_launcher")
    system_wine_only = cmake_list("e2e_x86_64_only")
    modules = sorted((path.stem for path in E2E.glob("test_*.py")),
                     key=lambda name: -(E2E / f"{name}.py").stat().st_size)  # the long ones first
    found = []
    for module in modules:
        short = module.removeprefix("test_")
        if module in system_wine_only:
            continue
        found.append((f"e2e_{short}" if module in without_launcher else f"e2e_win64_{short}", module))
    return found


def lane_env(root):
    env = {key: value for key, value in os.environ.items() if not key.startswith("HV_")}
    env.update(HV_WIN64_DIR=str(CHECKOUT / "build" / "win64"), HV_WIN32_DIR=str(CHECKOUT / "build" / "win32"),
               HV_WINEPREFIX=str(LANE_BUILD / "wineprefix"), HV_WINE_ROUTE=str(root),
               HV_LAUNCHER_ARCH="win64", PYTHONDONTWRITEBYTECODE="1")
    return env


def runtime(root, option):
    """shared.wine --prepare or --stop for the lane's prefix."""
    return subprocess.run([sys.executable, "-m", "shared.wine", option], env=lane_env(root), cwd=CHECKOUT,
                          stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=1200)


class LibraryWatch:
    """Looks, every few seconds while the groups run, at each process running a program of the
    root, and keeps every library one maps from outside it."""

    def __init__(self, root):
        self.root = str(root) + "/"
        self.seen, self.foreign = set(), {}
        self.stopped = threading.Event()
        self.thread = threading.Thread(target=self._watch, daemon=True)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.look()
        self.stopped.set()
        self.thread.join()

    def _watch(self):
        while not self.stopped.wait(2):
            self.look()

    def look(self):
        for entry in pathlib.Path("/proc").iterdir():
            if not entry.name.isdigit():
                continue
            try:
                exe = os.readlink(entry / "exe")
                if not exe.startswith(self.root):
                    continue
                maps = (entry / "maps").read_text()
            except OSError:
                continue
            self.seen.add(exe)
            for line in maps.splitlines():
                path = line.split(None, 5)[5] if len(line.split(None, 5)) == 6 else ""
                if ".so" in path and not path.startswith(self.root):
                    self.foreign.setdefault(path, exe)


def run_group(root, group, module, logs):
    started = time.monotonic()
    with open(logs / f"{group}.log", "w") as log:
        try:
            code = subprocess.run([sys.executable, "-m", "unittest", "-v", f"tests.e2e.{module}"],
                                  env=lane_env(root), cwd=CHECKOUT, stdin=subprocess.DEVNULL, stdout=log,
                                  stderr=subprocess.STDOUT,
                                  timeout=GROUP_TIMEOUT).returncode
        except subprocess.TimeoutExpired:
            code = "timeout"
    return group, code, time.monotonic() - started


def run(pattern, jobs):
    root = setup()
    selected = [group for group in groups() if re.search(pattern or "", group[0])]
    if not selected:
        say(f"no group matches {pattern!r}")
        return 2
    logs = LANE_BUILD / "logs"
    shutil.rmtree(logs, ignore_errors=True)
    logs.mkdir(parents=True)
    say(f"Debian 13's Wine {wine_version(root)} from {root}; {len(selected)} groups, {jobs} at a time;"
        f" logs in {logs}")
    started = time.monotonic()
    results = []
    try:
        with LibraryWatch(root) as watch:
            prepared = runtime(root, "--prepare")
            if prepared.returncode != 0:
                say("the lane's prefix could not be prepared:", prepared.stdout, prepared.stderr)
                return 2
            with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
                for group, code, seconds in pool.map(lambda group: run_group(root, *group, logs), selected):
                    results.append((group, code))
                    say(f"{group:40} {'Passed' if code == 0 else f'***Failed ({code})'}  {seconds:6.1f} s")
    finally:
        runtime(root, "--stop")
    failed = [group for group, code in results if code != 0]
    own = "wine_next_own_libraries"
    if watch.foreign:
        failed.append(own)
        for path, exe in sorted(watch.foreign.items()):
            say(f"{exe} mapped {path}, from outside the root")
    say(f"{own:40} {'***Failed' if watch.foreign else 'Passed'}  ({len(watch.seen)} programs of the root seen)")
    say(f"run time {time.monotonic() - started:.1f} s")
    for group in failed:
        say(f"failed: {group} (log: {logs / group}.log)" if group != own else f"failed: {own}")
    print(f"{len(results) + 1 - len(failed)} passed, {len(failed)} failed")
    return 1 if failed else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("command", choices=("setup", "run"))
    parser.add_argument("-R", dest="pattern", help="run only the groups whose name matches")
    parser.add_argument("-j", dest="jobs", type=int, default=2 * (os.cpu_count() or 1))
    options = parser.parse_args()
    try:
        if options.command == "setup":
            print(setup())
            return 0
        return run(options.pattern, options.jobs)
    except (LaneError, subprocess.SubprocessError, OSError) as error:
        print(f"wine_next.py: {error}", file=sys.stderr)
        return 2


if __name__ == "__main__":
    sys.exit(main())
