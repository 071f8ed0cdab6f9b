# Sourced by release.sh and verify-release.sh: a commit's files exported from a repository, and the
# release executable built from them.
. "$(dirname "${BASH_SOURCE[0]}")/configure.sh"

# Writes the files of a commit, and nothing else, into an empty folder.
export_commit() {  # repository, commit, folder
  git -C "$1" archive --format=tar "$2" | tar -xf - -C "$3"
}

# Builds HalvernLauncher.exe in SOURCE/build/win32, configured as scripts/build.sh configures the
# checkout's build/win32; cmake's words go to the log.
build_release_exe() {  # source folder, log
  (cd "$1" &&
    configure_tree build/win32 &&
    cmake --build build/win32 --target HalvernLauncher -j "$(nproc 2>/dev/null || echo 2)") >"$2" 2>&1
}

# The version a CMakeLists.txt on standard input gives, from its one place: project(... VERSION ...).
# The release tests read it through this function too.
project_version() {
  sed -n 's/^project(HalvernLauncher VERSION \([0-9.]*\).*/\1/p'
}

# The version a commit gives.
commit_version() {  # repository, commit
  git -C "$1" show "$2:CMakeLists.txt" | project_version
}
