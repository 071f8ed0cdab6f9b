"""The set-up takes the mirror for bookworm-backports from the machine's own apt sources: the
entry for the release itself, one-line or deb822, as apt lists it, and the keyring that entry
names."""
import os
import pathlib
import subprocess
import sys
import tempfile
import unittest

SCRIPT = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "lib" / "debian_mirror.py"
KEYRING = "/usr/share/keyrings/debian-archive-keyring.gpg"

# (case, {file name: text}, what it prints, or None when it must find none); sources.list is apt's
# main source file, the others lie in its folder of source files
CASES = [
    ("one-line with options",
     {"sources.list": "# local mirror\ndeb-src http://src.example/debian bookworm main\n"
                      f"deb [arch=amd64 signed-by={KEYRING}] http://mirror.example/debian/ bookworm main contrib\n"},
     f"http://mirror.example/debian {KEYRING}"),
    ("one-line without a keyring", {"a.list": "deb http://proxy.example:3142/debian bookworm main\n"},
     "http://proxy.example:3142/debian "),
    ("deb822 after a security stanza and a disabled one",
     {"debian.sources": "Types: deb\nURIs: http://security.example/debian-security\nSuites: bookworm-security\n"
                        "Components: main\n\nEnabled: no\nTypes: deb\nURIs: http://off.example/debian\n"
                        "Suites: bookworm\nComponents: main\n\n# the archive\nTypes: deb deb-src\n"
                        "URIs: http://mirror.example/debian\nSuites: bookworm bookworm-updates\n"
                        f"Components: main\nSigned-By: {KEYRING}\n"},
     f"http://mirror.example/debian {KEYRING}"),
    ("deb822 with the key written in", {"x.sources": "Types: deb\nURIs: http://m.example/debian\nSuites: bookworm\n"
                                        "Components: main\nSigned-By:\n -----BEGIN PGP PUBLIC KEY BLOCK-----\n .\n"},
     "http://m.example/debian "),
    ("only other releases and other components",
     {"sources.list": "deb http://m.example/debian trixie main\ndeb http://m.example/debian bookworm contrib\n"
                      "deb http://m.example/debian bookworm-updates main\n"}, None),
    ("sources only", {"sources.list": "deb-src http://m.example/debian bookworm main\n"}, None),
]


def run_on(folder, files):
    """debian_mirror.py bookworm with apt reading only these source files."""
    parts = pathlib.Path(folder, "sources.list.d")
    parts.mkdir()
    main = pathlib.Path(folder, "sources.list")
    main.write_text("")
    for file_name, text in files.items():
        (main if file_name == "sources.list" else parts / file_name).write_text(text)
    config = pathlib.Path(folder, "apt.conf")
    config.write_text(f'Dir::Etc::SourceList "{main}";\nDir::Etc::SourceParts "{parts}";\n'
                      f'Dir::State::Lists "{folder}";\n')
    return subprocess.run([sys.executable, SCRIPT, "bookworm"], text=True, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, env={**os.environ, "APT_CONFIG": str(config)})


class DebianMirror(unittest.TestCase):
    def test_mirror_of_bookworm_from_the_sources(self):
        for name, files, expected in CASES:
            with self.subTest(case=name), tempfile.TemporaryDirectory() as folder:
                result = run_on(folder, files)
                if expected is None:
                    self.assertEqual(result.returncode, 1, result.stdout)
                    self.assertIn("no apt source of this machine names a mirror for bookworm", result.stderr)
                else:
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertEqual(result.stdout, expected + "\n")


if __name__ == "__main__":
    unittest.main()
