# Sourced by the set-up scripts: has apt install those of the named Debian packages that are not
# installed yet, and nothing when all are.
#   install_packages PACKAGE...

# Runs a command as root: as it is when we are root, else through sudo.
as_root() {
  if [[ $(id -u) -eq 0 ]]; then "$@"; else sudo "$@"; fi
}

install_packages() {
  local missing=() installed package
  # dpkg-query fails when it has never heard of a package, as on a machine whose apt lists are not
  # read yet; such a package is simply missing.
  installed=" $({ dpkg-query -W -f='${Status} ${Package}\n' "$@" 2>/dev/null || true; } |
    sed -n 's/^install ok installed //p' | tr '\n' ' ') "
  for package in "$@"; do
    [[ $installed == *" $package "* ]] || missing+=("$package")
  done
  ((${#missing[@]})) || return 0
  echo "installing: ${missing[*]}"
  as_root apt-get update -qq &&
    DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -qq --no-install-recommends "${missing[@]}"
}
