"""verify-release.sh on release folders crafted from a real tagged release and a real snapshot, as a
forger would: each one is refused with its message before anything is built or run, no file's
content and no raw control character reaches the output. Each case prints its row (exit code, time
and peak memory by /usr/bin/time, message); `/usr/bin/python3 -m tests.release.test_hostile_release
--measure`, from the root, prints the rows alone, without testing."""
import collections
import contextlib
import io
import os
import pathlib
import re
import struct
import sys
import tempfile
import unittest
import unittest.mock
import zipfile

from tests.release.release_folders import (BUILD, ROOT, Scratch, measured_verify, packed_unsigned, release, seeded_clone,
                                          verify, write_sums)
from tests.release.tagged_clone import git, project_version

from shared.hostile_files import Refused
from verify import attestations, release_input
from verify.release_input import signer_difference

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


def other_zip() -> bytes:
    """A zip a forger would put in front of ours: another exe, and a DLL it loads."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as archive:
        archive.writestr("HalvernLauncher.exe", b"MZ not ours")
        archive.writestr("version.dll", b"MZ not ours either")
    return buffer.getvalue()


def zip_with_bytes(folder, where):
    """The zip with a few bytes written in front of, between or after its entries (where: "front",
    the number of entries before them, or "end" for after the end record); the directory's offsets
    follow them, so that every reader that uses the directory finds the genuine entries."""
    zip_path = next(folder.glob("*.zip"))
    if where == "front":
        zip_path.write_bytes(other_zip() + zip_path.read_bytes())
    elif where == "end":
        zip_path.write_bytes(zip_path.read_bytes() + b"MZ after the end")
    else:
        with zipfile.ZipFile(zip_path) as archive:
            entries = [(info, archive.read(info)) for info in archive.infolist()]
        with zipfile.ZipFile(zip_path, "w") as archive:
            for number in range(len(entries) + 1):
                if number == where:
                    archive.fp.write(b"MZ between")
                    archive.start_dir = archive.fp.tell()  # where zipfile writes the next entry or the directory
                if number < len(entries):
                    archive.writestr(*entries[number])
    write_sums(folder)


def zip_needing_version(folder, version: int):
    """The zip's first entry marked, in the directory, as needing zip VERSION to extract."""
    zip_path = next(folder.glob("*.zip"))
    data = bytearray(zip_path.read_bytes())
    struct.pack_into("<H", data, data.index(b"PK\x01\x02") + 6, version)
    zip_path.write_bytes(bytes(data))
    write_sums(folder)


class Crafted(Scratch):
    """The tagged release and the snapshot, made once, and the cases that alter copies of them."""

    def __init__(self):
        super().__init__("hv-hostile-")
        self.clone = seeded_clone(self.tmp / "clone")
        self.tagged = release(self.clone, self.tmp / "tagged")
        self.snapshot = release(self.clone, self.tmp / "snapshot", "--snapshot")
        tree = git(self.clone, "rev-parse", "HEAD^{tree}")
        # A commit in the object store that no branch or tag reaches, as a fetched pull request is.
        self.loose_commit = git(self.clone, "commit-tree", tree, "-p", "HEAD", "-m", "reached by nothing")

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
            ("another zip (exe, version.dll) in front of the zip", self.tagged,
             lambda f: zip_with_bytes(f, "front"), [],
             f"HalvernLauncher-{VERSION}.zip has {len(other_zip())} bytes in front of its first entry HalvernLauncher.exe"),
            ("bytes between the zip's first two entries", self.tagged, lambda f: zip_with_bytes(f, 1), [],
             f"HalvernLauncher-{VERSION}.zip has 10 bytes between HalvernLauncher.exe and LIESMICH-README.txt"),
            ("bytes between the zip's last entry and its directory", self.tagged, lambda f: zip_with_bytes(f, 3), [],
             f"HalvernLauncher-{VERSION}.zip has 10 bytes between its last entry CHANGELOG.txt and its directory"),
            ("bytes after the zip's end record", self.tagged, lambda f: zip_with_bytes(f, "end"), [],
             f"HalvernLauncher-{VERSION}.zip has 16 bytes after its end record"),
            ("BUILDINFO without its zip-time line", self.tagged,
             lambda f: edit_buildinfo(f, lambda d: re.sub(rb"\nzip-time [0-9]+", b"", d)), [],
             "BUILDINFO has no zip-time line"),
            ("BUILDINFO with a zip-time past 2107", self.tagged,
             lambda f: edit_buildinfo(f, buildinfo_line(b"zip-time", b"9999999999")), [],
             "BUILDINFO's zip-time 9999999999 is not a time a zip can hold"),
            ("zip entry needing zip version 25.5 to extract", self.tagged, lambda f: zip_needing_version(f, 0xFF), [],
             f"HalvernLauncher-{VERSION}.zip is not a readable zip (zip file version 25.5)"),
            ("BUILDINFO with a malformed signer line", self.tagged,
             lambda f: edit_buildinfo(f, lambda d: d.replace(b"\ntag ", b"\nsigner nobody\ntag ")), [],
             "BUILDINFO's signer line is not \"signer FINGERPRINT NAME\""),
        ]
        return cases


