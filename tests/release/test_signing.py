"""Signed releases, made for real in a tagged copy of this checkout with throwaway authorities that
the test makes with openssl in a temporary folder: release.sh signing with a PKCS#12 file and with
a key on a SoftHSM2 token, time-stamped by an authority the test runs on 127.0.0.1; what it
publishes, the signature's round trips through osslsigncode, the signed launcher's launch sequence
under Wine (the 32-bit release under 32-bit Wine), verify-release.sh on good, altered and forged
release folders, and refused trees, certificates and passwords.
The releases pack the checkout's own build/win32 executable, kept where release.sh keeps the build of
a commit (release_package holds release.sh's own build of those bytes); the one full
verify-release.sh run builds the commit from its source, and the other verifications take the
release's build with --built.
"""
import concurrent.futures
import datetime
import os
import pathlib
import re
import shutil
import subprocess
import tempfile
import unittest
import zipfile

ROOT = pathlib.Path(__file__).resolve().parents[2]
from verify import authenticode
from shared import launcher_texts as texts
from shared import harness, wine
from shared.launcher_texts import HUNKMEGS_LINE
from tests.release.release_folders import Scratch, publish_signed, rewrite_zip_entry, seeded_clone
from tests.release.signing_fixtures import (Authority, Signer, SoftToken, TimeStampAuthority, authorities_listing,
                                            fingerprint, thumbprint)
from tests.release.tagged_clone import commit_all, git, project_version

BUILD = harness.WIN32_DIR / "HalvernLauncher.exe"
EXE, SIG, SUMS, BUILDINFO = "HalvernLauncher.exe", "HalvernLauncher.exe.sig", "SHA256SUMS", "BUILDINFO"
SIGNERS = "docs/signer-fingerprints.txt"
AUTHORITIES = "docs/time-stamp-authorities.pem"


def run(args, **options):
    return subprocess.run([str(a) for a in args], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True, **options)


def write_sums(folder):
    names = sorted(p.name for p in folder.iterdir() if p.name != SUMS)
    digests = run(["sha256sum", *names], cwd=folder, check=True).stdout
    (folder / SUMS).write_text(digests)


def change_one_byte(path, offset=5000):
    data = bytearray(path.read_bytes())
    data[offset] ^= 0x01
    path.write_bytes(bytes(data))


def der_value(path, mark, wanted):
    """(offset, length) of the value of the first DER element whose line in openssl asn1parse's
    listing matches WANTED (as "d=DEPTH rest") after a line matching MARK."""
    listing = run(["openssl", "asn1parse", "-inform", "DER", "-in", path], check=True).stdout
    found = False
    for line in listing.splitlines():
        match = re.match(r"\s*(\d+):d=(\d+)\s+hl=(\d+)\s+l=\s*(\d+)\s+(.*)", line)
        if found and re.search(wanted, f"d={match[2]} {match[5]}"):
            return int(match[1]) + int(match[3]), int(match[4])
        found = found or bool(re.search(mark, line))
    raise AssertionError(f"{path}: no {wanted} after {mark}")


def certificate_date(certificate, which):
    text = run(["openssl", "x509", "-in", certificate, "-noout", f"-{which}date"], check=True).stdout
    return datetime.datetime.strptime(text.split("=", 1)[1].strip(), "%b %d %H:%M:%S %Y %Z").replace(
        tzinfo=datetime.timezone.utc)


def package_version(package):
    return run(["dpkg-query", "-W", "-f=${Version}", package], check=True).stdout


