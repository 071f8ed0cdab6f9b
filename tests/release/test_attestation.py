"""Builders' attestations and the signed tag, with throwaway SSH keys the test makes: attest.sh
writes builders' signed SHA256SUMS of a real release, and verify-release.sh reports them: two
listed builders agree (--min-builders 2 passes, fails with one), one disagrees, one key is not
listed, one listed key is restricted to another namespace, a signed SHA256SUMS changed after
signing; the tag signed by a key not listed, not signed, signed with OpenPGP by a key in the
checker's own keyring (a throwaway GNUPGHOME), and unsigned beside a maintainer-signed tag of
another commit at refs/<tag>. Each row prints its exit code, time, peak memory and message."""
import os
import pathlib
import shutil
import subprocess
import tempfile
import unittest

from tests.release.release_folders import (BUILD, Scratch, measured_verify, release, run, seeded_clone, verify,
                                           write_sums)
from tests.release.tagged_clone import IDENTITY, MAINTAINERS, git, project_version

VERSION = project_version()
TAG = f"v{VERSION}"
BUILDERS = ("alice", "bob")
OTHER_NAMESPACE_BUILDER = "dave"  # listed with a key for git's namespace only


def make_key(folder: pathlib.Path, name: str) -> pathlib.Path:
    run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", name, "-f", folder / name], check=True)
    return folder / name


def public_key(key: pathlib.Path) -> str:
    return " ".join(key.with_suffix(".pub").read_text().split()[:2])


def sign_tag(clone, key):
    git(clone, "tag", "-d", TAG)
    git(clone, "-c", "gpg.format=ssh", "-c", f"user.signingkey={key}", "tag", "-s", "-m",
        f"Halvern Launcher {VERSION}", TAG)