crafted = None


def setUpModule():
    global crafted
    crafted = Crafted()


def tearDownModule():
    crafted.close()


class SignerLine(unittest.TestCase):
    """BUILDINFO's signer line against the list, judged on the names as read: a name that agrees
    with the listed one only as far as a shown name is cut does not pass."""

    def test_signer_line_against_the_list(self):
        long_name = "Halvern Release Signing " + "x" * 70
        fingerprint = ":".join(["AB"] * 32)
        listing = (f"# SHA-256 fingerprint  SHA-1 thumbprint  name\n"
                   f"{fingerprint.lower().replace(':', '')}  {'cd' * 20}  {long_name}\n"
                   f"{':'.join(['EF'] * 32)}  {'01' * 20}  M\u00fcller Signer\n")
        cases = [
            ("no signer line", {}, ""),
            ("listed, under its name (the list without colons, in lower case)",
             {"signer_fingerprint": fingerprint, "signer_name": long_name}, ""),
            ("listed, a name beyond ASCII", {"signer_fingerprint": ":".join(["EF"] * 32),
                                             "signer_name": "M\u00fcller Signer"}, ""),
            ("not listed", {"signer_fingerprint": ":".join(["12"] * 32), "signer_name": long_name},
             "which LIST does not list"),
            ("another name", {"signer_fingerprint": fingerprint, "signer_name": "Halvern"},
             f"BUILDINFO names the signer Halvern, but LIST lists {fingerprint} as Halvern Release Signing"),
            ("the same name as far as a shown name goes, then another",
             {"signer_fingerprint": fingerprint, "signer_name": long_name[:-1] + "y"}, "but LIST lists"),
        ]
        with tempfile.TemporaryDirectory(prefix="hv-signers-") as folder:
            signers = pathlib.Path(folder) / "LIST"
            signers.write_text(listing, encoding="utf-8")
            for case, fields, told in cases:
                with self.subTest(case):
                    said = signer_difference(fields, signers).replace(str(signers), "LIST")
                    if told:
                        self.assertIn(told, said)
                    else:
                        self.assertEqual(said, "")


class UnreadableFolders(unittest.TestCase):
    """A folder the checking user cannot list, or a file it cannot open, is refused by name, never a
    traceback (tests run as root, who can list anything: the system's refusal is stood in for)."""

    def denied(self, denied_path):
        real_scandir, real_open = os.scandir, os.open

        def scandir(path):
            if pathlib.Path(path) == denied_path:
                raise PermissionError(13, "Permission denied", str(path))
            return real_scandir(path)

        def open_(path, *args, **kwargs):
            if pathlib.Path(path) == denied_path:
                raise PermissionError(13, "Permission denied", str(path))
            return real_open(path, *args, **kwargs)
        return unittest.mock.patch.multiple(os, scandir=scandir, open=open_)

    def test_unreadable_folders_and_files_are_refused_by_name(self):
        root = crafted.tmp / "unreadable"
        builder = root / VERSION / "alice"
        builder.mkdir(parents=True, exist_ok=True)
        for name in ("SHA256SUMS", "SHA256SUMS.sig"):
            (builder / name).write_bytes(b"x")
        # (case, what is denied, the check, the refusal's telling text)
        cases = [
            ("release folder", crafted.tagged, lambda: release_input.inspect(crafted.tagged),
             f"{crafted.tagged.name} cannot be listed (Permission denied)"),
            ("BUILDINFO", crafted.tagged / "BUILDINFO", lambda: release_input.inspect(crafted.tagged),
             "BUILDINFO cannot be read (Permission denied)"),
            ("attestations' root", root, lambda: attestations.collect(root, VERSION),
             "unreadable cannot be listed (Permission denied)"),
            ("attestations/<version>", root / VERSION, lambda: attestations.collect(root, VERSION),
             f"{VERSION} cannot be listed (Permission denied)"),
            ("a builder's folder", builder, lambda: attestations.collect(root, VERSION),
             "alice cannot be listed (Permission denied)"),
        ]
        for case, path, check, told in cases:
            with self.subTest(case), self.denied(path):
                with self.assertRaises(Refused) as refusal:
                    check()
                self.assertIn(told, str(refusal.exception))


