# Sourced by scripts/build.sh and lib/build-commit.sh: the one configure step of each build tree,
# so that a release is configured as the checkout's build/win32 is.
#   configure_tree build/win32|build/win64|build/native   (in the source folder)
configure_tree() {
  case $1 in
    build/win32) cmake -S . -B "$1" -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i686-w64-mingw32.cmake ;;
    build/win64) cmake -S . -B "$1" -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-x86_64-w64-mingw32.cmake ;;
    build/native) CC=clang CXX=clang++ cmake -S . -B "$1" -DCMAKE_BUILD_TYPE=Release ;;
    *) echo "configure_tree: unknown build tree: $1" >&2; return 2 ;;
  esac
}
