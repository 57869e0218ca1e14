# Sourced by the build and fuzz scripts: install_packages PACKAGE... installs
# the Debian packages given (none: nothing to do) with apt-get when the user
# is root; otherwise it stops with the exact command to run.
install_packages() {
  [ $# -eq 0 ] && return 0
  if [ "$(id -u)" -eq 0 ]; then
    echo "Installing $* ..."
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$@"
  else
    echo "Missing packages: $*. Please run:" >&2
    echo "  sudo apt-get install -y $*" >&2
    exit 1
  fi
}
