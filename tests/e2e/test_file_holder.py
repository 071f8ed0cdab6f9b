"""The file holder that plays another program in the fault tests (test_faults.py).

It is an x86_64 helper whatever the launcher's build, so it is checked once, not with each build.
"""
import pathlib
import shutil
import tempfile
import unittest

from shared import harness, wine
from tests.e2e.fixtures import DUMP_SHARING_VIOLATION, FileHolder


def setUpModule():
    wine.prepare()


class FileHolderTest(unittest.TestCase):
    """The holder itself: a second holder meets exactly the sharing rules the first one set."""

    def setUp(self):
        self.tmp = pathlib.Path(tempfile.mkdtemp(prefix="hv-holder-", dir="/tmp"))
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)
        self.target = self.tmp / "held.txt"
        self.target.write_bytes(b"content")

    def start(self, path, share, access):
        holder = FileHolder(path, share, access, self.tmp)
        self.addCleanup(holder.stop)
        return holder, holder.wait_ready()

    def test_second_open_obeys_the_first_ones_share_mode(self):
        # (first share, first access, second share, second access, second's result)
        cases = [("none", "read", "all", "read", DUMP_SHARING_VIOLATION),
                 ("read", "read", "all", "read", "held"),
                 ("read", "read", "all", "write", DUMP_SHARING_VIOLATION),
                 ("readwrite", "read", "all", "write", "held"),
                 ("read", "write", "all", "read", "held"),
                 ("all", "write", "read", "read", DUMP_SHARING_VIOLATION),
                 ("all", "read", "read", "read", "held"),
                 ("read,delete", "read", "read", "read", "held")]
        for first_share, first_access, second_share, second_access, expected in cases:
            with self.subTest(first=(first_share, first_access), second=(second_share, second_access)):
                first, state = self.start(self.target, first_share, first_access)
                self.assertEqual(state, "held")
                second, state = self.start(self.target, second_share, second_access)
                self.assertEqual(state, expected)
                self.assertEqual(second.stop(), 0 if expected == "held" else 3)
                self.assertEqual(first.stop(), 0)

    def test_folder_is_held_as_a_folder(self):
        folder = self.tmp / "folder"
        folder.mkdir()
        holder, state = self.start(folder, "none", "read")
        self.assertEqual(state, "held")
        self.assertEqual(holder.stop(), 0)

    def test_missing_path_and_bad_arguments(self):
        holder, state = self.start(self.tmp / "missing.txt", "none", "read")
        self.assertEqual(state, "error:2")
        self.assertEqual(holder.stop(), 3)
        exe = harness.windows_exe("file_holder.exe")
        for args in ([], [wine.windows_path(self.target)], [wine.windows_path(self.target), "--share", "some"],
                     [wine.windows_path(self.target), "--share", "none", "--access", "all"],
                     [wine.windows_path(self.target), "--share", "none", "--hold-ms", "x"]):
            with self.subTest(args=args):
                self.assertEqual(wine.run_windows(exe, args, timeout=60), 2)

    def test_hold_time_bounds_the_hold(self):
        holder = FileHolder(self.target, "none", "read", self.tmp, hold_ms=200)
        self.addCleanup(holder.stop)
        self.assertEqual(holder.wait_ready(), "held")
        self.assertEqual(holder.process.wait(timeout=60), 1)


if __name__ == "__main__":
    unittest.main()
