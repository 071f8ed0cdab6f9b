"""The toolchain of a release: the Debian packages whose output goes into the published bytes, each
with its exact version, as BUILDINFO records them and as the check of a download compares them with
its own machine's.

  python3 -m shared.toolchain     prints this machine's record, one "package version" line each

The files that make a release are those the i686 compiler driver really uses (alternatives
followed), the headers and runtime, cmake, the Python and zlib that write the zip, and osslsigncode,
which writes the signature. Their owners come from dpkg-query -S, asked once for all of them; a file
of no package is recorded as "not-from-a-package:FILE none". dpkg knows a file of a merged /usr by
either path, so both are asked.
"""
import os
import subprocess
import sys

# Debian's Python packs the zip: its zipfile module and the zlib it deflates with are recorded,
# whichever python3 comes first on the PATH.
RELEASE_PYTHON = "/usr/bin/python3"
DRIVER = "i686-w64-mingw32-g++"
# What the driver itself names, through -print-prog-name and -print-file-name.
DRIVER_PROGRAMS = ("cc1plus", "lto1", "as", "ld")
DRIVER_FILES = ("libstdc++.a", "crt2.o", "libkernel32.a")
UNOWNED = "not-from-a-package:"


def _output(*args) -> str:
    return subprocess.run(args, check=True, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, text=True).stdout.strip()


def _on_path(name: str) -> str:
    for folder in os.environ.get("PATH", "").split(os.pathsep):
        candidate = os.path.join(folder, name)
        if os.path.isfile(candidate) and os.access(candidate, os.X_OK):
            return candidate
    return ""


def toolchain_files() -> list:
    files = [found for found in map(_on_path, (DRIVER, "i686-w64-mingw32-gcc", "i686-w64-mingw32-windres",
                                               "cmake", "osslsigncode")) if found]
    if _on_path(DRIVER):
        files += [_output(DRIVER, f"-print-prog-name={name}") for name in DRIVER_PROGRAMS]
        files.append(_output(DRIVER, "-print-libgcc-file-name"))
        files += [_output(DRIVER, f"-print-file-name={name}") for name in DRIVER_FILES]
    files += ["/usr/i686-w64-mingw32/include/windows.h", RELEASE_PYTHON,
              _output(RELEASE_PYTHON, "-c", "import zipfile; print(zipfile.__file__)")]
    for line in _output("ldd", os.path.realpath(RELEASE_PYTHON)).splitlines():
        name, _, rest = line.strip().partition(" => ")
        if name.startswith("libz.so.") and rest:
            files.append(rest.split()[0])
    return [file for file in files if file]


def owners(paths) -> dict:
    """{path: package} for each path dpkg-query -S names an owner of (the first one it names)."""
    result = subprocess.run(["dpkg-query", "-S", *paths], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True)
    found = {}
    for line in result.stdout.splitlines():
        if line.startswith(("diversion by ", "local diversion")):
            continue
        packages, separator, path = line.partition(": ")
        if separator:
            found.setdefault(path, packages.split(", ")[0].split(":")[0])
    return found


def record() -> dict:
    """{package: version} of this machine's toolchain, and {"not-from-a-package:FILE": "none"} for a
    file of no package."""
    files = toolchain_files()
    reals = [os.path.realpath(file) for file in files]
    asked = sorted(set(reals) | {real.removeprefix("/usr") for real in reals if real.startswith("/usr/")})
    owner = owners(asked)
    packages, entries = {"python3"}, {}  # python3 makes /usr/bin/python3 Debian's default Python
    for file, real in zip(files, reals):
        package = owner.get(real) or owner.get(real.removeprefix("/usr"))
        if package:
            packages.add(package)
        else:
            entries[UNOWNED + file] = "none"
    versions = _output("dpkg-query", "-W", "-f=${Package} ${Version}\\n", *sorted(packages))
    for line in versions.splitlines():
        package, _, version = line.partition(" ")
        entries[package] = version
    return dict(sorted(entries.items()))


def record_text(entries: dict) -> str:
    return "".join(f"{package} {version}\n" for package, version in sorted(entries.items()))


def parse_record(text: str) -> dict:
    """A record as record_text writes it."""
    return dict(line.split(" ", 1) for line in text.splitlines() if line)


if __name__ == "__main__":
    sys.stdout.write(record_text(record()))
