# Shared by ./run, ./test, bench/run and the scripts in tools/: make sure the
# Debian packages named are installed, and how many jobs a build may run.

# The packages of "$@" that are not installed, one a line.
missing_packages() {
    local p
    for p in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
            echo "$p"
        fi
    done
}

# Install the packages of "$@" that are missing: as root with apt-get;
# otherwise print the one apt-get line that is needed.  Returns non-zero when
# any is still missing.
install_packages() {
    local missing=()
    mapfile -t missing < <(missing_packages "$@")
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -eq 0 ]; then
        echo "Installing: ${missing[*]}" >&2
        export DEBIAN_FRONTEND=noninteractive
        apt-get update -qq >&2 || true
        apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2 && return 0
        echo "apt-get could not install: ${missing[*]}" >&2
    else
        echo "Missing packages. Install them with:" >&2
        echo "  sudo apt-get install -y ${missing[*]}" >&2
    fi
    return 1
}

# The packages of "$@" are needed: the script stops when one cannot be had.
ensure_packages() {
    install_packages "$@" || exit 1
}

# The packages of "$@" are wanted but the script goes on without them.
want_packages() {
    install_packages "$@" || true
}

# How many jobs a build runs at once.
build_jobs() { nproc 2>/dev/null || echo 2; }
