"""The release script run for real, twice, in a tagged copy of this checkout into two temporary
folders: the package must be the same both times, hold the release build byte for byte, verify
with sha256sum, and carry a guide and a changelog that Windows Notepad opens right."""
import datetime
import os
import pathlib
import re
import shutil
import subprocess
import tempfile
import time
import unittest
import zipfile

from tests.release import box_texts
from tests.release.tagged_clone import project_version, tagged_clone

ROOT = pathlib.Path(__file__).resolve().parents[2]

RELEASE_EXE = ROOT / "build" / "win32" / "HalvernLauncher.exe"
EXE_NAME = "HalvernLauncher.exe"
GUIDE_NAME = "LIESMICH-README.txt"
CHANGELOG_NAME = "CHANGELOG.txt"

# The guide's sections in the order of each half, each with its German and its English heading and
# what the player must find in it (Windows' own texts as Windows shows them in that language). The
# quick start comes first and the boxes second: that is what a player reads before anything else.
GUIDE_SECTIONS = [
    ("quick start",
     ("Schnellstart",
      ['Linux: Lesen Sie zuerst "Linux: das Spiel unter Wine"',
       "Kopieren Sie HalvernLauncher.exe in den Spielordner",
       'Liegt das Spiel unter "Programme" (C:\\Program Files ...), lesen Sie zuerst "Spiel unter "Programme""',
       "Doppelklicken Sie im Spielordner auf HalvernLauncher.exe",
       "startet das Spiel mit der Mod", '"OK"']),
     ("Quick start",
      ['Linux: first read "Linux: the game under Wine"',
       "Copy HalvernLauncher.exe into the game folder",
       'If the game is under "Program Files" (C:\\Program Files ...), first read "Game under "Program Files""',
       "Double-click HalvernLauncher.exe in the game folder", "the game starts with the mod",
       '"OK"'])),
    ("boxes",
     ("Was die Meldungen bedeuten",
      ["Strg+C", '"Der Computer wurde durch Windows geschützt"', '"Datei öffnen - Sicherheitswarnung"',
       "intelligente App-Steuerung", 'Nach "OK" endet der Launcher, das Spiel startet nicht',
       "ist die Kopie Halvern\\stvoy.exe noch die alte",
       "Kopieren Sie stvoy.exe erneut im Explorer in den Ordner Halvern, ersetzen Sie die Datei dort",
       "ändern Sie die Zeile seta com_hunkmegs \"...\" in seta com_hunkmegs \"64\"",
       '"Schreibgeschützt"']),
     ("What the boxes mean",
      ["Ctrl+C", '"Windows protected your PC"', '"Open File - Security Warning"', "Smart App Control",
       'After "OK" the launcher ends and the game does not start',
       "the copy Halvern\\stvoy.exe is still the old one",
       "copy stvoy.exe into the Halvern folder again in Explorer, replace the file there",
       "change the line seta com_hunkmegs \"...\" to seta com_hunkmegs \"64\"", '"Read-only"'])),
    ("nothing happens",
     ("Nach einem Doppelklick passiert nichts",
      ["keine Speichereinstellung gemeldet", "endet dann ohne Meldung",
       "prüfen Sie, ob das Spiel von Hand startet",
       "Er wartet, bis das Spiel seinen unsichtbaren Probelauf beendet; das ist so gewollt",
       "Task-Manager", "beide Programme: HalvernLauncher.exe und stvoy.exe", "Beenden Sie dort stvoy.exe",
       "oder das Spiel, das er gestartet hat, noch läuft", "bis Sie das Spiel beenden",
       "Der zweite Start endet sofort und ohne Meldung", "der erste läuft ungestört weiter",
       "Er holt auch das laufende Spiel nicht nach vorn", "Alt+Tab", '"Als Administrator ausführen"']),
     ("Nothing happens after a double-click",
      ["reported no memory setting", "ends without a word", "check that the game starts by hand",
       "it waits until the game ends its hidden test run; that is on purpose", "Task Manager",
       "both programs: HalvernLauncher.exe and stvoy.exe", "End stvoy.exe there",
       "or the game it started still runs", "until you quit the game",
       "the second start ends at once and without a word", "the first goes on undisturbed",
       "Nor does it bring the running game to the front", "Alt+Tab", '"Run as administrator"'])),
    ("Program Files",
     ('Spiel unter "Programme" (C:\\Program Files)',
      ["%LOCALAPPDATA%\\VirtualStore\\Program Files (x86)\\", "Halvern\\efconfig.cfg",
       "Programmdateien (.exe) leitet Windows nie um", '"Als Administrator ausführen"',
       "vor allem auf einem Standardkonto ohne Administratorkennwort: Kopieren Sie den ganzen "
       'Spielordner aus "Programme" heraus', "dafür braucht es keine Rechte", "Nicht mit hinüber kommt",
       "Rechtsklick auf stvoy.exe, \"Kopieren\", den Ordner Halvern öffnen", '"Einfügen"',
       "Ziehen Sie die Datei nicht mit der Maus", "nach jedem Update des Spiels erneut",
       'Windows fragt bei jeder Kopie nach "Programme" nach Administratorrechten, auch schon für '
       "HalvernLauncher.exe",
       'Oder installieren Sie das Spiel neu außerhalb von "Programme"',
       "So entsteht eine zweite Halvern\\efconfig.cfg"]),
     ('Game under "Program Files" (C:\\Program Files)',
      ["%LOCALAPPDATA%\\VirtualStore\\Program Files (x86)\\", "Halvern\\efconfig.cfg",
       "Windows never redirects program files (.exe)", '"Run as administrator"',
       "above all on a standard account without an administrator's password: copy the whole game "
       'folder out of "Program Files"', "that needs no rights", "What does not come along",
       'right-click stvoy.exe, "Copy", open the Halvern folder', '"Paste"',
       "Do not drag the file with the mouse", "again after each update of the game",
       'Windows asks for administrator rights for each copy into "Program Files", '
       "HalvernLauncher.exe's too",
       'Or install the game anew outside "Program Files"',
       "That makes a second Halvern\\efconfig.cfg"])),
    ("SmartScreen",
     ('"Der Computer wurde durch Windows geschützt"',
      ["Prüfen Sie zuerst die Prüfsumme", '"Weitere Informationen"', '"Trotzdem ausführen"',
       "schon vor dem Entpacken: Rechtsklick auf das heruntergeladene ZIP-Archiv", '"Eigenschaften"',
       '"Zulassen"', "Signierte Versionen"]),
     ('"Windows protected your PC"',
      ["First check the checksum", '"More info"', '"Run anyway"',
       "before unpacking: right-click the downloaded zip archive", '"Properties"', '"Unblock"',
       "Signed releases"])),
    ("Windows 7, Vista and XP",
     ('"Datei öffnen - Sicherheitswarnung" (Windows 7, Vista und XP)',
      ["Prüfen Sie zuerst die Prüfsumme", '"Ausführen"', "vor dem Entpacken Rechtsklick auf das ZIP-Archiv",
       'die Schaltfläche "Zulassen"']),
     ('"Open File - Security Warning" (Windows 7, Vista and XP)',
      ["First check the checksum", '"Run"', "before unpacking, right-click the zip archive",
       'the button "Unblock"'])),
    ("Smart App Control",
     ("Intelligente App-Steuerung (Windows 11)",
      ["sperrt Windows 11 unsignierte Programme", 'ohne "Trotzdem ausführen"',
       "Einmal ausgeschaltet, lässt sie sich nicht wieder einschalten, ohne Windows neu zu "
       "installieren oder zurückzusetzen", '"Aus"']),
     ("Smart App Control (Windows 11)",
      ["Windows 11 blocks unsigned programs", 'with no "Run anyway"',
       "once it is off, it cannot be switched on again without reinstalling or resetting Windows",
       '"Off"'])),
    ("antivirus",
     ("Ein Virenschutzprogramm meldet oder sperrt den Launcher",
      ["Fehlalarm", "Quarantäne", 'in Windows 10 und 11 selbst: "Windows-Sicherheit"']),
     ("An antivirus program reports or blocks the launcher",
      ["false positive", "quarantine", 'in Windows 10 and 11 itself: "Windows Security"'])),
    ("Windows range",
     ("Welche Windows-Versionen?",
      ["Windows XP mit Service Pack 3 bis Windows 11", "Windows XP kennt keinen VirtualStore"]),
     ("Which Windows versions?",
      ["Windows XP with Service Pack 3 to Windows 11", "Windows XP has no VirtualStore"])),
    ("Linux under Wine",
     ("Linux: das Spiel unter Wine",
      ["im selben Wine-Präfix wie das Spiel", '"Bottle"', "wine HalvernLauncher.exe",
       "Wine kennt keinen VirtualStore", "Halvern\\efconfig.cfg liegen im Spielordner selbst",
       "mit seinem eigenen Wine", "Standard-Präfix ~/.wine",
       "Schritt 1 des Schnellstarts brauchen Sie unter Wine nicht", "Systemüberwachung",
       '"kill" mit seiner Nummer', 'Nicht "wineserver -k"', "Texteditor"]),
     ("Linux: the game under Wine",
      ["in the same Wine prefix as the game", '"bottle"', "wine HalvernLauncher.exe",
       "Wine has no VirtualStore", "Halvern\\efconfig.cfg are in the game folder itself",
       "with its own Wine", "default prefix ~/.wine",
       "You do not need step 1 of the quick start under Wine", "system monitor",
       '"kill" with its number', 'Not "wineserver -k"', "text editor"])),
    ("undo and remove",
     ("Rückgängig machen und entfernen",
      ["Der Launcher schreibt keine Einträge in die Registrierung", "im VirtualStore",
       'seta com_hunkmegs "64"', "Beim nächsten Start hebt der Launcher den Wert wieder auf 64 an",
       "Löschen Sie HalvernLauncher.exe", "nie die stvoy.exe im Spielordner selbst"]),
     ("Undo and remove",
      ["The launcher writes no registry entries", "in the VirtualStore", 'seta com_hunkmegs "64"',
       "The next start of the launcher raises it to 64 again", "delete HalvernLauncher.exe",
       "never the stvoy.exe in the game folder itself"])),
    ("asking for help",
     ("Wenn Sie Hilfe brauchen",
      ["Fragen Sie dort, wo Sie die Mod bekommen haben", '"Eigenschaften"', '"Details"',
       '"Produktversion"', "Strg+C", '"Alles markieren"', '"Kopieren"', 'Windows XP: Registerkarte "Version"']),
     ("When you ask for help",
      ["Ask where you got the mod from", '"Properties"', '"Details"', '"Product version"', "Ctrl+C",
       '"Select All"', '"Copy"', 'Windows XP: tab "Version"'])),
    ("checking the download and a signature",
     ("Download prüfen",
      ["certutil -hashfile HalvernLauncher.exe SHA256", "sha256sum -c SHA256SUMS",
       "in die Adresszeile des Ordners cmd eingeben", '"Eingabeaufforderung hier öffnen"',
       "type SHA256SUMS", "Windows XP hat weder certutil noch ein anderes eingebautes Werkzeug für SHA-256",
       "Windows XP kann solche Signaturen nicht prüfen",
       "auf einem anderen Computer", '"Digitale Signaturen"', '"Die digitale Signatur ist gültig."',
       '"Name des Signaturgebers"', '"Halvern Mod Team"', "signer-fingerprints.txt", "BUILDINFO"]),
     ("Checking the download",
      ["certutil -hashfile HalvernLauncher.exe SHA256", "sha256sum -c SHA256SUMS",
       "type cmd into the folder's address bar", '"Open command window here"',
       "type SHA256SUMS", "Windows XP has neither certutil nor any other built-in tool for SHA-256",
       "Windows XP cannot check such signatures",
       "on another computer", '"Digital Signatures"', '"This digital signature is OK."',
       '"Name of signer"', '"Halvern Mod Team"', "signer-fingerprints.txt", "BUILDINFO"])),
]
# The calls that write the registry, which the guide says the launcher never makes.
REGISTRY_WRITE = r"\b(?:Reg(?:Create|Set|Delete|Save|Replace|Restore|Load|Rename|Copy)\w*|SHReg\w*|SHSetValue\w*)\("
LANGUAGES = {"DEUTSCH": "German", "ENGLISH": "English"}
QUICK_START_MOST_LINES = 10
# Where Windows' own box about a file the shell cannot find quotes the launcher's file name: English
# and German Windows, and the box Wine's shell shows (caption, text).
SHELL_BOX_TEXTS = ["Windows cannot find '{}'", "Windows kann '{}' nicht finden", '"Error"', '"File not found."']