class Setting(Scratch):
    """One tagged copy of the checkout for the whole module, with its own signers listed, and the
    authorities, the token and the time-stamping authority that sign in it."""

    def __init__(self):
        super().__init__("hv-signing-")
        self.halvern = Authority(self.tmp, "Halvern")
        self.signer = Signer(self.halvern)
        self.token_signer = token_signer = Signer(self.halvern, label="token", common_name="Halvern Token Signer")
        self.token = SoftToken(self.tmp, token_signer)
        self.stranger = Signer(Authority(self.tmp, "Stranger"))
        # A forger's certificate under another root, with our signer's serial number and name.
        serial = run(["openssl", "x509", "-in", self.signer.certificate, "-noout", "-serial"],
                     check=True).stdout.strip().split("=", 1)[1]
        self.forged_key, self.forged = Authority(self.tmp, "Forger").issue(
            "forged", self.signer.common_name, "codeSigning", serial=serial)
        # A time-stamping authority whose certificate outlives our signer's by far.
        late = Authority(self.tmp, "Late", days=30)
        self.late_stamp_key, self.late_stamp = late.issue("tsa", "Late Test Time Stamps", "critical,timeStamping",
                                                          days=30)
        self.not_for_code = Signer(Authority(self.tmp, "Server"), usage="serverAuth")
        # Both of the project's own signers are listed in the copy's list; the stranger is not. The
        # authorities of the time stamps are listed as a maintainer lists them; the stranger's is not.
        signers = (ROOT / SIGNERS).read_text() + self.signer.listing() + token_signer.listing()
        authorities = (ROOT / AUTHORITIES).read_text() + authorities_listing(self.halvern, late)
        self.clone = seeded_clone(self.tmp / "clone", {SIGNERS: signers, AUTHORITIES: authorities})
        # A commit that lists signers has its releases signed: the unsigned release is of a commit
        # of the same source whose list names nobody, in a clone of its own.
        self.unsigned_clone = seeded_clone(self.tmp / "unsigned-clone")
        self.tsa = TimeStampAuthority(self.halvern).__enter__()
        self.stranger_tsa = TimeStampAuthority(self.stranger.authority).__enter__()

    def release(self, out, *options, env=None, clone=None):
        return run(["bash", (clone or self.clone) / "release" / "release.sh", *options, out], env=env)

    def verify(self, folder, *options, clone=None):
        return run(["bash", (clone or self.clone) / "verify" / "verify-release.sh", *options, folder])

    def close(self):
        self.tsa.__exit__(None, None, None)
        self.stranger_tsa.__exit__(None, None, None)
        super().close()


setting = None


def setUpModule():
    global setting
    setting = Setting()


def tearDownModule():
    setting.close()


