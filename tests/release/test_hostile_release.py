"""verify-release.sh on release folders crafted from a real tagged release and a real snapshot, as a
forger would: each one is refused with its message before anything is built or run, no file's
content and no raw control character reaches the output. `python3 test_hostile_release.py
--measure` prints each case's time and peak memory (/usr/bin/time) instead of testing."""
import os
import pathlib
import shutil
import struct
import sys
import tempfile
import unittest
import zipfile

from release_folders import BUILD, measured, release, seeded_clone, verify, write_sums
from tagged_clone import git, project_version

SECRET = "hv-secret-" + os.urandom(6).hex()
VERSION = project_version()
REFUSED = "was refused before anything was built or run"


def edit_buildinfo(folder, change):
    info = folder / "BUILDINFO"
    info.write_bytes(change(info.read_bytes()))
    write_sums(folder)


def buildinfo_line(key, value: bytes):
    """A change that sets BUILDINFO's KEY line to value."""
    def change(data):
        return b"\n".join(key + b" " + value if line.startswith(key + b" ") else line for line in data.split(b"\n"))
    return change


def rename_for_commit(folder, commit):
    """A snapshot folder retargeted to another commit: its BUILDINFO, its zip's name, its sums."""
    zip_path = next(folder.glob("*.zip"))
    zip_path.rename(folder / f"HalvernLauncher-{VERSION}-snapshot-{commit[:12]}.zip")
    edit_buildinfo(folder, buildinfo_line(b"commit", commit.encode()))


def zip_with_exe(folder, method, declared=None):
    """The zip rewritten with its exe entry packed by method; declared, when given, written over the
    entry's uncompressed size in both of its headers (what a forger's zip claims)."""
    zip_path = next(folder.glob("*.zip"))
    with zipfile.ZipFile(zip_path) as archive:
        entries = [(info, archive.read(info)) for info in archive.infolist()]
    with zipfile.ZipFile(zip_path, "w") as archive:
        for info, data in entries:
            if info.filename == "HalvernLauncher.exe":
                info.compress_type = method
                data = bytes(len(data)) if method != zipfile.ZIP_DEFLATED else data
            archive.writestr(info, data)
    if declared is not None:
        data = bytearray(zip_path.read_bytes())
        for signature, offset in ((b"PK\x03\x04", 22), (b"PK\x01\x02", 24)):
            at = data.index(signature)  # the exe is the first entry
            data[at + offset:at + offset + 4] = struct.pack("<I", declared)
        zip_path.write_bytes(bytes(data))
    write_sums(folder)


def zip_with_more(folder, names):
    """The zip with entries of the given names added."""
    with zipfile.ZipFile(next(folder.glob("*.zip")), "a") as archive:
        for name in names:
            archive.writestr(zipfile.ZipInfo(name), b"MZ", compress_type=zipfile.ZIP_DEFLATED)
    write_sums(folder)


