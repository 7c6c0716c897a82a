#!/usr/bin/env bash
# Installs what is missing, builds, and starts the tool in the current directory (the backup goes to ./data/).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup-debian.sh"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build" --target velmora velmora-cli velmora-fleet terminal_sim preview -j"$(nproc)"
exec "$root/build/velmora"
