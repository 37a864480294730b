#!/usr/bin/env bash
# ./run demo: installs the sample product into a fresh Wine prefix through the reference
# controller, shows what was installed, then uninstalls it as a person would and shows
# that nothing is left. The two halves live in demo_install.sh and demo_uninstall.sh.
set -euo pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
"$HERE/demo_install.sh"
"$HERE/demo_uninstall.sh"