class HostileRelease(unittest.TestCase):
    def test_unaltered_folders_verify(self):
        for name, folder, options, said in (("tagged", crafted.tagged, [], "verified: "),
                                            ("snapshot", crafted.snapshot, ["--snapshot"],
                                             "verified, as a SNAPSHOT that no tag vouches for")):
            with self.subTest(release=name):
                result = measured_verify(f"genuine {name} release", crafted.clone, folder, *options, told=said)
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
                result = measured_verify(name, crafted.clone, folder, *options, env=environment, told=message)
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

    def test_zip_of_the_same_files_packed_otherwise_differs(self):
        def repacked(folder):
            zip_path = next(folder.glob("*.zip"))
            with zipfile.ZipFile(zip_path) as archive:
                entries = [(info, archive.read(info)) for info in archive.infolist()]
            with zipfile.ZipFile(zip_path, "w") as archive:
                for info, data in entries:
                    archive.writestr(info, data, compresslevel=1)
            write_sums(folder)

        def packed_an_hour_later(data):
            return re.sub(rb"\nzip-time ([0-9]+)", lambda m: b"\nzip-time %d" % (int(m.group(1)) + 3600), data)

        zip_name = f"HalvernLauncher-{VERSION}.zip"
        # (case, change, the difference named)
        cases = [
            ("zip of the same files deflated at another level", repacked,
             f"{zip_name} holds the expected files, but is not the zip packed here from them"),
            ("BUILDINFO's zip-time an hour later than the zip's", lambda f: edit_buildinfo(f, packed_an_hour_later),
             "where the zip packed here has the local header of HalvernLauncher.exe"),
        ]
        for name, change, named in cases:
            with self.subTest(case=name):
                folder = crafted.copy(crafted.tagged)
                change(folder)
                result = measured_verify(name, crafted.clone, folder, told=named)
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertIn(named, result.stdout)
                self.assertIn("first differing byte at offset", result.stdout)
                self.assertNotIn("verified:", result.stdout)


class SignedCommit(unittest.TestCase):
    """A commit whose docs/signer-fingerprints.txt lists a certificate has its releases signed: one
    published unsigned (the same build, no signature, no signer line) is refused, as a downgrade;
    a snapshot of it, and a release of a commit that lists nobody, verify unsigned as before."""

    @classmethod
    def setUpClass(cls):
        listing = (ROOT / "docs" / "signer-fingerprints.txt").read_text(encoding="utf-8")
        listing += f"{':'.join(['AB'] * 32)}  {'ab' * 20}  Halvern Mod Team\n"
        cls.clone = seeded_clone(crafted.tmp / "signed-clone", {"docs/signer-fingerprints.txt": listing})
        cls.unsigned = packed_unsigned(cls.clone, crafted.tmp / "signed-commit-unsigned")
        cls.snapshot = release(cls.clone, crafted.tmp / "signed-commit-snapshot", "--snapshot")

    def test_an_unsigned_release_of_a_commit_that_lists_signers_is_refused(self):
        downgrade = "this commit's releases are signed, this one is not"
        # (case, clone, folder, options, exit code, what it says)
        cases = [
            ("unsigned release of a commit that lists a signer", self.clone, self.unsigned, [], 1, downgrade),
            ("unsigned snapshot of that commit", self.clone, self.snapshot, ["--snapshot"], 0,
             "verified, as a SNAPSHOT that no tag vouches for"),
            ("unsigned release of a commit that lists no signer", crafted.clone, crafted.tagged, [], 0, "verified: "),
        ]
        for name, clone, folder, options, code, said in cases:
            with self.subTest(case=name):
                result = measured_verify(name, clone, folder, *options, told=said)
                self.assertEqual(result.returncode, code, result.stdout)
                self.assertIn(said, result.stdout)
                if code:
                    self.assertIn(f"signer-fingerprints.txt of commit {git(clone, 'rev-parse', 'HEAD')} lists 1 "
                                  "certificate(s)", result.stdout)
                    self.assertNotIn("Building", result.stdout)
                    self.assertNotIn("verified", result.stdout)