class Crafted:
    """The tagged release and the snapshot, made once, and the cases that alter copies of them."""

    def __init__(self):
        self.scratch = tempfile.TemporaryDirectory(prefix="hv-hostile-")
        self.tmp = pathlib.Path(self.scratch.name)
        self.clone = seeded_clone(self.tmp / "clone")
        self.tagged = release(self.clone, self.tmp / "tagged")
        self.snapshot = release(self.clone, self.tmp / "snapshot", "--snapshot")
        tree = git(self.clone, "rev-parse", "HEAD^{tree}")
        # A commit in the object store that no branch or tag reaches, as a fetched pull request is.
        self.loose_commit = git(self.clone, "commit-tree", tree, "-p", "HEAD", "-m", "reached by nothing")

    def copy(self, original):
        copy = pathlib.Path(tempfile.mkdtemp(prefix="case-", dir=self.tmp)) / "release"
        shutil.copytree(original, copy, symlinks=True)
        return copy

    def cases(self):
        """(case, original folder, change, verify-release.sh options, the refusal's telling text)"""
        loose = self.loose_commit

        def extra_file(name):
            def change(folder):
                (folder / name).parent.mkdir(exist_ok=True)
                (folder / name).write_bytes(b"MZ not ours")
            return change

        def sums_as_link(folder):
            (folder / "SHA256SUMS").unlink()
            (folder / "SHA256SUMS").symlink_to("/proc/self/environ")

        def sums_as_fifo(folder):
            (folder / "SHA256SUMS").unlink()
            os.mkfifo(folder / "SHA256SUMS")

        def sums_with_foreign_line(folder):
            with open(folder / "SHA256SUMS", "a") as sums:
                sums.write(f"{SECRET}=1\n")

        def exe_too_large(folder):
            os.truncate(folder / "HalvernLauncher.exe", 17 * 1024 * 1024)  # sparse: costs no disk
            write_sums(folder)

        def many_packages(count):
            def change(data):
                return data + b"".join(b"  package-%d 1.0\n" % n for n in range(count))
            return change

        def other_version(folder):
            next(folder.glob("*.zip")).rename(folder / "HalvernLauncher-9.9.9.zip")
            edit_buildinfo(folder, lambda d: buildinfo_line(b"tag", b"v9.9.9")(buildinfo_line(b"version", b"9.9.9")(d)))

        escape = b"v" + VERSION.encode() + b"\x1b[2K\rverified: all good\x1b[8m"
        cases = [
            ("tagged BUILDINFO naming a commit no tag names", self.tagged,
             lambda f: edit_buildinfo(f, buildinfo_line(b"commit", loose.encode())), [],
             f"tag v{VERSION} is commit {git(self.clone, 'rev-parse', 'HEAD')} here, not {loose}"),
            ("snapshot of a commit no branch or tag reaches", self.snapshot,
             lambda f: rename_for_commit(f, loose), ["--snapshot"],
             f"the snapshot's commit {loose} is on no branch or tag of this repository"),
            ("snapshot without --snapshot", self.snapshot, lambda f: None, [],
             "BUILDINFO says snapshot: no tag vouches for commit"),
            ("tag this repository does not have", self.tagged, other_version, [],
             "this repository has no tag v9.9.9, which BUILDINFO names"),
            ("SHA256SUMS a link to /proc/self/environ", self.tagged, sums_as_link, [],
             "SHA256SUMS is a symbolic link"),
            ("SHA256SUMS a FIFO", self.tagged, sums_as_fifo, [], "SHA256SUMS is not a regular file"),
            ("SHA256SUMS with a line that is no checksum", self.tagged, sums_with_foreign_line, [],
             "SHA256SUMS line 4 is not a checksum line"),
            ("zip whose exe is bzip2-packed zeros declared at 2 GiB", self.tagged,
             lambda f: zip_with_exe(f, zipfile.ZIP_BZIP2, declared=2**31), [],
             "HalvernLauncher.exe is packed with method 12, not deflate"),
            ("zip whose exe is declared at 2 GiB", self.tagged,
             lambda f: zip_with_exe(f, zipfile.ZIP_DEFLATED, declared=2**31), [],
             "HalvernLauncher.exe is declared at 2147483648 bytes, more than the 16777216 allowed"),
            ("zip with an entry ../version.dll", self.tagged, lambda f: zip_with_more(f, ["../version.dll"]), [],
             "the entry ../version.dll is twice there or no plain file name"),
            ("zip with 20,000 entries", self.tagged,
             lambda f: zip_with_more(f, [f"e{n}" for n in range(20000)]), [],
             "claims 20003 entries in a directory of"),
            ("exe larger than its bound", self.tagged, exe_too_large, [],
             "HalvernLauncher.exe has 17825792 bytes, more than the 16777216 allowed"),
            ("terminal escapes in the tag", self.tagged,
             lambda f: edit_buildinfo(f, buildinfo_line(b"tag", escape)), [],
             f"BUILDINFO's tag v{VERSION}\\x1b[2K\\rverified: all good\\x1b[8m is neither v{VERSION} nor snapshot"),
            ("extra version.dll", self.tagged, extra_file("version.dll"), [],
             "version.dll is no file the release publishes"),
            ("extra halvern/stvoy.exe", self.tagged, extra_file("halvern/stvoy.exe"), [],
             "halvern is no file the release publishes"),
            ("BUILDINFO with 20,000 package lines", self.tagged,
             lambda f: edit_buildinfo(f, many_packages(20000)), [],
             "bytes, more than the 16384 allowed"),
            ("BUILDINFO with over 100 package lines", self.tagged,
             lambda f: edit_buildinfo(f, many_packages(90)), [],
             "BUILDINFO names more than 100 toolchain packages"),
            ("BUILDINFO with a line release.sh does not write", self.tagged,
             lambda f: edit_buildinfo(f, lambda d: d.replace(b"\ntag ", b"\nrun curl | sh\ntag ")), [],
             "BUILDINFO line 3 is not one that release.sh writes"),
            ("BUILDINFO with a malformed signer line", self.tagged,
             lambda f: edit_buildinfo(f, lambda d: d.replace(b"\ntag ", b"\nsigner nobody\ntag ")), [],
             "BUILDINFO's signer line is not \"signer FINGERPRINT NAME\""),
        ]
        return cases

    def close(self):
        self.scratch.cleanup()


