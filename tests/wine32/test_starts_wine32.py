"""A 32-bit program starts a 32-bit program through the route (scripts/setup-wine32.sh), as the
32-bit launcher starts the game, and the route keeps every start to itself.

The route's 64-bit loader starts a 32-bit program through the wine-preloader beside it; a 32-bit
program starts a 32-bit child through the same file, and a 64-bit child through the route's wine64.
Each must run from the route: in a native route, as the route's own static preloader run by the
kernel, with the route's own i386 loader and libraries; in an emulated one, under the route's own
qemu-i386 with its static preloader. Either way every shared library a 32-bit process maps is the
route's, and a 64-bit child is the route's own 64-bit loader. A start through a machine-wide file
(/usr/lib/wine/wine-preloader, /lib/ld-linux.so.2, /lib32, the system's wine64) would work only as
long as nobody else changes that file, and where the kernel cannot run 32-bit code Debian's own
i386 preloader cannot run at all.

HV_WINE_ROUTE=<route folder> checks another route (a copy, say).
"""
import os
import pathlib
import subprocess
import tempfile
import time
import unittest
import uuid

from shared import wine

HERE = pathlib.Path(__file__).resolve().parent

ROUTE = "the 32-bit route (set it up again with scripts/setup-wine32.sh)"
SHELLS = {"sh", "dash", "bash"}


def processes_naming(token):
    """(executable, command line) of every process whose command line holds the token."""
    found = []
    for entry in pathlib.Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            cmdline = (entry / "cmdline").read_bytes()
            exe = os.readlink(entry / "exe")
        except OSError:
            continue
        if token.encode() in cmdline:
            found.append((exe, cmdline.split(b"\0"), shared_libraries(entry)))
    return found


def shared_libraries(process):
    """The shared libraries a process has mapped, as paths (a 32-bit program's under the emulator
    too: QEMU maps them from the files themselves)."""
    try:
        maps = (process / "maps").read_text()
    except OSError:
        return set()
    paths = {line.split(None, 5)[5] for line in maps.splitlines() if len(line.split(None, 5)) == 6}
    return {path for path in paths if path.startswith("/") and (path.endswith(".so") or ".so." in path)}


def program_of(token, role):
    """The (executable, command line, shared libraries) of the one process of that role ("child",
    else the parent) that holds the token, once it is past the route's script; None while there
    is none."""
    for exe, cmdline, libraries in processes_naming(token):
        # The route's script is a shell for a moment before it becomes the emulator, and 64-bit
        # Wine starts a 32-bit program from its command line through its own start.exe.
        if pathlib.Path(exe).name in SHELLS or b"start.exe" in cmdline:
            continue
        if (b"child" in cmdline) == (role == "child"):
            return exe, cmdline, libraries
    return None


class Start:
    """The 32-bit probe started through the route's 64-bit loader, starting a child of its own."""

    def __init__(self, work, probe, child_probe=None):
        self.token = f"release-{uuid.uuid4().hex}"
        self.report, self.release = work / f"report-{self.token}.txt", work / self.token
        args = [probe, wine.windows_path(self.report), wine.windows_path(self.release)]
        if child_probe:
            args.append(wine.windows_path(child_probe))
        with open(work / f"output-{self.token}.txt", "wb") as output:
            self.process = subprocess.Popen(wine.command(*args), env=wine.environment(),
                                            stdin=subprocess.DEVNULL, stdout=output, stderr=subprocess.STDOUT)
        self.parent = self.child = None

    def watch(self):
        """Look at the parent and the child while the child waits; True once the child was seen
        with Wine's ntdll mapped, so past its start (the parent waits for it meanwhile), or the
        parent ended."""
        if not self.child_started():
            self.child = program_of(self.token, "child")
            # Looked at while its child runs: before, it may still be Wine's start-up of it.
            self.parent = program_of(self.token, "parent")
        return self.child_started() or self.process.poll() is not None

    def child_started(self):
        return self.child is not None and any(path.endswith("/ntdll.so") for path in self.child[2])

    def finish(self):
        self.release.touch()
        self.process.wait(timeout=120)
        self.result = self.report.read_text().strip() if self.report.exists() else "no report"


class StartsWine32Test(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="hv-route-", dir="/tmp")
        work = pathlib.Path(cls.tmp.name)
        probes = {}
        for bits, compiler in ((32, "i686-w64-mingw32-gcc"), (64, "x86_64-w64-mingw32-gcc")):
            probes[bits] = work / f"start_probe{bits}.exe"
            subprocess.run([compiler, "-O1", "-Wall", "-Wextra", "-Werror", "-o", str(probes[bits]),
                            str(HERE / "start_probe.c")], check=True)
        cls.route = wine.route_folder().resolve()
        cls.mode = wine.route_mode()
        wine.prepare()
        cls.same = Start(work, probes[32])
        cls.wider = Start(work, probes[32], child_probe=probes[64])
        deadline = time.monotonic() + 120
        try:
            while time.monotonic() < deadline:
                if all([start.watch() for start in (cls.same, cls.wider)]):  # both looked at each time
                    break
                time.sleep(0.02)
        finally:
            cls.same.finish()
            cls.wider.finish()

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def assert_runs_in_the_route(self, seen, what):
        self.assertIsNotNone(seen, f"the {what} was never seen running: {ROUTE}")
        exe, cmdline, libraries = seen
        # Natively the kernel runs the route's static preloader itself (Wine then writes the
        # Windows command line over its own); emulated, the route's QEMU runs it.
        preloader = self.route / "usr/lib/wine/wine-preloader.static"
        if self.mode == "native":
            self.assertEqual(pathlib.Path(exe), preloader, f"the {what} of the native route runs as {exe}: {ROUTE}")
        else:
            self.assertEqual(pathlib.Path(exe), self.route / "usr/bin/qemu-i386",
                             f"the {what} runs as {exe}, outside the route's emulator: {ROUTE}")
            self.assertIn(str(preloader).encode(), cmdline,
                          f"the {what} runs outside the route {self.route}: {cmdline}; {ROUTE}")
        self.assertIn(self.route / "usr/lib/i386-linux-gnu/wine/i386-unix/ntdll.so", map(pathlib.Path, libraries),
                      f"the {what} was seen before it mapped 32-bit Wine: {sorted(libraries)}")
        foreign = sorted(path for path in libraries if not pathlib.Path(path).is_relative_to(self.route))
        self.assertEqual(foreign, [], f"the {what} maps libraries from outside the route: {ROUTE}")

    def test_the_child_starts_and_its_parent_waits_for_its_exit_code(self):
        self.assertEqual(self.same.result, "child_exit=32",
                         f"a 32-bit program could not start a 32-bit program and wait for it: {ROUTE}")

    def test_the_64_bit_loader_starts_the_32_bit_program_in_the_route(self):
        self.assert_runs_in_the_route(self.same.parent, "32-bit parent")

    def test_the_child_runs_in_the_route(self):
        self.assert_runs_in_the_route(self.same.child, "32-bit child")

    def test_a_64_bit_child_of_a_32_bit_program_runs_the_routes_loader(self):
        self.assertEqual(self.wider.result, "child_exit=64",
                         f"a 32-bit program could not start a 64-bit program and wait for it: {ROUTE}")
        self.assertIsNotNone(self.wider.child, f"the 64-bit child was never seen running: {ROUTE}")
        exe, _, _ = self.wider.child
        self.assertEqual(pathlib.Path(exe), self.route / "usr/lib/wine/wine64",
                         f"the 64-bit child of a 32-bit program runs as {exe}, not the route's loader: {ROUTE}")


if __name__ == "__main__":
    unittest.main()
