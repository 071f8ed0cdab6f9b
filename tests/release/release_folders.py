"""Real release folders for the verification tests without a build of their own: a tagged copy of
this checkout whose release build is the checkout's own build/win32 executable (the same bytes, as
release_package holds), kept where release.sh keeps a build of that commit, so that release.sh
packs and verify-release.sh --built checks without compiling."""
import hashlib
import pathlib
import shutil
import subprocess
import sys
import tempfile
import zipfile

from shared import source_build
from tests.release.tagged_clone import git, project_version, tagged_clone

ROOT = pathlib.Path(__file__).resolve().parents[2]
BUILD = ROOT / "build" / "win32" / "HalvernLauncher.exe"
EXE, SIG, SUMS = "HalvernLauncher.exe", "HalvernLauncher.exe.sig", "SHA256SUMS"


def run(args, **options):
    return subprocess.run([str(a) for a in args], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True, errors="replace", **options)


def seeded_clone(folder: pathlib.Path, replaced=None) -> pathlib.Path:
    clone = tagged_clone(folder, replaced)
    toolchain = run(["/usr/bin/python3", "-m", "shared.toolchain"], cwd=clone, check=True).stdout
    commit = git(clone, "rev-parse", "HEAD")
    # The name release.sh gives the kept build of a commit and toolchain.
    kept = hashlib.sha256(f"{commit}\n{toolchain.rstrip(chr(10))}\n".encode()).hexdigest()[:16]
    (clone / "build" / "release" / kept).mkdir(parents=True)
    shutil.copy(BUILD, clone / "build" / "release" / kept / "HalvernLauncher.exe")
    return clone


def release(clone, out, *options, env=None):
    result = run(["bash", clone / "release" / "release.sh", *options, out], env=env)
    if result.returncode != 0:
        raise AssertionError(f"release.sh failed ({result.returncode}):\n{result.stdout}")
    return out


def packed_unsigned(clone, out):
    """The build of CLONE's tagged commit packed unsigned by the project's own packer, as one who
    republishes a signed release without its signature would, past release.sh's refusal to make it."""
    commit, version = git(clone, "rev-parse", "HEAD"), project_version(clone)
    with tempfile.TemporaryDirectory(prefix="hv-pack-") as folder:
        scratch = pathlib.Path(folder)
        (scratch / "toolchain").write_text(run(["/usr/bin/python3", "-m", "shared.toolchain"], cwd=clone,
                                               check=True).stdout)
        (scratch / "source").mkdir()
        source_build.export_commit(clone, commit, scratch / "source")
        run(["/usr/bin/python3", "-m", "release.publish", "pack", "--unsigned", BUILD, "--source", scratch / "source",
             "--commit", commit, "--tag", f"v{version}", "--version", version,
             "--epoch", git(clone, "log", "-1", "--format=%ct", commit), "--toolchain", scratch / "toolchain",
             "--out", out], cwd=clone, check=True)
    return out


def verify(clone, folder, *options, env=None):
    return run(["bash", clone / "verify" / "verify-release.sh", "--built", BUILD, *options, folder], env=env)


def measured(args, **options):
    """run(ARGS) under /usr/bin/time: the result, its wall time in seconds and the peak memory in MB
    (of the command or the largest program it starts)."""
    with tempfile.TemporaryDirectory(prefix="hv-time-") as folder:
        report = pathlib.Path(folder, "time.txt")
        result = run(["/usr/bin/time", "-v", "-o", report, *args], **options)
        values = dict(line.strip().rsplit(": ", 1) for line in report.read_text().splitlines() if ": " in line)
    wall = values["Elapsed (wall clock) time (h:mm:ss or m:ss)"].split(":")
    seconds = sum(float(part) * 60 ** i for i, part in enumerate(reversed(wall)))
    return result, seconds, int(values["Maximum resident set size (kbytes)"]) / 1024


def measured_verify(case, clone, folder, *options, env=None, told=""):
    """verify() under /usr/bin/time -v; prints the case's row (exit code, wall time, peak memory of
    verify-release.sh or the largest program it starts, and the line of the output that holds told,
    else its first) for the table of refusals, and returns the result."""
    result, seconds, peak = measured(["bash", clone / "verify" / "verify-release.sh", "--built", BUILD, *options,
                                      folder], env=env)
    lines = [line for line in result.stdout.splitlines() if not line.startswith("NOT VERIFIED")]
    said = next((line for line in lines if told[:40] in line), lines[0] if lines else "(nothing said)")
    print(f"\nROW | {case} | exit {result.returncode} | {seconds:.2f} s | {peak:.1f} MB | {said.strip()}",
          file=sys.stderr, flush=True)
    return result


class Scratch:
    """A test module's set-up in a temporary folder of its own (tmp), removed with all in it by
    close()."""

    def __init__(self, prefix: str):
        self.scratch = tempfile.TemporaryDirectory(prefix=prefix)
        self.tmp = pathlib.Path(self.scratch.name)

    def copy(self, folder: pathlib.Path) -> pathlib.Path:
        """A copy of the release FOLDER, links kept as links, in a fresh folder of tmp: for a case
        to change."""
        copy = pathlib.Path(tempfile.mkdtemp(prefix="case-", dir=self.tmp)) / "release"
        shutil.copytree(folder, copy, symlinks=True)
        return copy

    def close(self):
        self.scratch.cleanup()


def write_sums(folder: pathlib.Path):
    names = sorted(p.name for p in folder.iterdir() if p.is_file() and p.name != SUMS)
    (folder / SUMS).write_text(run(["sha256sum", *names], cwd=folder, check=True).stdout)


def rewrite_zip_entry(folder: pathlib.Path, name: str, change):
    """The release zip in FOLDER written anew, its entry NAME's data changed by CHANGE, every other
    entry as it was."""
    zip_path = next(folder.glob("*.zip"))
    with zipfile.ZipFile(zip_path) as archive:
        entries = [(info, archive.read(info)) for info in archive.infolist()]
    with zipfile.ZipFile(zip_path, "w") as archive:
        for info, data in entries:
            archive.writestr(info, change(data) if info.filename == name else data)


def publish_signed(folder: pathlib.Path, signed_exe: bytes, signature: bytes):
    """FOLDER made a consistent release of SIGNED_EXE with SIGNATURE beside it: the executable
    beside the zip and in it, and the sums written anew."""
    (folder / SIG).write_bytes(signature)
    (folder / EXE).write_bytes(signed_exe)
    rewrite_zip_entry(folder, EXE, lambda data: signed_exe)
    write_sums(folder)
