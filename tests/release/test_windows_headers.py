"""The Windows range at compile time: both builds compile with the headers of their oldest Windows
(XP for i686, XP x64 for x86_64), so a function that only a newer Windows has does not compile."""
import os
import pathlib
import subprocess
import unittest

BUILDS = {"i686": os.environ.get("HV_WIN32_DIR", ""), "x86_64": os.environ.get("HV_WIN64_DIR", "")}
# (target, its function, compiles)
CALLS = [
    ("windows_range_oldest", "GetTickCount", True),
    ("windows_range_newer", "GetTickCount64", False),
]


class WindowsHeaders(unittest.TestCase):
    def test_only_functions_of_the_oldest_windows_compile(self):
        for architecture, folder in BUILDS.items():
            for target, function, compiles in CALLS:
                with self.subTest(build=architecture, function=function):
                    self.assertTrue(pathlib.Path(folder, "CMakeCache.txt").is_file(), f"no build in {folder!r}")
                    result = subprocess.run(["cmake", "--build", folder, "--target", target],
                                            env={**os.environ, "LC_ALL": "C"},  # plain quotes
                                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                            stderr=subprocess.STDOUT, text=True)
                    self.assertEqual(result.returncode == 0, compiles, result.stdout)
                    if not compiles:
                        self.assertIn(f"'{function}' was not declared", result.stdout)


if __name__ == "__main__":
    unittest.main()