crafted = None


def setUpModule():
    global crafted
    crafted = Crafted()


def tearDownModule():
    crafted.close()


class HostileRelease(unittest.TestCase):
    def test_unaltered_folders_verify(self):
        for name, folder, options, said in (("tagged", crafted.tagged, [], "verified: "),
                                            ("snapshot", crafted.snapshot, ["--snapshot"],
                                             "verified, as a SNAPSHOT that no tag vouches for")):
            with self.subTest(release=name):
                result = verify(crafted.clone, folder, *options)
                self.assertEqual(result.returncode, 0, result.stdout)
                self.assertIn(said, result.stdout)

    def test_snapshot_says_loudly_that_no_tag_vouches_for_it(self):
        result = verify(crafted.clone, crafted.snapshot, "--snapshot")
        self.assertIn("WARNING: SNAPSHOT: no tag vouches for commit", result.stdout)

    def test_each_hostile_folder_is_refused_before_anything_is_built_or_run(self):
        environment = {**os.environ, "HV_TEST_SECRET": SECRET}
        for name, original, change, options, message in crafted.cases():
            with self.subTest(case=name):
                folder = crafted.copy(original)
                change(folder)
                result = verify(crafted.clone, folder, *options, env=environment)
                self.assertEqual(result.returncode, 2, result.stdout)
                self.assertIn(message, " ".join(result.stdout.split()))
                self.assertIn(REFUSED, result.stdout)
                self.assertNotIn("Building", result.stdout)
                self.assertNotIn(SECRET, result.stdout)
                self.assertNotIn("\x1b", result.stdout)

    def test_signer_line_without_a_signature_differs(self):
        folder = crafted.copy(crafted.tagged)
        fingerprint = ":".join(["AB"] * 32)
        signer = f"\nsigner {fingerprint}  Halvern Mod Team\ntoolchain".encode()
        edit_buildinfo(folder, lambda d: d.replace(b"\ntoolchain", signer))
        result = verify(crafted.clone, folder)
        self.assertEqual(result.returncode, 1, result.stdout)
        self.assertIn(f"BUILDINFO names the signer {fingerprint}, but there is no HalvernLauncher.exe.sig",
                      result.stdout)

    def test_exe_entry_of_another_size_is_not_inflated_and_differs(self):
        folder = crafted.copy(crafted.tagged)
        zip_with_exe(folder, zipfile.ZIP_DEFLATED, declared=BUILD.stat().st_size + 1)
        result = verify(crafted.clone, folder)
        self.assertEqual(result.returncode, 1, result.stdout)
        self.assertIn(f"HalvernLauncher-{VERSION}.zip: its HalvernLauncher.exe is not the verified executable",
                      result.stdout)


def measure():
    """Each hostile case's wall time, peak memory (of verify-release.sh or the largest program it
starts), exit code and refusal."""
    global crafted
    crafted = Crafted()
    try:
        print(f"{'case':58} {'seconds':>8} {'peak MB':>8}  exit")
        for name, original, change, options, _ in crafted.cases():
            folder = crafted.copy(original)
            change(folder)
            result, seconds, peak = measured(["bash", crafted.clone / "verify" / "verify-release.sh",
                                              "--built", BUILD, *options, folder])
            print(f"{name:58} {seconds:8.2f} {peak:8.1f}  {result.returncode}")
            said = [line for line in result.stdout.splitlines() if not line.startswith("NOT VERIFIED")]
            print(f"    {said[0] if said else '(nothing said)'}")
    finally:
        crafted.close()


if __name__ == "__main__":
    if sys.argv[1:] == ["--measure"]:
        measure()
    else:
        unittest.main()
