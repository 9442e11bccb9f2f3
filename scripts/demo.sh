#!/usr/bin/env bash
# Sets up (missing packages, configure, build what is stale) and runs the host's main job:
# build/bin/qnhost with no arguments.
set -u
. "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
qn_setup "$QN_BUILD_ROOT" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQN_SANITIZE=OFF || exit 1
exec "$QN_BUILD_ROOT/bin/qnhost" "$@"