class LocalSignerList(unittest.TestCase):
    """The checkout's own signer list is what a signature is judged by: one that cannot be read
    means the release could not be checked (2), never a traceback or a refusal of the release."""

    def test_a_malformed_list_could_not_check(self):
        clone = seeded_clone(crafted.tmp / "malformed-list-clone",
                             {"docs/signer-fingerprints.txt": "# signers\nnot a signer's line\n"})
        result = verify(clone, crafted.tagged)
        self.assertEqual(result.returncode, 2, result.stdout)
        self.assertIn("docs/signer-fingerprints.txt cannot be read", result.stdout)
        self.assertIn("line 2", result.stdout)
        self.assertNotIn("Traceback", result.stdout)


class ReadOnce(unittest.TestCase):
    """Every published file is opened once, and judged and compared from that one reading: nothing
    is read again by its path after it was judged (a file swapped in meanwhile is never read)."""

    def opened_during_check(self, folder, *options):
        """(exit code, {file name: times opened}) of one whole check of FOLDER, run in this process
        in the clone, counting every open of a path inside FOLDER."""
        from verify import verify_release
        opened = collections.Counter()
        real_os_open, real_io_open = os.open, io.open

        def counted(real):
            def open_(path, *args, **kwargs):
                if isinstance(path, (str, os.PathLike)) and pathlib.Path(path).parent == folder:
                    opened[pathlib.Path(path).name] += 1
                return real(path, *args, **kwargs)
            return open_

        here = os.getcwd()
        os.chdir(crafted.clone)
        try:
            with unittest.mock.patch("os.open", counted(real_os_open)), \
                    unittest.mock.patch("io.open", counted(real_io_open)), \
                    unittest.mock.patch("builtins.open", counted(real_io_open)), \
                    contextlib.redirect_stdout(io.StringIO()), contextlib.redirect_stderr(io.StringIO()):
                args, release_folder = verify_release.arguments(["--built", str(BUILD), *options, str(folder)])
                code = verify_release.Check(release_folder, args.built, args.snapshot, [], 0).run()
        finally:
            os.chdir(here)
        return code, dict(opened)

    def test_each_published_file_is_opened_once(self):
        for name, folder, options in (("tagged", crafted.tagged, []), ("snapshot", crafted.snapshot, ["--snapshot"])):
            with self.subTest(release=name):
                code, opened = self.opened_during_check(folder.resolve(), *options)
                self.assertEqual(code, 0)
                published = sorted(p.name for p in folder.iterdir())
                self.assertEqual(opened, {name: 1 for name in published})

    def test_a_file_swapped_after_it_was_judged_is_not_read(self):
        folder = crafted.copy(crafted.tagged).resolve()
        from verify import release_input
        judged = release_input.inspect

        def swapped_after_reading(path):
            fields = judged(path)
            (folder / "HalvernLauncher.exe").unlink()
            (folder / "HalvernLauncher.exe").symlink_to("/proc/self/environ")
            return fields

        with unittest.mock.patch.object(release_input, "inspect", swapped_after_reading):
            code, opened = self.opened_during_check(folder)
        self.assertEqual(code, 0)
        self.assertEqual(opened["HalvernLauncher.exe"], 1)


def measure():
    """Each hostile case's row, without testing."""
    global crafted
    crafted = Crafted()
    try:
        for name, original, change, options, message in crafted.cases():
            folder = crafted.copy(original)
            change(folder)
            measured_verify(name, crafted.clone, folder, *options, told=message)
    finally:
        crafted.close()


if __name__ == "__main__":
    if sys.argv[1:] == ["--measure"]:
        measure()
    else:
        unittest.main()
