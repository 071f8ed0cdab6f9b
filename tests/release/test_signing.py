"""Signed releases, made for real with a throwaway certification authority that the test makes
with openssl in a temporary folder: release.sh --sign, what it publishes, the signature's round
trips through osslsigncode, the signed launcher's launch sequence under Wine (the 32-bit release
under 32-bit Wine), verify-release.sh on good and on altered release folders, and refused
certificates and passwords.
"""
import os
import pathlib
import secrets
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
import expected_texts as texts  # noqa: E402
import harness  # noqa: E402
import test_launch_sequence as sequence  # noqa: E402

RELEASE = ROOT / "scripts" / "release.sh"
VERIFY = ROOT / "scripts" / "verify-release.sh"
BUILD = harness.WIN32_DIR / "HalvernLauncher.exe"
EXE, SIG, SUMS = "HalvernLauncher.exe", "HalvernLauncher.exe.sig", "SHA256SUMS"


def run(args, **options):
    return subprocess.run([str(a) for a in args], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True, **options)


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


class Authority:
    """A throwaway CA and a certificate it issued, with its key in a PKCS#12 file under a random
    password kept in a file."""

    def __init__(self, folder: pathlib.Path, name: str, usage="codeSigning"):
        self.folder = folder / name
        self.folder.mkdir()
        self.password = secrets.token_urlsafe(18)
        self.password_file = self.folder / "password.txt"
        self.password_file.write_text(self.password + "\n")
        self.ca, self.p12 = self.folder / "ca.pem", self.folder / "signer.p12"
        f = self.folder
        openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem",
                "-days", "2", "-subj", f"/CN={name} Test CA", "-addext",
                "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign", cwd=f)
        openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "signer.key", "-out", "signer.csr",
                "-subj", f"/CN={name} Test Signer", cwd=f)
        (f / "signer.ext").write_text("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                                      f"extendedKeyUsage={usage}\n")
        openssl("x509", "-req", "-in", "signer.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                "-CAcreateserial", "-days", "2", "-extfile", "signer.ext", "-out", "signer.pem", cwd=f)
        openssl("pkcs12", "-export", "-inkey", "signer.key", "-in", "signer.pem", "-certfile", "ca.pem",
                "-out", "signer.p12", "-passout", f"file:{self.password_file}", cwd=f)


def release(out, *options):
    return run(["bash", RELEASE, *options, out])


def signed_release(authority, out):
    return release(out, "--sign", authority.p12, "--password-file", authority.password_file)


def write_sums(folder):
    names = sorted(p.name for p in folder.iterdir() if p.name != SUMS)
    digests = run(["sha256sum", *names], cwd=folder, check=True).stdout
    (folder / SUMS).write_text(digests)


def change_one_byte(path, offset=5000):
    data = bytearray(path.read_bytes())
    data[offset] ^= 0x01
    path.write_bytes(bytes(data))


class SignedRelease(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory(prefix="hv-signing-")
        tmp = pathlib.Path(cls.scratch.name)
        cls.authority = Authority(tmp, "Halvern")
        cls.stranger = Authority(tmp, "Stranger")
        cls.out, cls.unsigned = tmp / "signed", tmp / "unsigned"
        cls.outputs = []
        for result in (signed_release(cls.authority, cls.out), release(cls.unsigned)):
            cls.outputs.append(result.stdout)
            if result.returncode != 0:
                cls.scratch.cleanup()
                raise AssertionError(f"release.sh failed ({result.returncode}):\n{result.stdout}")
        cls.zip_name = next(p.name for p in cls.out.glob("HalvernLauncher-*.zip"))

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def osslsigncode(self, *args):
        return run(["osslsigncode", *args])

    def scratch_file(self, name):
        folder = pathlib.Path(tempfile.mkdtemp(prefix="work-", dir=self.scratch.name))
        return folder / name

    def test_output_is_the_zip_the_executable_its_signature_and_the_sums(self):
        self.assertEqual(sorted(p.name for p in self.out.iterdir()), sorted([self.zip_name, EXE, SIG, SUMS]))

    def test_sha256sum_verifies_every_published_file(self):
        result = run(["sha256sum", "-c", SUMS], cwd=self.out)
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertEqual(sorted(result.stdout.splitlines()), sorted(f"{n}: OK" for n in (self.zip_name, EXE, SIG)))

    def test_zip_holds_the_signed_executable(self):
        with zipfile.ZipFile(self.out / self.zip_name) as archive:
            self.assertEqual(archive.read(EXE), (self.out / EXE).read_bytes())
        self.assertNotEqual((self.out / EXE).read_bytes(), BUILD.read_bytes())

    def test_signature_is_sha256_and_verifies_against_its_authority_only(self):
        for name, authority, succeeds in (("own", self.authority, True), ("other", self.stranger, False)):
            with self.subTest(authority=name):
                result = self.osslsigncode("verify", "-CAfile", authority.ca, "-in", self.out / EXE)
                self.assertEqual(result.returncode == 0, succeeds, result.stdout)
                self.assertIn("Message digest algorithm  : SHA256", result.stdout)
                self.assertIn("Halvern Test Signer", result.stdout)

    def test_detached_signature_is_what_extract_signature_writes(self):
        extracted = self.scratch_file(SIG)
        result = self.osslsigncode("extract-signature", "-in", self.out / EXE, "-out", extracted)
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertEqual(extracted.read_bytes(), (self.out / SIG).read_bytes())

    def test_attaching_the_signature_to_the_build_gives_the_signed_executable(self):
        attached = self.scratch_file(EXE)
        result = self.osslsigncode("attach-signature", "-CAfile", self.authority.ca,
                                   "-sigin", self.out / SIG, "-in", BUILD, "-out", attached)
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertEqual(attached.read_bytes(), (self.out / EXE).read_bytes())

    def test_removing_the_signature_gives_the_unsigned_build(self):
        removed = self.scratch_file(EXE)
        result = self.osslsigncode("remove-signature", "-in", self.out / EXE, "-out", removed)
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertEqual(removed.read_bytes(), BUILD.read_bytes())
        self.assertEqual(removed.read_bytes(), (self.unsigned / EXE).read_bytes())

    def test_the_password_is_not_printed(self):
        for output in self.outputs:
            self.assertNotIn(self.authority.password, output)

    def test_signed_executable_runs_the_launch_sequence_under_wine(self):
        harness.select_launcher("win32")
        harness.prepare()
        with harness.GameFolder(launcher_exe=self.out / EXE) as game:
            game.write_dump(sequence.dump_text(value="32"))
            report = harness.run_launcher(game, close_window=True)
            self.assertFalse(report.timed_out, report)
            self.assertEqual(report.exit_code, 0, report)
            self.assertEqual([(call.caption, call.text) for call in report.calls],
                             [(texts.WARNING_CAPTION, texts.warning_message(b"32"))])
            runs = game.wait_for_game_exit(runs=2)
            self.assertEqual([run.arguments for run in runs],
                             [harness.PROBE_ARGUMENTS, harness.FINAL_ARGUMENTS])
            self.assertEqual({run.bits for run in runs}, {32})
            self.assertEqual(game.path("Halvern", "efconfig.cfg").read_bytes(), sequence.HUNKMEGS_LINE + b"\r\n")

    # verify-release.sh ---------------------------------------------------------------------------

    def verify(self, folder):
        return run(["bash", VERIFY, folder])

    def copy_of(self, release_folder):
        copy = pathlib.Path(tempfile.mkdtemp(prefix="release-", dir=self.scratch.name)) / "release"
        shutil.copytree(release_folder, copy)
        return copy

    def test_verify_release_accepts_both_releases(self):
        for name, folder in (("signed", self.out), ("unsigned", self.unsigned)):
            with self.subTest(release=name):
                result = self.verify(folder)
                self.assertEqual(result.returncode, 0, result.stdout)
                self.assertIn("verified:", result.stdout)

    def test_verify_release_refuses_an_altered_release(self):
        def exe_byte(folder):
            change_one_byte(folder / EXE)

        def signature_byte(folder):
            change_one_byte(folder / SIG, offset=len((folder / SIG).read_bytes()) - 40)

        def no_signature(folder):
            (folder / SIG).unlink()

        def rewrite_zip_entry(folder, name, change):
            with zipfile.ZipFile(folder / self.zip_name) as archive:
                entries = [(info, archive.read(info)) for info in archive.infolist()]
            with zipfile.ZipFile(folder / self.zip_name, "w") as archive:
                for info, data in entries:
                    archive.writestr(info, change(data) if info.filename == name else data)

        def zip_with_unsigned_exe(folder):
            rewrite_zip_entry(folder, EXE, lambda data: BUILD.read_bytes())

        def guide_changed(folder):
            rewrite_zip_entry(folder, "LIESMICH-README.txt", lambda data: data.replace(b"SHA256", b"MD5"))

        # (case, release, change, SHA256SUMS rewritten to match, a text that names what differs)
        cases = [
            ("exe byte", self.out, exe_byte, True, "DIFFERS: HalvernLauncher.exe is not"),
            ("unsigned exe byte", self.unsigned, exe_byte, True, "DIFFERS: HalvernLauncher.exe is not"),
            ("signature byte", self.out, signature_byte, True, "HalvernLauncher.exe.sig"),
            ("signature dropped", self.out, no_signature, True, "DIFFERS: HalvernLauncher.exe is not"),
            ("zip holds the unsigned exe", self.out, zip_with_unsigned_exe, True,
             f"DIFFERS: {self.zip_name}: its HalvernLauncher.exe"),
            ("guide changed", self.unsigned, guide_changed, True, f"DIFFERS: {self.zip_name}: its LIESMICH"),
            ("sums not rewritten", self.unsigned, exe_byte, False,
             "DIFFERS: HalvernLauncher.exe: its checksum is not the one in SHA256SUMS"),
        ]
        for name, original, change, rewrite_sums, named in cases:
            with self.subTest(case=name):
                folder = self.copy_of(original)
                change(folder)
                if rewrite_sums:
                    write_sums(folder)
                result = self.verify(folder)
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertIn(named, result.stdout)
                self.assertIn("NOT VERIFIED", result.stdout)


class RefusedSigning(unittest.TestCase):
    """A signing that cannot succeed stops with a clear message and leaves the output folder as it
    was, without a folder of its own beside it."""

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory(prefix="hv-signing-refused-")
        cls.tmp = pathlib.Path(cls.scratch.name)
        cls.authority = Authority(cls.tmp, "Halvern")
        cls.not_for_code = Authority(cls.tmp, "Server", usage="serverAuth")
        cls.previous = cls.tmp / "previous"
        result = release(cls.previous)
        if result.returncode != 0:
            cls.scratch.cleanup()
            raise AssertionError(f"release.sh failed ({result.returncode}):\n{result.stdout}")

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def test_refusals(self):
        wrong_password = self.tmp / "wrong-password.txt"
        wrong_password.write_text("not the password\n")
        broken = self.tmp / "broken.p12"
        data = bytearray(self.authority.p12.read_bytes())
        data[len(data) // 2:len(data) // 2 + 16] = bytes(16)
        broken.write_bytes(bytes(data))
        a, n = self.authority, self.not_for_code
        # (case, options, the message's telling part)
        cases = [
            ("wrong password", ["--sign", a.p12, "--password-file", wrong_password],
             f"cannot be read with the password in {wrong_password}"),
            ("broken certificate file", ["--sign", broken, "--password-file", a.password_file],
             f"The certificate file {broken} cannot be read"),
            ("certificate not for code signing", ["--sign", n.p12, "--password-file", n.password_file],
             "is not made for code signing"),
            # Nothing listens there: the time stamp is asked for, and its failure stops the release.
            ("time-stamping authority not answering",
             ["--sign", a.p12, "--password-file", a.password_file, "--timestamp", "http://127.0.0.1:9/"],
             "The time-stamping authority http://127.0.0.1:9/ did not answer as expected"),
            ("no password file", ["--sign", a.p12], "--sign needs --password-file FILE"),
            ("empty time-stamping address",
             ["--sign", a.p12, "--password-file", a.password_file, "--timestamp", ""],
             "--timestamp needs a value"),
            ("password on the command line", ["--sign", a.p12, "--password", a.password],
             "unknown option --password"),
        ]
        before = {p.name: p.read_bytes() for p in self.previous.iterdir()}
        for name, options, message in cases:
            with self.subTest(case=name):
                out = self.tmp / f"out-{len(os.listdir(self.tmp))}"
                shutil.copytree(self.previous, out)
                result = release(out, *options)
                self.assertNotEqual(result.returncode, 0, result.stdout)
                self.assertIn(message, " ".join(result.stdout.split()))
                self.assertEqual({p.name: p.read_bytes() for p in out.iterdir()}, before)
                self.assertEqual(sorted(p.name for p in out.parent.glob(out.name + "*")), [out.name])
                self.assertNotIn(a.password, result.stdout)


if __name__ == "__main__":
    unittest.main()
