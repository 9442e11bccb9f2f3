# Shared set-up of demo.sh and test.sh (sourced): installs the missing Debian packages of
# scripts/packages.txt and configures and builds a build tree, building only what is stale.
#
#   qn_setup BUILD_DIR [cmake options...]
#
# Environment: QN_JOBS (parallel jobs, default: the number of processors).

QN_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
QN_BUILD_ROOT="${QN_BUILD_ROOT:-$QN_ROOT/build}"
QN_JOBS="${QN_JOBS:-$(nproc)}"

qn_install_packages() {
    local missing=() pkg
    while read -r pkg; do
        pkg="${pkg%%#*}"
        pkg="$(echo "$pkg" | tr -d '[:space:]')"
        [ -z "$pkg" ] && continue
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$pkg")
        fi
    done < "$QN_ROOT/scripts/packages.txt"
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -eq 0 ]; then
        echo "Installing missing packages: ${missing[*]}"
        apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"
    else
        echo "These Debian packages are missing. Install them and run this again:"
        echo "  sudo apt-get install -y ${missing[*]}"
        return 1
    fi
}

qn_setup() {
    local dir="$1"
    shift
    qn_install_packages || return 1
    if [ ! -f "$dir/build.ninja" ]; then
        cmake -S "$QN_ROOT" -B "$dir" -G Ninja "$@" || return 1
    fi
    cmake --build "$dir" -j "$QN_JOBS"
}
