"""The release script run for real, twice, into two temporary folders: the package must be the
same both times, hold the release build byte for byte, verify with sha256sum, and carry a guide
that Windows Notepad opens right."""
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
import expected_texts as texts  # noqa: E402

RELEASE_EXE = ROOT / "build" / "win32" / "HalvernLauncher.exe"
EXE_NAME = "HalvernLauncher.exe"
GUIDE_NAME = "LIESMICH-README.txt"

# What a player must find in the guide, in its German part and in its English part. The messages are
# the launcher's exact texts, typos included: the player compares them with the box on screen.
GUIDE_TEXTS = [
    texts.INSTALLATION_NOT_FOUND.decode("cp1252"),
    texts.version_message(b"1.09").decode("cp1252"),
    texts.warning_message(b"32").decode("cp1252"),
    texts.ERROR_CAPTION.decode("cp1252"),
    texts.WARNING_CAPTION.decode("cp1252"),
    f'"{texts.FORM_CAPTION}"',
    "certutil -hashfile HalvernLauncher.exe SHA256",
    "sha256sum -c SHA256SUMS",
    # A game under Program Files: where its files and the mended configuration are.
    "%LOCALAPPDATA%\\VirtualStore\\Program Files (x86)\\",
    "Halvern\\efconfig.cfg",
]
# Windows' own menu text, which the player must not choose: an elevated launcher is not redirected.
GUIDE_TEXTS_BY_LANGUAGE = {"German": ['"Als Administrator ausführen"'], "English": ['"Run as administrator"']}
# The guide's sections for the first minutes, each in both languages: its heading and what the
# player must find in it (Windows' own texts as Windows shows them in that language).
GUIDE_SECTIONS = [
    ("Windows range",
     ["Welche Windows-Versionen?", "Windows XP mit Service Pack 3 bis Windows 11"],
     ["Which Windows versions?", "Windows XP with Service Pack 3 to Windows 11"]),
    ("SmartScreen",
     ['"Der Computer wurde durch Windows geschützt"', "Prüfen Sie zuerst die Prüfsumme",
      '"Weitere Informationen"', '"Trotzdem ausführen"', '"Eigenschaften"', '"Zulassen"',
      "Signierte Versionen"],
     ['"Windows protected your PC"', "First check the checksum", '"More info"', '"Run anyway"',
      '"Properties"', '"Unblock"', "Signed releases"]),
    ("antivirus",
     ["Ein Virenschutzprogramm meldet oder sperrt den Launcher", "Fehlalarm", "Quarantäne"],
     ["An antivirus program reports or blocks the launcher", "false positive", "quarantine"]),
    ("Linux under Wine",
     ["Linux: das Spiel unter Wine", "wine HalvernLauncher.exe", "Wine kennt keinen VirtualStore",
      "Halvern\\efconfig.cfg liegen im Spielordner selbst"],
     ["Linux: the game under Wine", "wine HalvernLauncher.exe", "Wine has no VirtualStore",
      "Halvern\\efconfig.cfg are in the game folder itself"]),
    ("nothing happens",
     ["Nach einem Doppelklick passiert nichts", "Halvern\\stvoy.exe nicht starten kann",
      "Liegt stvoy.exe im Ordner Halvern", "Startet das Spiel von Hand"],
     ["Nothing happens after a double-click", "cannot start the game's copy Halvern\\stvoy.exe",
      "Is stvoy.exe in the game folder's Halvern folder", "Does the game start by hand"]),
    ("checking a signature",
     ['"Digitale Signaturen"', '"Die digitale Signatur ist gültig."'],
     ['"Digital Signatures"', '"This digital signature is OK."']),
]


def project_version() -> str:
    text = (ROOT / "CMakeLists.txt").read_text()
    match = re.search(r"project\(HalvernLauncher\s+VERSION\s+([0-9.]+)", text)
    assert match, "CMakeLists.txt names no project version"
    return match.group(1)


def one_line(text: str) -> str:
    return " ".join(text.split())


class ReleaseTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory(prefix="hv-release-")
        cls.runs = []
        # The second run in another time zone and with another umask: neither may reach the zip.
        for name, tz, umask in (("first", "UTC", "022"), ("second", "Pacific/Kiritimati", "077")):
            out = pathlib.Path(cls.scratch.name) / name
            command = f'umask {umask} && exec bash "$0" "$1"'
            environment = {k: v for k, v in os.environ.items() if k != "SOURCE_DATE_EPOCH"}
            result = subprocess.run(["bash", "-c", command, str(ROOT / "scripts" / "release.sh"),
                                     str(out)], env={**environment, "TZ": tz},
                                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            if result.returncode != 0:
                cls.scratch.cleanup()
                raise AssertionError(f"release.sh failed ({result.returncode}):\n{result.stdout}")
            cls.runs.append(out)
        cls.version = project_version()
        cls.out = cls.runs[0]
        cls.zip_path = cls.out / f"HalvernLauncher-{cls.version}.zip"

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def sha256sum_check(self, folder, *options):
        return subprocess.run(["sha256sum", "-c", *options, "SHA256SUMS"], cwd=folder,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)

    def test_output_is_the_zip_the_executable_and_the_sums(self):
        self.assertEqual(sorted(p.name for p in self.out.iterdir()),
                         sorted([self.zip_path.name, EXE_NAME, "SHA256SUMS"]))

    def test_two_runs_write_the_same_bytes(self):
        for path in self.runs[0].iterdir():
            with self.subTest(file=path.name):
                self.assertEqual(path.read_bytes(), (self.runs[1] / path.name).read_bytes())

    def test_zip_holds_the_release_build_and_the_guide_in_fixed_order_time_and_mode(self):
        with zipfile.ZipFile(self.zip_path) as archive:
            self.assertIsNone(archive.testzip())
            entries = archive.infolist()
            self.assertEqual([e.filename for e in entries], [EXE_NAME, GUIDE_NAME])
            self.assertEqual(archive.read(EXE_NAME), RELEASE_EXE.read_bytes())
        commit_time = int(subprocess.check_output(["git", "log", "-1", "--format=%ct"], cwd=ROOT))
        expected = time.gmtime(commit_time)[:5] + (time.gmtime(commit_time).tm_sec // 2 * 2,)
        self.assertEqual({e.date_time for e in entries}, {expected})
        for entry in entries:
            with self.subTest(entry=entry.filename):
                self.assertEqual(entry.external_attr >> 16, 0o100644)

    def test_published_executable_is_the_release_build(self):
        self.assertEqual((self.out / EXE_NAME).read_bytes(), RELEASE_EXE.read_bytes())

    def test_sha256sum_verifies_the_published_files(self):
        result = self.sha256sum_check(self.out)
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertEqual(result.stdout.splitlines(),
                         [f"{self.zip_path.name}: OK", f"{EXE_NAME}: OK"])

    def test_sha256sum_verifies_the_executable_a_player_unpacks(self):
        with tempfile.TemporaryDirectory(prefix="hv-player-") as player:
            with zipfile.ZipFile(self.zip_path) as archive:
                archive.extract(EXE_NAME, player)
            shutil.copy(self.out / "SHA256SUMS", player)
            result = self.sha256sum_check(player, "--ignore-missing")
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertEqual(result.stdout.splitlines(), [f"{EXE_NAME}: OK"])

    def test_guide_opens_in_notepad(self):
        with zipfile.ZipFile(self.zip_path) as archive:
            data = archive.read(GUIDE_NAME)
        self.assertTrue(data.startswith(b"\xef\xbb\xbf"), "no UTF-8 byte order mark")
        self.assertEqual(data.count(b"\n"), data.count(b"\r\n"), "a line ends without CR LF")
        self.assertEqual(data.count(b"\r"), data.count(b"\r\n"), "a lone CR")
        text = data[3:].decode("utf-8")
        self.assertNotIn("@", text, "a placeholder was left in the guide")
        self.assertIn(f"Halvern Launcher {self.version}", text)
        self.assertIn(f"certutil -hashfile {self.zip_path.name} SHA256", text)

    def guide_by_language(self):
        """The packed guide's German and English halves, each on one line."""
        with zipfile.ZipFile(self.zip_path) as archive:
            guide = archive.read(GUIDE_NAME).decode("utf-8-sig")
        german, english = guide.split("\r\nENGLISH\r\n")
        return {"German": one_line(german), "English": one_line(english)}

    def test_guide_explains_the_boxes_and_the_checks_in_both_languages(self):
        for language, part in self.guide_by_language().items():
            for text in GUIDE_TEXTS + GUIDE_TEXTS_BY_LANGUAGE[language]:
                with self.subTest(language=language, text=text):
                    self.assertIn(one_line(text), part)

    def test_guide_has_each_section_for_the_first_minutes_in_both_languages(self):
        parts = self.guide_by_language()
        for section, german_texts, english_texts in GUIDE_SECTIONS:
            for language, texts in (("German", german_texts), ("English", english_texts)):
                for text in texts:
                    with self.subTest(section=section, language=language, text=text):
                        self.assertIn(one_line(text), parts[language])

    def test_readme_names_only_the_current_package(self):
        readme = (ROOT / "README.md").read_text(encoding="utf-8")
        self.assertTrue("bash scripts/release.sh" in readme, "README: no release command")
        for named in re.findall(r"HalvernLauncher-([0-9][0-9.]*[0-9])\.zip", readme):
            self.assertEqual(named, self.version)


if __name__ == "__main__":
    unittest.main()
