"""A 32-bit program starts a 32-bit program through the route (scripts/setup-wine32.sh), as the
32-bit launcher starts the game.

32-bit Wine runs under qemu-i386 in the route's sysroot. A 32-bit Wine program starts a 32-bit
child through the sysroot's usr/lib/wine/wine-preloader, and the child must run as the parent does:
under qemu-i386, in the same sysroot. Debian's own file there is the i386 preloader itself; a kernel
without 32-bit support cannot run it (the start fails), and one with it runs the child outside the
emulator, without the trap fix (the start works on that machine only). Both are a broken route.

HV_WINE32_ROOT=<sysroot> checks another sysroot (a copy, say): the parent is started the way a
32-bit Wine program of that sysroot starts one, in place of 64-bit Wine and the installed wrapper.
"""
import os
import pathlib
import re
import subprocess
import sys
import tempfile
import time
import unittest
import uuid

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "e2e"))
import harness  # noqa: E402  (the prefix and Wine's environment of the end-to-end tests)

WRAPPER = pathlib.Path("/usr/lib/wine/wine-preloader")
ROUTE = "the 32-bit route (set it up again with scripts/setup-wine32.sh)"
BITS = 32
SHELLS = {"sh", "dash", "bash"}


def installed_root():
    return pathlib.Path(re.search(r" -L (\S+)", WRAPPER.read_text()).group(1))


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
            found.append((exe, cmdline.split(b"\0")))
    return found


class StartsWine32Test(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="hv-route-", dir="/tmp")
        work = pathlib.Path(cls.tmp.name)
        probe = work / "start_probe.exe"
        subprocess.run(["i686-w64-mingw32-gcc", "-O1", "-Wall", "-Wextra", "-Werror", "-o", str(probe),
                        str(HERE / "start_probe.c")], check=True)
        given = os.environ.get("HV_WINE32_ROOT")
        cls.root = pathlib.Path(given).resolve() if given else installed_root()
        token = f"release-{uuid.uuid4().hex}"
        report, release = work / "report.txt", work / token
        args = [str(probe), harness.windows_path(report), harness.windows_path(release)]
        if given:
            loader = cls.root / "usr/lib/wine"
            command = [str(loader / "wine-preloader"), str(loader / "wine"), *args]
        else:
            command = ["wine", *args]
        harness.prepare()
        with open(work / "output.txt", "wb") as output:
            parent = subprocess.Popen(command, env=harness.wine_env(), stdin=subprocess.DEVNULL,
                                      stdout=output, stderr=subprocess.STDOUT)
        try:
            cls.child = cls.wait_for_child(token, parent)
        finally:
            release.touch()
            parent.wait(timeout=120)
        cls.report = report.read_text().strip() if report.exists() else "no report"

    @classmethod
    def wait_for_child(cls, token, parent):
        """The child's (executable, command line) while it waits; None when it never ran."""
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline and parent.poll() is None:
            for exe, cmdline in processes_naming(token):
                # The route's script is a shell for a moment before it becomes the emulator.
                if b"child" in b" ".join(cmdline) and pathlib.Path(exe).name not in SHELLS:
                    return exe, cmdline
            time.sleep(0.02)
        return None

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_the_child_starts_and_its_parent_waits_for_its_exit_code(self):
        self.assertEqual(self.report, f"child_exit={BITS}",
                         f"a 32-bit program could not start a 32-bit program and wait for it: {ROUTE}")

    def test_the_child_runs_under_qemu_in_the_sysroot(self):
        self.assertIsNotNone(self.child, f"the 32-bit child was never seen running: {ROUTE}")
        exe, cmdline = self.child
        self.assertTrue(pathlib.Path(exe).name.startswith("qemu-i386"),
                        f"the 32-bit child runs as {exe}, outside the emulator: {ROUTE}")
        self.assertIn(f"{self.root}/usr/lib/wine/wine-preloader.static".encode(), cmdline,
                      f"the 32-bit child runs outside the sysroot {self.root}: {ROUTE}")


if __name__ == "__main__":
    unittest.main()