def openpgp_keyring(home: pathlib.Path):
    """A throwaway GNUPGHOME holding one signing key, as a checker's own keyring would: (environment
    that uses it, the key's fingerprint). Its agent is started first with no output kept, since it
    outlives the command that starts it."""
    home.mkdir(mode=0o700)
    env = {**os.environ, "GNUPGHOME": str(home)}
    quiet = {"env": env, "stdin": subprocess.DEVNULL, "stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}
    subprocess.run(["gpg-connect-agent", "/bye"], check=True, **quiet)
    subprocess.run(["gpg", "--batch", "--pinentry-mode", "loopback", "--passphrase", "", "--quick-gen-key",
                    "Halvern Release Test <release-test@invalid>", "ed25519", "sign", "1d"], check=True, **quiet)
    listing = run(["gpg", "--batch", "--with-colons", "--list-secret-keys"], env=env, check=True).stdout
    return env, next(line.split(":")[9] for line in listing.splitlines() if line.startswith("fpr:"))


class Attestations(Scratch):
    """One signed-tag release, a second of the same tag packed at another time (so its SHA256SUMS
    differ, and it verifies too), and attestations of both."""

    def __init__(self):
        super().__init__("hv-attest-")
        keys = self.tmp / "keys"
        keys.mkdir()
        self.keys = {name: make_key(keys, name)
                     for name in (*BUILDERS, OTHER_NAMESPACE_BUILDER, "carol", "maintainer", "stranger")}
        builders = "".join(f'{name} namespaces="halvern-release" {public_key(self.keys[name])}\n' for name in BUILDERS)
        builders += f'{OTHER_NAMESPACE_BUILDER} namespaces="git" {public_key(self.keys[OTHER_NAMESPACE_BUILDER])}\n'
        email = next(option.split("=", 1)[1] for option in IDENTITY if option.startswith("user.email="))
        maintainers = f'{email} namespaces="git" {public_key(self.keys["maintainer"])}\n'
        self.clone = seeded_clone(self.tmp / "clone",
                                  {"docs/builder-keys": builders, "docs/maintainer-keys": maintainers})
        sign_tag(self.clone, self.keys["maintainer"])
        self.openpgp_env, self.openpgp_key = openpgp_keyring(self.tmp / "gnupg")
        self.published = release(self.clone, self.tmp / "published")
        self.other = release(self.clone, self.tmp / "other", env={**os.environ, "SOURCE_DATE_EPOCH": "1700000000"})
        self.attested = {}
        for folder, builders in ((self.published, (*BUILDERS, "carol", OTHER_NAMESPACE_BUILDER)),
                                 (self.other, ("bob",))):
            for name in builders:
                out = self.tmp / f"attested-{folder.name}"
                self.attest(folder, name, out)
                self.attested[folder.name, name] = out / VERSION / name

    def attest(self, folder, name, out):
        result = run(["bash", self.clone / "verify" / "attest.sh", "--key", self.keys[name], "--name", name,
                      "--built", BUILD, "--out", out, folder])
        if result.returncode != 0:
            raise AssertionError(f"attest.sh failed ({result.returncode}):\n{result.stdout}")

    def root(self, *attestations):
        """A collected layout of the given (folder name, builder) attestations."""
        root = pathlib.Path(tempfile.mkdtemp(prefix="collected-", dir=self.tmp))
        for folder_name, name in attestations:
            shutil.copytree(self.attested[folder_name, name], root / VERSION / name)
        return root

    def close(self):
        run(["gpgconf", "--kill", "gpg-agent"], env=self.openpgp_env)
        super().close()


setting = None


def setUpModule():
    global setting
    setting = Attestations()


def tearDownModule():
    setting.close()


class AttestationTest(unittest.TestCase):
    def verify(self, *options, folder=None):
        return verify(setting.clone, folder or setting.published, *options)

    def test_attest_writes_one_folder_per_version_and_builder(self):
        folder = setting.attested["published", "alice"]
        self.assertEqual(folder.relative_to(folder.parents[1]), pathlib.Path(VERSION, "alice"))
        self.assertEqual(sorted(p.name for p in folder.iterdir()), ["SHA256SUMS", "SHA256SUMS.sig"])
        self.assertEqual((folder / "SHA256SUMS").read_bytes(), (setting.published / "SHA256SUMS").read_bytes())

    def test_attestations_reported(self):
        carol = run(["ssh-keygen", "-lf", setting.keys["carol"].with_suffix(".pub")], check=True).stdout.split()[1]
        published = [("published", "alice"), ("published", "bob")]
        # (case, attestations, --min-builders, exit code, texts the report holds, the most telling last)
        cases = [
            ("two listed builders agree", published, 2, 0,
             ["alice: agrees", "bob: agrees", "listed builders that agree: 2 (alice, bob)"]),
            ("one listed builder, two asked for", published[:1], 2, 1,
             ["alice: agrees", "listed builders that agree: 1 (alice)", "FEWER THAN 2"]),
            ("one builder disagrees", [published[0], ("other", "bob")], 1, 1,
             ["alice: agrees", "bob: DISAGREES: signed another SHA256SUMS"]),
            ("a key not listed", [*published, ("published", "carol")], 2, 0,
             ["listed builders that agree: 2 (alice, bob)",
              f"key {carol} is not listed in builder-keys: not counted"]),
            ("reported without a threshold", published[:1], 0, 0, ["alice: agrees"]),
            ("a listed key restricted to another namespace", [("published", OTHER_NAMESPACE_BUILDER)], 1, 1,
             ["listed builders that agree: 0 (none)", "FEWER THAN 1",
              f"{OTHER_NAMESPACE_BUILDER}: NOT COUNTED: the signature over this SHA256SUMS is good, but "
              f'{OTHER_NAMESPACE_BUILDER}\'s key is restricted to namespaces="git", not halvern-release in builder-keys']),
        ]
        for name, attestations, least, code, texts in cases:
            with self.subTest(case=name):
                result = measured_verify(name, setting.clone, setting.published, "--attestations",
                                         setting.root(*attestations), "--min-builders", least, told=texts[-1])
                self.assertNotIn("BAD SIGNATURE", result.stdout)
                self.assertEqual(result.returncode, code, result.stdout)
                for text in texts:
                    self.assertIn(text, result.stdout)
                self.assertEqual("verified:" in result.stdout, code == 0, result.stdout)

    def test_signed_sums_changed_after_signing(self):
        root = setting.root(("published", "alice"), ("published", "bob"))
        sums = root / VERSION / "alice" / "SHA256SUMS"
        sums.write_bytes(sums.read_bytes().replace(b"  BUILDINFO", b"  BUILDINFO.txt"))
        result = self.verify("--attestations", root, "--min-builders", 1)
        self.assertEqual(result.returncode, 1, result.stdout)
        self.assertIn("alice: BAD SIGNATURE: the signature by this listed builder does not verify", result.stdout)

    def test_attestations_in_the_published_folder(self):
        folder = setting.copy(setting.published)
        shutil.copytree(setting.root(("published", "alice"), ("published", "bob")), folder / "attestations")
        result = self.verify("--min-builders", 2, folder=folder)
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertIn(f"{folder / 'attestations' / VERSION / 'alice'})", result.stdout)
        (folder / "attestations" / "0.0.1").mkdir()
        result = self.verify(folder=folder)
        self.assertEqual(result.returncode, 2, result.stdout)
        self.assertIn("attestations/0.0.1 is no folder the release publishes", result.stdout)

    def test_tag_signature_checked_against_the_maintainers(self):
        result = self.verify()
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertIn(f'tag {TAG}: Good "git" signature for', result.stdout)
        clone, maintainer = setting.clone, setting.keys["maintainer"]

        def signed_by_a_stranger():
            sign_tag(clone, setting.keys["stranger"])

        def signed_with_openpgp():
            git(clone, "tag", "-d", TAG)
            run(["git", *IDENTITY, "-c", "gpg.format=openpgp", "-c", f"user.signingkey={setting.openpgp_key}",
                 "tag", "-s", "-m", f"Halvern Launcher {VERSION}", TAG], cwd=clone, env=setting.openpgp_env, check=True)

        def unsigned_beside_a_maintainer_tag_at_refs():
            other = git(clone, "commit-tree", git(clone, "rev-parse", "HEAD^{tree}"), "-p", "HEAD", "-m", "another")
            git(clone, "-c", "gpg.format=ssh", "-c", f"user.signingkey={maintainer}", "tag", "-f", "-s", "-m",
                f"Halvern Launcher {VERSION}", TAG, other)
            git(clone, "update-ref", f"refs/{TAG}", git(clone, "rev-parse", f"refs/tags/{TAG}"))
            git(clone, "tag", "-f", TAG, "HEAD")

        def a_maintainer_tag_of_another_name():
            git(clone, "-c", "gpg.format=ssh", "-c", f"user.signingkey={maintainer}", "tag", "-s", "-m",
                "Halvern Launcher 0.0.1", "v0.0.1")
            git(clone, "update-ref", f"refs/tags/{TAG}", git(clone, "rev-parse", "refs/tags/v0.0.1"))
            git(clone, "tag", "-d", "v0.0.1")

        def message_changed_after_signing():
            signed = subprocess.run(["git", "cat-file", "tag", f"refs/tags/{TAG}"], cwd=clone, check=True,
                                    stdout=subprocess.PIPE).stdout
            changed = subprocess.run(["git", "mktag"], cwd=clone, input=signed.replace(b"Launcher", b"Launcher!", 1),
                                     check=True, stdout=subprocess.PIPE).stdout.decode().strip()
            git(clone, "update-ref", f"refs/tags/{TAG}", changed)

        # (case, retag, environment of the check, whether git verify-tag by the short name passes it,
        # what the refusal says)
        cases = [
            ("signed by a key not listed", signed_by_a_stranger, None, False,
             f"the tag {TAG} is signed by a key not listed in maintainer-keys"),
            ("not signed", lambda: git(clone, "tag", "-f", TAG), None, False,
             f"refs/tags/{TAG} holds a commit, not a tag object: a lightweight tag carries no signature"),
            ("annotated, not signed", lambda: git(clone, "tag", "-f", "-a", "-m", "unsigned", TAG), None, False,
             f"the tag {TAG} is not signed"),
            ("signed with OpenPGP by a key in the checker's own keyring", signed_with_openpgp, setting.openpgp_env, True,
             f"the tag {TAG} carries an OpenPGP signature; only SSH signatures by keys listed"),
            ("a maintainer-signed tag whose message changed after signing", message_changed_after_signing, None, False,
             f"the SSH signature of the tag {TAG} by release-test@invalid, listed in maintainer-keys, does not verify"),
            ("a maintainer-signed tag object named v0.0.1", a_maintainer_tag_of_another_name, None, True,
             f"the tag object of refs/tags/{TAG} calls itself v0.0.1"),
            (f"unsigned refs/tags/{TAG}, a maintainer-signed tag of another commit at refs/{TAG}",
             unsigned_beside_a_maintainer_tag_at_refs, None, True,
             f"refs/tags/{TAG} holds a commit, not a tag object"),
        ]
        for name, retag, environment, git_passes, told in cases:
            with self.subTest(tag=name):
                retag()
                try:
                    # What the check relied on before: git's own verify-tag by the short name, with the
                    # maintainers' keys and the checker's keyring, passes these.
                    if git_passes:
                        self.assertEqual(run(["git", "-c", f"gpg.ssh.allowedSignersFile={clone / MAINTAINERS}",
                                              "verify-tag", TAG], cwd=clone, env=environment).returncode, 0)
                    result = measured_verify(f"tag: {name}", clone, setting.published, env=environment, told=told)
                finally:
                    run(["git", "update-ref", "-d", f"refs/{TAG}"], cwd=clone)
                    sign_tag(clone, maintainer)
                self.assertEqual(result.returncode, 2, result.stdout)
                self.assertIn(f"the tag {TAG} carries no good signature by a maintainer listed in docs/maintainer-keys",
                              " ".join(result.stdout.split()))
                self.assertIn(told, result.stdout)
                self.assertNotIn("Building", result.stdout)

    def test_an_indented_maintainer_key_still_holds_the_tag_to_it(self):
        """ssh-keygen reads an indented key line as a key, so the check must not take the file for
        one that lists nobody and skip the tag's signature."""
        maintainers = setting.clone / MAINTAINERS
        listed = maintainers.read_text()
        maintainers.write_text("".join(f"  {line}\n" for line in listed.splitlines()))
        try:
            good = self.verify()
            sign_tag(setting.clone, setting.keys["stranger"])
            stranger = self.verify()
        finally:
            maintainers.write_text(listed)
            sign_tag(setting.clone, setting.keys["maintainer"])
        self.assertEqual(good.returncode, 0, good.stdout)
        self.assertIn(f'tag {TAG}: Good "git" signature for', good.stdout)
        self.assertEqual(stranger.returncode, 2, stranger.stdout)
        self.assertIn(f"the tag {TAG} is signed by a key not listed in maintainer-keys", stranger.stdout)

    def test_release_refuses_a_tag_the_check_would_refuse(self):
        out = setting.tmp / "release-of-a-stranger-tag"
        sign_tag(setting.clone, setting.keys["stranger"])
        try:
            result = run(["bash", setting.clone / "release" / "release.sh", out])
        finally:
            sign_tag(setting.clone, setting.keys["maintainer"])
        self.assertEqual(result.returncode, 1, result.stdout)
        self.assertIn(f"release.sh: the tag {TAG} is signed by a key not listed in maintainer-keys", result.stdout)
        self.assertFalse(out.exists())

    def test_attest_refuses_a_folder_that_does_not_verify(self):
        def extra_dll(folder):
            (folder / "version.dll").write_bytes(b"MZ")

        def changed_exe(folder):
            exe = bytearray((folder / "HalvernLauncher.exe").read_bytes())
            exe[0x200] ^= 0xFF
            (folder / "HalvernLauncher.exe").write_bytes(bytes(exe))
            write_sums(folder)

        # (case, change, attest.sh's exit code: 2 could not check, 1 checked and not verified)
        cases = [("a folder refused before anything is built", extra_dll, 2),
                 ("an executable that is not the build", changed_exe, 1)]
        for name, change, code in cases:
            with self.subTest(case=name):
                folder = setting.copy(setting.published)
                change(folder)
                out = setting.tmp / f"refused-attestations-{code}"
                result = run(["bash", setting.clone / "verify" / "attest.sh", "--key", setting.keys["alice"],
                              "--name", "alice", "--built", BUILD, "--out", out, folder])
                self.assertEqual(result.returncode, code, result.stdout)
                self.assertIn("nothing is attested", result.stdout)
                self.assertFalse(out.exists())


if __name__ == "__main__":
    unittest.main()
