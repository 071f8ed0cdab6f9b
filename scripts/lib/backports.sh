# Sourced by the set-up scripts: apt for Debian 12's backports, from the mirror this machine's apt
# sources name for Debian 12, with lists of its own in the user's cache, so that the machine's apt
# sources stay as they are.
#   backports_ready || ...     fetches the lists; fails, saying nothing, where no apt source names
#                              a Debian 12 mirror
#   backports_apt ARGUMENTS... apt-get with those lists (download, for one)
backports_dir=${XDG_CACHE_HOME:-$HOME/.cache}/halvern-setup/bookworm-backports

backports_ready() {
  local mirror keyring
  read -r mirror keyring < <(/usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/debian_mirror.py" bookworm) || return 1
  mkdir -p "$backports_dir/lists/partial"
  echo "deb [signed-by=${keyring:-/usr/share/keyrings/debian-archive-keyring.gpg}] $mirror bookworm-backports main" \
    >"$backports_dir/sources.list"
  backports_apt update -qq
}

backports_apt() {
  apt-get -q -o Dir::State::Lists="$backports_dir/lists" -o Dir::Etc::SourceList="$backports_dir/sources.list" \
    -o Dir::Etc::SourceParts=/nonexistent -o Dir::Cache::pkgcache= -o Dir::Cache::srcpkgcache= \
    -o APT::Sandbox::User=root "$@"
}
