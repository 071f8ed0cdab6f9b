"""A commit's files exported from a repository, and the release executable built from them,
configured as scripts/build.sh configures the checkout's trees: the one recipe that release.sh and
the check of a download both build by.

  python3 -m shared.source_build configure build/win32|build/win64|build/native
      configures that tree of the current folder (scripts/build.sh)
  python3 -m shared.source_build version [COMMIT]
      prints the version of CMakeLists.txt in the current folder, or of COMMIT
"""
import os
import pathlib
import re
import subprocess
import sys

PROJECT_VERSION = re.compile(rb"^project\(HalvernLauncher VERSION ([0-9.]*)", re.M)
TREES = {
    "build/win32": ["-DCMAKE_BUILD_TYPE=Release", "-DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i686-w64-mingw32.cmake"],
    "build/win64": ["-DCMAKE_BUILD_TYPE=Release", "-DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-x86_64-w64-mingw32.cmake"],
    "build/native": ["-DCMAKE_BUILD_TYPE=Release"],
}
# The native tree is built with clang: the fuzz targets need its libFuzzer.
TREE_ENVIRONMENT = {"build/native": {"CC": "clang", "CXX": "clang++"}}


def configure_command(tree: str):
    """(command, extra environment) that configures the tree, in the source folder."""
    if tree not in TREES:
        raise ValueError(f"unknown build tree: {tree}")
    return ["cmake", "-S", ".", "-B", tree, *TREES[tree]], TREE_ENVIRONMENT.get(tree, {})


def project_version(cmake_lists: bytes) -> str:
    """The version from its one place, project(HalvernLauncher VERSION ...); "" when none."""
    found = PROJECT_VERSION.search(cmake_lists)
    return found.group(1).decode("ascii") if found else ""


def git(repository, *args, binary=False):
    result = subprocess.run(["git", "-C", str(repository), *args], stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=True)
    return result.stdout if binary else result.stdout.decode("utf-8").strip()


def commit_version(repository, commit: str) -> str:
    return project_version(git(repository, "show", f"{commit}:CMakeLists.txt", binary=True))


def export_commit(repository, commit: str, folder: pathlib.Path):
    """Writes the files of a commit, and nothing else, into an empty folder."""
    archive = subprocess.Popen(["git", "-C", str(repository), "archive", "--format=tar", commit],
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    unpacked = subprocess.run(["tar", "-xf", "-", "-C", str(folder)], stdin=archive.stdout,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    archive.stdout.close()
    if archive.wait() != 0 or unpacked.returncode != 0:
        raise RuntimeError(f"the commit {commit} cannot be exported")


def build_release_exe(source: pathlib.Path, log: pathlib.Path) -> pathlib.Path:
    """Builds HalvernLauncher.exe in SOURCE/build/win32; cmake's words go to the log. Returns the
    executable; raises CalledProcessError when the build fails."""
    command, extra = configure_command("build/win32")
    environment = {**os.environ, **extra}
    with open(log, "wb") as output:
        for step in (command, ["cmake", "--build", "build/win32", "--target", "HalvernLauncher",
                               "-j", str(os.cpu_count() or 2)]):
            subprocess.run(step, cwd=source, env=environment, stdin=subprocess.DEVNULL, stdout=output,
                           stderr=subprocess.STDOUT, check=True)
    return source / "build" / "win32" / "HalvernLauncher.exe"


def main() -> int:
    if len(sys.argv) == 3 and sys.argv[1] == "configure":
        try:
            command, extra = configure_command(sys.argv[2])
        except ValueError as error:
            print(f"shared.source_build: {error}", file=sys.stderr)
            return 2
        return subprocess.run(command, env={**os.environ, **extra}).returncode
    if len(sys.argv) in (2, 3) and sys.argv[1] == "version":
        version = (commit_version(".", sys.argv[2]) if len(sys.argv) == 3 else
                   project_version(pathlib.Path("CMakeLists.txt").read_bytes()))
        print(version)
        return 0 if version else 1
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
