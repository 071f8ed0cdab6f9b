"""This checkout's files, uncommitted changes included, as a repository of their own in a temporary
folder, committed and tagged as a release: release.sh builds only a committed, tagged commit, and
the tests never tag the real repository."""
import pathlib
import shutil
import subprocess

from shared import source_build

ROOT = pathlib.Path(__file__).resolve().parents[2]
IDENTITY = ["-c", "user.name=Halvern Release Test", "-c", "user.email=release-test@invalid"]
MAINTAINERS = "docs/maintainer-keys"


def project_version(root=ROOT) -> str:
    """The version as the release scripts read it (shared/source_build.py)."""
    version = source_build.project_version((root / "CMakeLists.txt").read_bytes())
    assert version, "CMakeLists.txt names no project version"
    return version


def git(folder, *args):
    return subprocess.run(["git", *IDENTITY, *map(str, args)], cwd=folder, check=True, text=True,
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE).stdout.strip()


def commit_all(folder, message):
    git(folder, "add", "-A")
    git(folder, "commit", "-q", "--allow-empty", "-m", message)
    return git(folder, "rev-parse", "HEAD")


def comment_lines(path: pathlib.Path) -> str:
    return "".join(line for line in path.read_text().splitlines(keepends=True) if line.startswith("#"))


def tagged_clone(folder: pathlib.Path, replaced=None) -> pathlib.Path:
    """The files git tracks or would track here, with replaced {relative path: text} written over
    them, committed in a new repository at folder and tagged v<version>."""
    # The tag made here is unsigned: a maintainer listed in this checkout would have verify-release.sh
    # refuse it. A test that signs its tag lists its own maintainer in replaced.
    replaced = {MAINTAINERS: comment_lines(ROOT / MAINTAINERS), **(replaced or {})}
    listed = git(ROOT, "ls-files", "-z", "--cached", "--others", "--exclude-standard").split("\0")
    folder.mkdir(parents=True)
    for name in filter(None, listed):
        source = ROOT / name
        if source.is_file():  # a tracked file deleted in the tree is left out
            (folder / name).parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(source, folder / name, follow_symlinks=False)
    for name, text in (replaced or {}).items():
        (folder / name).write_text(text, encoding="utf-8")
    git(folder, "-c", "init.defaultBranch=main", "init", "-q")
    commit_all(folder, "Release under test")
    git(folder, "tag", f"v{project_version(folder)}")
    return folder