class SignedRelease(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        s = setting
        # Not "token": that is the token's own folder, which a release there would replace.
        cls.out, cls.unsigned, cls.token_out = s.tmp / "signed", s.tmp / "unsigned", s.tmp / "token-release"
        cls.token_stamped = s.tmp / "token-stamped"
        runs = [s.release(cls.out, "--sign", s.signer.p12, "--password-file", s.signer.password_file,
                          "--timestamp", s.tsa.url)]
        # The releases take the kept build; meanwhile the one full verification builds the commit
        # anew. The other verifications take the release's build.
        with concurrent.futures.ThreadPoolExecutor() as pool:
            full_verification = pool.submit(s.verify, cls.out)
            runs.append(s.release(cls.unsigned, clone=s.unsigned_clone))
            runs.append(s.release(cls.token_out, *s.token.options(), "--no-timestamp", env=s.token.environment()))
            runs.append(s.release(cls.token_stamped, *s.token.options(), "--timestamp", s.tsa.url,
                                  env=s.token.environment()))
            cls.full_verification = full_verification.result()
        cls.outputs = [result.stdout for result in runs]
        for result in runs:
            if result.returncode != 0:
                raise AssertionError(f"release.sh failed ({result.returncode}):\n{result.stdout}")
        cls.zip_name = f"HalvernLauncher-{project_version()}.zip"
        cls.built = cls.unsigned / EXE

    def osslsigncode(self, *args):
        return run(["osslsigncode", *args])

    def scratch_file(self, name):
        folder = pathlib.Path(tempfile.mkdtemp(prefix="work-", dir=setting.tmp))
        return folder / name

    def test_output_is_the_zip_the_executable_its_signature_buildinfo_and_the_sums(self):
        self.assertEqual(sorted(p.name for p in self.out.iterdir()),
                         sorted([self.zip_name, EXE, SIG, BUILDINFO, SUMS]))

    def test_sha256sum_verifies_every_published_file(self):
        result = run(["sha256sum", "-c", SUMS], cwd=self.out)
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertEqual(sorted(result.stdout.splitlines()),
                         sorted(f"{n}: OK" for n in (self.zip_name, EXE, SIG, BUILDINFO)))

    def test_zip_holds_the_signed_executable(self):
        with zipfile.ZipFile(self.out / self.zip_name) as archive:
            self.assertEqual(archive.read(EXE), (self.out / EXE).read_bytes())
        self.assertNotEqual((self.out / EXE).read_bytes(), BUILD.read_bytes())

    def test_buildinfo_names_the_commit_the_tag_the_version_the_signer_and_the_toolchain(self):
        info = (self.out / BUILDINFO).read_text()
        version = project_version()
        for line in (f"commit {git(setting.clone, 'rev-parse', 'HEAD')}", f"tag v{version}",
                     f"version {version}", f"signer {setting.signer.buildinfo_signer()}"):
            self.assertIn(line + "\n", info)
        for package in ("gcc-mingw-w64-i686-win32", "g++-mingw-w64-i686-win32", "binutils-mingw-w64-i686",
                        "mingw-w64-i686-dev", "mingw-w64-common", "cmake", "python3", "osslsigncode", "zlib1g"):
            with self.subTest(package=package):
                self.assertIn(f"\n  {package} {package_version(package)}\n", info)
        self.assertNotIn("signer", (self.unsigned / BUILDINFO).read_text())

    def test_signature_is_sha256_and_verifies_against_its_authority_only(self):
        for name, authority, succeeds in (("own", setting.halvern, True), ("other", setting.stranger.authority, False)):
            with self.subTest(authority=name):
                result = self.osslsigncode("verify", "-CAfile", authority.ca, "-TSA-CAfile", setting.halvern.ca,
                                           "-in", self.out / EXE)
                self.assertEqual(result.returncode == 0, succeeds, result.stdout)
                self.assertIn("Message digest algorithm  : SHA256", result.stdout)
                self.assertIn("Halvern Test Signer", result.stdout)

    def test_time_stamp_is_in_the_detached_signature_and_survives_the_round_trip(self):
        attached = self.scratch_file(EXE)
        result = self.osslsigncode("attach-signature", "-CAfile", setting.halvern.ca, "-TSA-CAfile", setting.halvern.ca,
                                   "-sigin", self.out / SIG, "-in", BUILD, "-out", attached)
        self.assertEqual(result.returncode, 0, result.stdout)
        for name, exe in (("published", self.out / EXE), ("attached to the build", attached)):
            with self.subTest(exe=name):
                result = self.osslsigncode("verify", "-CAfile", setting.halvern.ca, "-TSA-CAfile",
                                           setting.halvern.ca, "-in", exe)
                self.assertEqual(result.returncode, 0, result.stdout)
                self.assertIn("Timestamp Server Signature verification: ok", result.stdout)
                self.assertIn(setting.tsa.name, result.stdout)

    def test_key_on_a_token_signs(self):
        result = self.osslsigncode("verify", "-CAfile", setting.halvern.ca, "-in", self.token_out / EXE)
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertIn("Halvern Token Signer", result.stdout)
        self.assertIn("Timestamp is not available", result.stdout)  # --no-timestamp was given
        removed = self.scratch_file(EXE)
        self.assertEqual(self.osslsigncode("remove-signature", "-in", self.token_out / EXE, "-out", removed).returncode, 0)
        self.assertEqual(removed.read_bytes(), (self.unsigned / EXE).read_bytes())

    def test_detached_signature_is_what_extract_signature_writes(self):
        extracted = self.scratch_file(SIG)
        result = self.osslsigncode("extract-signature", "-in", self.out / EXE, "-out", extracted)
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertEqual(extracted.read_bytes(), (self.out / SIG).read_bytes())

    def test_attaching_the_signature_to_the_build_gives_the_signed_executable(self):
        attached = self.scratch_file(EXE)
        result = self.osslsigncode("attach-signature", "-CAfile", setting.halvern.ca,
                                   "-sigin", self.out / SIG, "-in", BUILD, "-out", attached)
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertEqual(attached.read_bytes(), (self.out / EXE).read_bytes())

    def test_removing_the_signature_gives_the_unsigned_build(self):
        removed = self.scratch_file(EXE)
        result = self.osslsigncode("remove-signature", "-in", self.out / EXE, "-out", removed)
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertEqual(removed.read_bytes(), BUILD.read_bytes())
        self.assertEqual(removed.read_bytes(), (self.unsigned / EXE).read_bytes())

    def test_the_password_and_the_pin_are_not_printed(self):
        for output in self.outputs:
            self.assertNotIn(setting.signer.password, output)
            self.assertNotIn(setting.token.pin, output)

    def test_signed_executable_runs_the_launch_sequence_under_wine(self):
        harness.select_launcher("win32")
        wine.prepare()
        with harness.GameFolder(launcher_exe=self.out / EXE) as game:
            game.write_dump(harness.dump_text(value="32"))
            report = harness.run_launcher(game, close_window=True)
            self.assertFalse(report.timed_out, report)
            self.assertEqual(report.exit_code, 0, report)
            self.assertEqual([(call.caption, call.text) for call in report.calls],
                             [(texts.WARNING_CAPTION, texts.warning_message(b"32"))])
            runs = game.wait_for_game_exit(runs=2)
            self.assertEqual([run.arguments for run in runs],
                             [harness.PROBE_ARGUMENTS, harness.FINAL_ARGUMENTS])
            self.assertEqual({run.bits for run in runs}, {32})
            self.assertEqual(game.path("Halvern", "efconfig.cfg").read_bytes(), HUNKMEGS_LINE + b"\r\n")

    # verify-release.sh ---------------------------------------------------------------------------

    def clone_of(self, release):
        """The clone whose commit a release (or a copy of it) is of."""
        return setting.unsigned_clone if release == self.unsigned else setting.clone

    def verify_all(self, folders):
        """verify-release.sh on each (folder, clone) with the release's build; they are independent
        and mostly start programs: a few at a time."""
        with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
            return list(pool.map(lambda each: setting.verify(each[0], "--built", self.built, clone=each[1]), folders))

    def test_verify_release_builds_the_commit_and_accepts_the_stamped_release(self):
        result = self.full_verification
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertIn("Building the release executable of", result.stdout)
        self.assertIn("verified:", result.stdout)
        self.assertNotIn("toolchain differs", result.stdout)

    def test_verify_release_accepts_the_other_releases(self):
        for name, folder in (("unsigned", self.unsigned), ("signed on a token", self.token_out)):
            with self.subTest(release=name):
                result = setting.verify(folder, "--built", self.built, clone=self.clone_of(folder))
                self.assertEqual(result.returncode, 0, result.stdout)
                self.assertIn("verified:", result.stdout)

    def test_verify_release_names_a_differing_toolchain_and_compares_the_bytes_anyway(self):
        folder = setting.copy(self.unsigned)
        info = folder / BUILDINFO
        info.write_text(re.sub(r"(\n  binutils-mingw-w64-i686) \S+", r"\1 0.1", info.read_text()))
        write_sums(folder)
        result = setting.verify(folder, "--built", self.built, clone=setting.unsigned_clone)
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertIn("toolchain differs: binutils-mingw-w64-i686 0.1 in BUILDINFO, "
                      f"{package_version('binutils-mingw-w64-i686')} here", result.stdout)
        self.assertLess(result.stdout.index("toolchain differs"), result.stdout.index("verified:"))

    def test_verify_release_refuses_a_commit_it_does_not_have(self):
        folder = setting.copy(self.unsigned)
        info = folder / BUILDINFO
        info.write_text(re.sub(r"commit \S+", "commit " + "0123456789" * 4, info.read_text()))
        result = setting.verify(folder, "--built", self.built)
        self.assertEqual(result.returncode, 2, result.stdout)
        self.assertIn("this repository does not have the release's commit 0123456789", result.stdout)

    def test_verify_release_refuses_an_altered_release(self):
        def exe_byte(folder):
            change_one_byte(folder / EXE)

        def signature_byte(folder):
            change_one_byte(folder / SIG, offset=len((folder / SIG).read_bytes()) - 40)

        def no_signature(folder):
            (folder / SIG).unlink()

        def zip_with_unsigned_exe(folder):
            rewrite_zip_entry(folder, EXE, lambda data: BUILD.read_bytes())

        def guide_changed(folder):
            rewrite_zip_entry(folder, "LIESMICH-README.txt", lambda data: data.replace(b"SHA256", b"MD5"))

        def changelog_changed(folder):
            rewrite_zip_entry(folder, "CHANGELOG.txt", lambda data: data.replace(b"Version", b"Fassung"))

        def signed_by_a_stranger(folder):
            stranger = setting.stranger
            run(["osslsigncode", "sign", "-pkcs12", stranger.p12, "-readpass", stranger.password_file,
                 "-h", "sha256", "-in", self.built, "-out", folder / "stranger.exe"], check=True)
            run(["osslsigncode", "extract-signature", "-in", folder / "stranger.exe", "-out", folder / SIG],
                check=True)
            (folder / "stranger.exe").replace(folder / EXE)
            rewrite_zip_entry(folder, EXE, lambda data: (folder / EXE).read_bytes())

        def exe_byte_and_toolchain(folder):
            exe_byte(folder)
            info = folder / BUILDINFO
            info.write_text(re.sub(r"(\n  gcc-mingw-w64-i686-win32) \S+", r"\1 0.1", info.read_text()))

        def buildinfo_signer(line):
            def change(folder):
                info = folder / BUILDINFO
                info.write_text(re.sub(r"\nsigner [^\n]*", lambda _: f"\nsigner {line}", info.read_text()))
            return change

        stranger_print = fingerprint(setting.stranger.certificate)
        signer_print = fingerprint(setting.signer.certificate)
        token_print = fingerprint(setting.token_signer.certificate)
        # (case, release, change, SHA256SUMS rewritten to match, texts that name what differs)
        cases = [
            ("exe byte", self.out, exe_byte, True, ["DIFFERS: HalvernLauncher.exe is not"]),
            ("unsigned exe byte", self.unsigned, exe_byte, True, ["DIFFERS: HalvernLauncher.exe is not"]),
            ("signature byte", self.out, signature_byte, True, ["HalvernLauncher.exe.sig"]),
            # The commit lists signers: without its signature the release is refused as a downgrade.
            ("signature dropped", self.out, no_signature, True,
             ["REFUSED: this commit's releases are signed, this one is not"]),
            ("zip holds the unsigned exe", self.out, zip_with_unsigned_exe, True,
             [f"DIFFERS: {self.zip_name}: its HalvernLauncher.exe"]),
            ("guide changed", self.unsigned, guide_changed, True, [f"DIFFERS: {self.zip_name}: its LIESMICH"]),
            ("changelog changed", self.unsigned, changelog_changed, True,
             [f"DIFFERS: {self.zip_name}: its CHANGELOG.txt"]),
            ("sums not rewritten", self.unsigned, exe_byte, False,
             ["DIFFERS: HalvernLauncher.exe: its checksum is not the one in SHA256SUMS"]),
            ("valid signature by a certificate not listed", self.unsigned, signed_by_a_stranger, True,
             [f"signed, but not by a listed signer: SHA-256 fingerprint {stranger_print} (Stranger Test Signer)",
              "its issuer: CN = Stranger Test CA"]),
            # BUILDINFO's signer line against the list and the signature that passed.
            ("BUILDINFO names the signer under another name", self.out,
             buildinfo_signer(f"{signer_print}  Halvern Test Signer GmbH"), True,
             [f"DIFFERS: BUILDINFO names the signer Halvern Test Signer GmbH, but docs/signer-fingerprints.txt "
              f"lists {signer_print} as Halvern Test Signer"]),
            ("BUILDINFO names a signer not listed", self.out, buildinfo_signer(f"{stranger_print}  Halvern Test Signer"),
             True, [f"DIFFERS: BUILDINFO names the signer {stranger_print}, which docs/signer-fingerprints.txt "
                    "does not list"]),
            ("BUILDINFO names another listed signer", self.out,
             buildinfo_signer(setting.token_signer.buildinfo_signer()), True,
             [f"DIFFERS: BUILDINFO names the signer {token_print}, but HalvernLauncher.exe.sig is by {signer_print}"]),
            ("exe byte, built with another compiler", self.unsigned, exe_byte_and_toolchain, True,
             ["toolchain differs: gcc-mingw-w64-i686-win32 0.1 in BUILDINFO",
              "The toolchain differs from the release's in: gcc-mingw-w64-i686-win32;"]),
        ]
        folders = []
        for name, original, change, rewrite_sums, named in cases:
            folders.append((setting.copy(original), self.clone_of(original)))
            change(folders[-1][0])
            if rewrite_sums:
                write_sums(folders[-1][0])
        results = self.verify_all(folders)
        for (name, original, change, rewrite_sums, named), result in zip(cases, results):
            with self.subTest(case=name):
                self.assertEqual(result.returncode, 1, result.stdout)
                for text in named:
                    self.assertIn(text, " ".join(result.stdout.split()))
                self.assertIn("NOT VERIFIED", result.stdout)


    def test_verify_release_prints_the_chain_the_signer_and_the_time_stamp(self):
        output = " ".join(self.full_verification.stdout.split())
        signer = setting.signer
        for text in ("HalvernLauncher.exe.sig carries 2 certificate(s)",
                     "subject=CN = Halvern Test CA; issuer=CN = Halvern Test CA;",
                     "signer (named by issuer and serial number): subject=CN = Halvern Test Signer; "
                     "issuer=CN = Halvern Test CA;",
                     "signature value, signed attributes and message digest: verified",
                     "file digest: the rebuilt executable's Authenticode digest",
                     "within the signer certificate's validity",
                     "subject=CN = Halvern Test Time Stamps",
                     f"listed signer: Halvern Test Signer (SHA-256 {fingerprint(signer.certificate)}, "
                     f"SHA-1 thumbprint {thumbprint(signer.certificate)})"):
            with self.subTest(text=text):
                self.assertIn(text, output)

    def test_verify_release_accepts_a_token_signature_with_a_time_stamp(self):
        result = setting.verify(self.token_stamped, "--built", self.built)
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertIn("listed signer: Halvern Token Signer", result.stdout)
        self.assertRegex(result.stdout, r"time stamp: .* within the signer certificate's validity")

    def test_guide_names_each_listed_certificate_with_its_thumbprint(self):
        with zipfile.ZipFile(self.out / self.zip_name) as archive:
            guide = archive.read("LIESMICH-README.txt").decode("utf-8-sig")
        for signer in (setting.signer, setting.token_signer):
            with self.subTest(signer=signer.common_name):
                entry = f'      "{signer.common_name}"\r\n        {thumbprint(signer.certificate)}\r\n'
                self.assertEqual(guide.count(entry), 2, "not once in each language")

    def test_verify_release_refuses_forged_signatures(self):
        """Each forgery is a whole consistent folder: the published executable is the build with the
        forged signature attached, in the zip as well, and SHA256SUMS matches. A foreign signer of
        another root is among the altered releases ("valid signature by a certificate not listed")."""
        s, signer = setting, setting.signer
        scratch = pathlib.Path(tempfile.mkdtemp(prefix="forgeries-", dir=s.tmp))

        def signed(name, *options, exe=self.built):
            out = scratch / f"{name}.exe"
            run(["osslsigncode", "sign", *options, "-h", "sha256", "-in", exe, "-out", out], check=True)
            run(["osslsigncode", "extract-signature", "-in", out, "-out", out.with_suffix(".sig")], check=True)
            return out.with_suffix(".sig")

        def ours(name, *options, exe=self.built):
            return signed(name, "-pkcs12", signer.p12, "-readpass", signer.password_file, *options, exe=exe)

        def changed(name, mark, wanted, position):
            signature = bytearray((self.out / SIG).read_bytes())
            offset, length = der_value(self.out / SIG, mark, wanted)
            signature[offset + position(length)] ^= 0x01
            (scratch / f"{name}.sig").write_bytes(bytes(signature))
            return scratch / f"{name}.sig"

        def forged_signer():
            return signed("forged", "-certs", s.forged, "-key", s.forged_key, "-ac", signer.certificate)

        def signature_value_byte():
            return changed("value", r":messageDigest", r"^d=5 prim:\s+OCTET STRING", lambda length: length // 2)

        def signing_time_changed():  # the last digit of the seconds: still a time, another one
            return changed("attribute", r":signingTime", r"prim:\s+UTCTIME", lambda length: length - 2)

        def time_stamp_after_expiry():
            stamp = certificate_date(signer.certificate, "end") + datetime.timedelta(days=1)
            return ours("late", "-TSA-certs", s.late_stamp, "-TSA-key", s.late_stamp_key,
                        "-TSA-time", int(stamp.timestamp()))

        def another_build():
            other = scratch / "other-build.exe"
            other.write_bytes(self.built.read_bytes())
            change_one_byte(other)
            return ours("other", exe=other)

        bad_signature = ("HalvernLauncher.exe.sig fails: its signature value does not verify over its "
                         "signed attributes with the signer's key")
        # (forgery, how the signature is made, texts that name what failed)
        cases = [
            ("forged signer with our serial number and name, our certificate beside it", forged_signer,
             [f"HalvernLauncher.exe.sig is signed, but not by a listed signer: SHA-256 fingerprint "
              f"{fingerprint(s.forged)} ({signer.common_name}) is not in {SIGNERS}; its issuer: CN = Forger Test CA",
              "signer (named by issuer and serial number): subject=CN = Halvern Test Signer; "
              "issuer=CN = Forger Test CA;"]),
            ("changed byte in the signature value", signature_value_byte, [bad_signature]),
            ("changed signed attribute", signing_time_changed, [bad_signature]),
            ("time stamp after the certificate expired", time_stamp_after_expiry,
             ["HalvernLauncher.exe.sig fails: its time stamp (",
              "lies outside the signer certificate's validity"]),
            ("signature of another build", another_build,
             ["HalvernLauncher.exe.sig signs another executable: its file digest is"]),
        ]
        folders = []
        for name, make_signature, named in cases:
            signature = make_signature()
            folder = setting.copy(self.out)
            publish_signed(folder, authenticode.attached(self.built.read_bytes(), signature.read_bytes()),
                           signature.read_bytes())
            folders.append((folder, setting.clone))
        for (name, make_signature, named), result in zip(cases, self.verify_all(folders)):
            with self.subTest(case=name):
                self.assertEqual(result.returncode, 1, result.stdout)
                output = " ".join(result.stdout.split())
                for text in named:
                    self.assertIn(text, output)
                self.assertIn("NOT VERIFIED", result.stdout)
                self.assertNotIn("verified:", result.stdout)


class RefusedRelease(unittest.TestCase):
    """A release that must not be made stops with a clear message and leaves the output folder as it
    was, without a folder of its own beside it."""

    @classmethod
    def setUpClass(cls):
        cls.previous = setting.tmp / "previous"
        result = setting.release(cls.previous, clone=setting.unsigned_clone)
        if result.returncode != 0:
            raise AssertionError(f"release.sh failed ({result.returncode}):\n{result.stdout}")

    def refused(self, options, message, code, env=None):
        """release.sh's exit code: 1 when it checked and refused, 2 when it could not release."""
        out = setting.tmp / f"out-{len(os.listdir(setting.tmp))}"
        shutil.copytree(self.previous, out)
        before = {p.name: p.read_bytes() for p in self.previous.iterdir()}
        result = setting.release(out, *options, env=env)
        self.assertEqual(result.returncode, code, result.stdout)
        self.assertIn(message, " ".join(result.stdout.split()))
        self.assertEqual({p.name: p.read_bytes() for p in out.iterdir()}, before)
        self.assertEqual(sorted(p.name for p in out.parent.glob(out.name + "*")), [out.name])
        return result

    def test_refused_certificates_and_passwords(self):
        s, tmp = setting, setting.tmp
        wrong_password = tmp / "wrong-password.txt"
        wrong_password.write_text("not the password\n")
        broken = tmp / "broken.p12"
        data = bytearray(s.signer.p12.read_bytes())
        data[len(data) // 2:len(data) // 2 + 16] = bytes(16)
        broken.write_bytes(bytes(data))
        a, n, x = s.signer, s.not_for_code, s.stranger
        stamp = ["--timestamp", s.tsa.url]
        # (case, options, the message's telling part, exit code: 1 refused, 2 could not)
        cases = [
            ("wrong password", ["--sign", a.p12, "--password-file", wrong_password, *stamp],
             f"cannot be read with the password in {wrong_password}", 2),
            ("broken certificate file", ["--sign", broken, "--password-file", a.password_file, *stamp],
             f"The certificate file {broken} cannot be read", 2),
            ("certificate not for code signing", ["--sign", n.p12, "--password-file", n.password_file, *stamp],
             "is not made for code signing", 1),
            ("certificate not listed", ["--sign", x.p12, "--password-file", x.password_file, *stamp],
             "(Stranger Test Signer, SHA-256 fingerprint " + x.listing().split()[0]
             + ") is not listed in docs/signer-fingerprints.txt", 1),
            # Nothing listens there: the time stamp is asked for, and its failure stops the release.
            ("time-stamping authority not answering",
             ["--sign", a.p12, "--password-file", a.password_file, "--timestamp", "http://127.0.0.1:9/"],
             "The time-stamping authority http://127.0.0.1:9/ did not answer as expected", 2),
            ("time stamp by an authority not listed",
             ["--sign", a.p12, "--password-file", a.password_file, "--timestamp", s.stranger_tsa.url],
             "fails: its time stamp is stamped by an authority not listed in docs/time-stamp-authorities.pem", 1),
            ("no time stamp asked for", ["--sign", a.p12, "--password-file", a.password_file],
             "a signed release needs --timestamp URL", 2),
            ("no password file", ["--sign", a.p12, *stamp], "--sign needs --password-file FILE", 2),
            ("empty time-stamping address", ["--sign", a.p12, "--password-file", a.password_file, "--timestamp", ""],
             "--timestamp needs a value", 2),
            ("password on the command line", ["--sign", a.p12, "--password", a.password],
             "unknown option --password", 2),
            ("PIN in the key URI",
             [*s.token.options()[:2], "--pkcs11-key", s.token.key_uri + f";pin-value={s.token.pin}",
              *s.token.options()[4:], *stamp], "the key URI must not hold the PIN", 2),
            ("token without a PIN file", [*s.token.options()[:-2], *stamp],
             "a key on a token needs --pkcs11-module, --pkcs11-key, --certificate and --pin-file", 2),
        ]
        for name, options, message, code in cases:
            with self.subTest(case=name):
                result = self.refused(options, message, code, env=s.token.environment())
                self.assertNotIn(a.password, result.stdout)
                self.assertNotIn(s.token.pin, result.stdout)

    def test_refused_trees(self):
        clone, version = setting.clone, project_version()

        def untracked():
            (clone / "notes.txt").write_text("not committed\n")
            return lambda: (clone / "notes.txt").unlink()

        def uncommitted():
            readme = clone / "README.md"
            text = readme.read_text()
            readme.write_text(text + "\nchanged\n")
            return lambda: readme.write_text(text)

        def untagged():
            git(clone, "tag", "-d", f"v{version}")
            return lambda: git(clone, "tag", f"v{version}")

        def later_commit():
            tagged = git(clone, "rev-parse", "HEAD")
            commit_all(clone, "After the release")
            return lambda: git(clone, "reset", "-q", "--hard", tagged)

        dirty = "the tree has uncommitted or untracked changes, so a release would match no commit"
        cases = [
            ("untracked file", untracked, f"{dirty}: ?? notes.txt"),
            ("uncommitted change", uncommitted, f"{dirty}: M README.md"),
            ("no tag", untagged, f"does not carry the tag v{version} of version {version}"),
            ("commit after the tag", later_commit, f"does not carry the tag v{version}"),
            # The clone's commit lists signers: its unsigned release would be refused as a downgrade.
            ("unsigned, the commit listing signers", lambda: (lambda: None),
             "this commit's releases are signed, this one is not: docs/signer-fingerprints.txt lists"),
        ]
        for name, change, message in cases:
            with self.subTest(case=name):
                undo = change()
                try:
                    self.refused([], message, 1)
                finally:
                    undo()

    def test_time_stamp_asked_for_with_no_authority_listed(self):
        """As the checked-in list stands (nobody listed), --timestamp stops before anything is built."""
        clone, version, a = setting.clone, project_version(), setting.signer
        tagged = git(clone, "rev-parse", "HEAD")
        (clone / AUTHORITIES).write_text((ROOT / AUTHORITIES).read_text())
        commit_all(clone, "No time-stamping authority listed")
        git(clone, "tag", "-f", f"v{version}")
        try:
            result = self.refused(["--sign", a.p12, "--password-file", a.password_file, "--timestamp", setting.tsa.url],
                                  "docs/time-stamp-authorities.pem lists no time-stamping authority, so no stamp "
                                  "would count", 1)
            self.assertNotIn("Building", result.stdout)
        finally:
            git(clone, "reset", "-q", "--hard", tagged)
            git(clone, "tag", "-f", f"v{version}", tagged)

    def test_snapshot_of_an_untagged_commit_says_so(self):
        clone = setting.clone
        tagged = git(clone, "rev-parse", "HEAD")
        git(clone, "tag", "-d", f"v{project_version()}")
        try:
            out = setting.tmp / "snapshot"
            result = setting.release(out, "--snapshot")
        finally:
            git(clone, "tag", f"v{project_version()}", tagged)
        self.assertEqual(result.returncode, 0, result.stdout)
        zip_name = f"HalvernLauncher-{project_version()}-snapshot-{tagged[:12]}.zip"
        self.assertEqual(sorted(p.name for p in out.iterdir()), sorted([zip_name, EXE, BUILDINFO, SUMS]))
        self.assertIn(f"\ncommit {tagged}\ntag snapshot\n", (out / BUILDINFO).read_text())
        result = setting.verify(out, "--built", self.previous / EXE, "--snapshot")
        self.assertEqual(result.returncode, 0, result.stdout)


if __name__ == "__main__":
    unittest.main()