def headings(section: str) -> dict:
    """The section's heading in each language."""
    _, (german, _), (english, _) = next(s for s in GUIDE_SECTIONS if s[0] == section)
    return {"German": german, "English": english}


def product_version(executable: bytes) -> str:
    """The "ProductVersion" string of the executable's version record, as Properties shows it."""
    key = "ProductVersion\0".encode("utf-16-le")
    start = executable.index(key) + len(key)
    start += -start % 4  # the value starts on a 32-bit boundary
    end = executable.index(b"\0\0", start)
    end += (end - start) % 2
    return executable[start:end].decode("utf-16-le")


def one_line(text: str) -> str:
    return " ".join(text.split())


class ReleaseTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory(prefix="hv-release-")
        cls.clone = tagged_clone(pathlib.Path(cls.scratch.name) / "clone")
        cls.runs = []
        # The second run in another time zone and with another umask: neither may reach the zip.
        for name, tz, umask in (("first", "UTC", "022"), ("second", "Pacific/Kiritimati", "077")):
            out = pathlib.Path(cls.scratch.name) / name
            command = f'umask {umask} && exec bash "$0" "$1"'
            environment = {k: v for k, v in os.environ.items() if k != "SOURCE_DATE_EPOCH"}
            result = subprocess.run(["bash", "-c", command, str(cls.clone / "release" / "release.sh"),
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

    def test_output_is_the_zip_the_executable_buildinfo_and_the_sums(self):
        self.assertEqual(sorted(p.name for p in self.out.iterdir()),
                         sorted([self.zip_path.name, EXE_NAME, "BUILDINFO", "SHA256SUMS"]))

    def test_two_runs_write_the_same_bytes(self):
        for path in self.runs[0].iterdir():
            with self.subTest(file=path.name):
                self.assertEqual(path.read_bytes(), (self.runs[1] / path.name).read_bytes())

    def test_zip_holds_the_release_build_guide_and_changelog_in_fixed_order_time_and_mode(self):
        with zipfile.ZipFile(self.zip_path) as archive:
            self.assertIsNone(archive.testzip())
            entries = archive.infolist()
            self.assertEqual([e.filename for e in entries], [EXE_NAME, GUIDE_NAME, CHANGELOG_NAME])
            self.assertEqual(archive.read(EXE_NAME), RELEASE_EXE.read_bytes())
        commit_time = int(subprocess.check_output(["git", "log", "-1", "--format=%ct"], cwd=self.clone))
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
                         [f"{self.zip_path.name}: OK", f"{EXE_NAME}: OK", "BUILDINFO: OK"])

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

    def test_changelog_is_windows_text_of_the_source(self):
        with zipfile.ZipFile(self.zip_path) as archive:
            data = archive.read(CHANGELOG_NAME)
        source = (self.clone / "docs" / CHANGELOG_NAME).read_text(encoding="utf-8")
        self.assertEqual(data, b"\xef\xbb\xbf" + source.replace("\n", "\r\n").encode("utf-8"))

    def guide_sections(self):
        """The packed guide's sections by language, in order: (heading, body) pairs. A heading is a
        line at the left margin below a language's banner; its body is the lines up to the next one."""
        with zipfile.ZipFile(self.zip_path) as archive:
            lines = archive.read(GUIDE_NAME).decode("utf-8-sig").split("\r\n")
        sections, language = {}, None
        for line in lines:
            if line.strip() in LANGUAGES:
                language = LANGUAGES[line.strip()]
                sections[language] = []
            elif language and line.strip() and not line.startswith(" ") and line.strip("=") != "":
                sections[language].append((line, []))
            elif language and sections[language]:
                sections[language][-1][1].append(line)
        return {language: [(heading, "\n".join(body).strip("\n")) for heading, body in parts]
                for language, parts in sections.items()}

    def section(self, language, heading):
        bodies = [body for h, body in self.guide_sections()[language] if h == heading]
        self.assertEqual(len(bodies), 1, f"{language}: the guide has no one section {heading!r}")
        return bodies[0]

    def test_guide_has_its_sections_in_the_same_order_in_both_languages(self):
        sections = self.guide_sections()
        self.assertEqual(sorted(sections), ["English", "German"])
        for language, parts in sections.items():
            with self.subTest(language=language):
                self.assertEqual([heading for heading, _ in parts],
                                 [headings(name)[language] for name, *_ in GUIDE_SECTIONS])

    def test_guide_starts_each_half_with_a_short_quick_start(self):
        for language, heading in headings("quick start").items():
            with self.subTest(language=language):
                first_heading, body = self.guide_sections()[language][0]
                self.assertEqual(first_heading, heading)
                self.assertLessEqual(len([line for line in body.splitlines() if line.strip()]),
                                     QUICK_START_MOST_LINES)

    def test_guide_has_each_section_for_the_first_minutes_in_both_languages(self):
        for name, german, english in GUIDE_SECTIONS:
            for language, (heading, texts) in (("German", german), ("English", english)):
                body = one_line(self.section(language, heading))
                for text in texts:
                    with self.subTest(section=name, language=language, text=text):
                        self.assertIn(one_line(text), body)

    def test_guide_quotes_every_box_the_launcher_can_show_in_its_box_list(self):
        texts = box_texts.all_box_texts()
        self.assertTrue(texts, "no box text found in the launcher's source")
        # Any other box would show texts that are not read here.
        self.assertEqual(box_texts.files_calling_message_box(), {"platform/Application.cpp"})
        captions = {text.caption for text in texts} | {box_texts.window_caption()}
        for language, heading in headings("boxes").items():
            # Line breaks read as one blank; blanks within a line count, as in the box.
            box_list = re.sub(r"[ \t]*\n[ \t]*", " ", self.section(language, heading))
            for text in texts:
                with self.subTest(language=language, source=text.source, text=text.pieces):
                    self.assertRegex(box_list, '["\']' + text.pattern() + '["\']')
            for caption in captions:
                with self.subTest(language=language, caption=caption):
                    self.assertIn(f'"{caption}"', box_list)

    def test_guide_quotes_the_version_box_of_a_first_line_too_short_for_a_version(self):
        # The version text is cut from the first line and is empty when that line is too short: the
        # box then reads with two blanks in a row, and an update is no answer to it.
        version_boxes = [t for t in box_texts.all_box_texts()
                         if t.pieces[0] is not box_texts.VARIABLE and t.pieces[0].startswith("EF Version ")]
        self.assertEqual(len(version_boxes), 1)
        without_number = "".join(p or "" for p in version_boxes[0].pieces)
        for language, heading in headings("boxes").items():
            with self.subTest(language=language):
                box_list = re.sub(r"[ \t]*\n[ \t]*", " ", self.section(language, heading))
                self.assertIn(f'"{without_number}"', box_list)

    def test_guide_says_where_the_version_is_and_each_place_holds_it(self):
        with zipfile.ZipFile(self.zip_path) as archive:
            names = archive.namelist()
            first_line = archive.read(GUIDE_NAME).decode("utf-8-sig").split("\r\n")[0]
            executable = archive.read(EXE_NAME)
        self.assertEqual(first_line, f"Halvern Launcher {self.version}")
        self.assertIn(CHANGELOG_NAME, names)
        self.assertEqual(product_version(executable), self.version)
        for language, heading in headings("asking for help").items():
            body = one_line(self.section(language, heading))
            for text in (self.zip_path.name, CHANGELOG_NAME):
                with self.subTest(language=language, text=text):
                    self.assertIn(text, body)

    def test_guide_quotes_the_shells_box_about_the_missing_copy(self):
        mod_executable = box_texts.constants()["kModExecutable"]
        for language, heading in headings("boxes").items():
            box_list = one_line(self.section(language, heading))
            for text in SHELL_BOX_TEXTS:
                with self.subTest(language=language, text=text):
                    self.assertIn(text.format(mod_executable), box_list)

    def test_guide_names_every_file_the_launcher_writes_and_no_registry(self):
        named = box_texts.constants()
        files = sorted(named[k].split("\\")[-1] for k in ("kModExecutable", "kConsoleDump", "kConfiguration"))
        # The configuration's temporary file while it is replaced, named by the launch sequence.
        files.append(named["kConfigurationTemporaryPrefix"] + "*.tmp")
        # What the guide says of the registry holds: no source of the program calls it.
        for path in box_texts.source_files(*box_texts.PROGRAM_SOURCES):
            self.assertNotRegex(path.read_text(encoding="ascii"), REGISTRY_WRITE, path.name)
        for language, heading in headings("undo and remove").items():
            body = self.section(language, heading)
            for name in files:
                with self.subTest(language=language, file=name):
                    self.assertRegex(body, r"(?m)^ +" + re.escape(name) + " ")

    def test_readme_names_only_the_current_package(self):
        readme = (ROOT / "README.md").read_text(encoding="utf-8")
        self.assertTrue("bash release/release.sh" in readme, "README: no release command")
        # The README's paragraphs on releasing stand in docs/ now.
        for page in [ROOT / "README.md", *sorted((ROOT / "docs").glob("*.md"))]:
            for named in re.findall(r"HalvernLauncher-([0-9][0-9.]*[0-9])\.zip", page.read_text(encoding="utf-8")):
                self.assertEqual(named, self.version, page.name)


class ChangelogTest(unittest.TestCase):
    ENTRY = re.compile(r"^Version (\S+), (\d{4}-\d{2}-\d{2})$", re.MULTILINE)

    def test_newest_entry_is_the_version_and_entries_go_newest_first(self):
        entries = self.ENTRY.findall((ROOT / "docs" / CHANGELOG_NAME).read_text(encoding="utf-8"))
        self.assertTrue(entries, "the changelog has no entry \"Version X, YYYY-MM-DD\"")
        self.assertEqual(entries[0][0], project_version(), "the newest entry is not the project's version")
        versions = [tuple(int(part) for part in version.split(".")) for version, _ in entries]
        self.assertEqual(versions, sorted(set(versions), reverse=True), "versions not newest first, or twice")
        dates = [datetime.date.fromisoformat(date) for _, date in entries]
        self.assertEqual(dates, sorted(dates, reverse=True), "dates not newest first")


if __name__ == "__main__":
    unittest.main()
