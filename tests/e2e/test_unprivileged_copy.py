"""A read-only copy renewed where the refusal shows: the launcher run by an unprivileged user.

Wine run as root writes into a read-only file, so the other runs cannot show that Windows refuses to
copy over one. An unprivileged user's Wine refuses it as Windows does, so here the launcher's own
earlier read-only copy really is in the way. That user cannot reach the route below root's home: this
runs the system's 64-bit Wine (the route's loader is a link to the same file) in a prefix of its own,
so only the x86_64 build.
"""
import os
import pathlib
import shutil
import stat
import subprocess
import tempfile
import time
import unittest

from shared import harness, wine
from shared.harness import FINAL_ARGUMENTS, PROBE_ARGUMENTS, dump_text

USER, GROUP = "nobody", "nogroup"
AS_USER = ("setpriv", f"--reuid={USER}", f"--regid={GROUP}", "--clear-groups")
SYSTEM_WINE = pathlib.Path("/usr/lib/wine")
MARKER = b"\0old copy marker"


class UnprivilegedCopyTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if os.geteuid() != 0:
            raise unittest.SkipTest("not run as root: every other launcher run here already meets the refusal")
        cls.scratch = pathlib.Path(tempfile.mkdtemp(prefix="hv-e2e-unprivileged-", dir="/tmp"))
        shutil.chown(cls.scratch, USER, GROUP)
        cls.env = {key: value for key, value in os.environ.items() if not key.startswith(("XDG_", "WINE"))}
        cls.env.pop("DISPLAY", None)
        cls.env.update(HOME=str(cls.scratch / "home"), WINEPREFIX=str(cls.scratch / "prefix"), WINEDEBUG="-all",
                       WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d", LC_ALL="C.UTF-8")
        try:
            cls.as_user(["mkdir", cls.env["HOME"]], timeout=10)
            cls.as_user(cls.wine("wineboot", "-u"), timeout=600)
            cls.as_user(cls.wine("reg", "add", r"HKCU\Software\Wine\Drivers", "/v", "Graphics", "/d", "null", "/f"),
                        timeout=300)
            # The desktop of the first boot keeps the old driver: the next program gets a fresh one.
            cls.stop_wine()
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.stop_wine()
        shutil.rmtree(cls.scratch, ignore_errors=True)

    @classmethod
    def wine(cls, *args):
        return [*wine.NO_RANDOMIZATION, str(SYSTEM_WINE / "wine64"), *map(str, args)]

    @classmethod
    def stop_wine(cls):
        for option in ("-k", "-w"):
            subprocess.run([*AS_USER, str(SYSTEM_WINE / "wineserver"), option], env=cls.env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)

    @classmethod
    def as_user(cls, args, timeout, cwd=None, extra_env=None, check=True):
        return subprocess.run([*AS_USER, *args], env={**cls.env, **(extra_env or {})}, cwd=cwd,
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              timeout=timeout, check=check)

    def test_launchers_own_read_only_copy_is_renewed(self):
        game = self.scratch / "game"
        for folder in (game, game / "BaseEF", game / "Halvern"):
            folder.mkdir()
        game_exe, mod_exe = game / "stvoy.exe", game / "Halvern" / "stvoy.exe"
        shutil.copyfile(harness.windows_exe("standin_game.exe", harness.WIN64_DIR), game_exe)
        shutil.copyfile(harness.windows_exe(harness.LAUNCHER_NAME, harness.WIN64_DIR), game / harness.LAUNCHER_NAME)
        # An earlier copy of an older game, left read-only as a copy of a read-only game is.
        mod_exe.write_bytes(game_exe.read_bytes() + MARKER)
        older = game_exe.stat().st_mtime - 3600
        os.utime(mod_exe, (older, older))
        mod_exe.chmod(stat.S_IRUSR | stat.S_IRGRP | stat.S_IROTH)
        dump, log = self.scratch / "dump.txt", self.scratch / "standin.log"
        dump.write_bytes(dump_text().encode("cp1252"))
        for path in (game, *game.rglob("*"), dump):
            shutil.chown(path, USER, GROUP)
        # The refusal's condition holds for this user: the copy cannot be written as it stands.
        self.assertNotEqual(self.as_user(["test", "-w", str(mod_exe)], timeout=10, check=False).returncode, 0)

        run = self.as_user(self.wine(harness.LAUNCHER_NAME), timeout=120, cwd=game, check=False,
                           extra_env={"HV_STANDIN_LOG": wine.windows_path(log),
                                      "HV_STANDIN_DUMP": wine.windows_path(dump)})
        self.assertEqual(run.returncode, 0)
        deadline = time.monotonic() + 30
        while len(harness.read_game_log(log)) < 2 and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertEqual([r.arguments for r in harness.read_game_log(log)], [PROBE_ARGUMENTS, FINAL_ARGUMENTS])
        self.assertEqual(mod_exe.read_bytes(), game_exe.read_bytes(), "the old copy was kept")
        self.assertEqual(int(mod_exe.stat().st_mtime), int(game_exe.stat().st_mtime))
        self.assertTrue(mod_exe.stat().st_mode & stat.S_IWUSR, "the new copy is read-only")


if __name__ == "__main__":
    unittest.main()
