#!/usr/bin/env bash
# ./run demo: builds the sample product's one-file setup.exe, installs it into a fresh Wine
# prefix through the wizard (answered by keyboard under Xvfb), shows what was installed,
# then uninstalls it as a person would and shows that nothing is left. The two halves live
# in demo_install.sh and demo_uninstall.sh.
set -euo pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# Both halves use the build folder ./run was given (BUILD_DIR), the default otherwise.
export BUILD_DIR=${BUILD_DIR:-$(cd "$HERE/.." && pwd)/build}
export BIN_DIR=$BUILD_DIR/bin
"$HERE/demo_install.sh"
"$HERE/demo_uninstall.sh"
