# Sourced by release.sh and verify-release.sh: what builds and packs a release, and the Debian
# packages of it whose output goes into the published bytes.

# Debian's Python packs the zip: its zipfile module and the zlib it deflates with are recorded,
# whichever python3 comes first on the PATH.
release_python=/usr/bin/python3

# The files that make a release: those the i686 compiler driver really uses (alternatives followed),
# the headers and runtime, cmake, the Python and zlib that write the zip, and osslsigncode, which
# writes the signature.
toolchain_files() {
  local driver=i686-w64-mingw32-g++
  command -v "$driver" i686-w64-mingw32-gcc i686-w64-mingw32-windres cmake osslsigncode
  "$driver" -print-prog-name=cc1plus
  "$driver" -print-prog-name=lto1
  "$driver" -print-prog-name=as
  "$driver" -print-prog-name=ld
  "$driver" -print-libgcc-file-name
  "$driver" -print-file-name=libstdc++.a
  "$driver" -print-file-name=crt2.o
  "$driver" -print-file-name=libkernel32.a
  echo /usr/i686-w64-mingw32/include/windows.h "$release_python"
  "$release_python" -c 'import zipfile; print(zipfile.__file__)'
  ldd "$(readlink -f "$release_python")" | sed -n 's/^\s*libz\.so\.[0-9]* => \(\S*\).*/\1/p'
}

# One "package version" line for each package those files come from, sorted; a file of no package
# is named as "not-from-a-package:FILE none". dpkg knows a file of a merged /usr by either path.
# The owners are looked up in the packages' file lists in dpkg's database, as dpkg-query -S looks
# them up, but without reading every list into memory first: that took a tenth of a second of
# every release and every check.
toolchain_record() {
  local -A owner=()
  local files=() reals=() line package path i
  mapfile -t files < <(toolchain_files | tr ' ' '\n' | sed '/^$/d')
  mapfile -t reals < <(readlink -f "${files[@]}")
  while IFS= read -r line; do
    package=${line%%.list:*} path=${line#*.list:}
    package=${package##*/}
    [[ -v owner[$path] ]] || owner[$path]=${package%%:*}
  done < <(printf '%s\n' "${reals[@]}" "${reals[@]#/usr}" |
    LC_ALL=C grep -xF --with-filename -f - "${DPKG_ADMINDIR:-/var/lib/dpkg}"/info/*.list 2>/dev/null)
  local packages=(python3) unowned=()  # python3 makes /usr/bin/python3 Debian's default Python
  for i in "${!files[@]}"; do
    package=${owner[${reals[i]}]:-${owner[${reals[i]#/usr}]:-}}
    if [[ -n $package ]]; then packages+=("$package"); else unowned+=("not-from-a-package:${files[i]} none"); fi
  done
  {
    dpkg-query -W -f='${Package} ${Version}\n' $(printf '%s\n' "${packages[@]}" | sort -u)
    ((${#unowned[@]} == 0)) || printf '%s\n' "${unowned[@]}"
  } | sort -u
}
