#!/usr/bin/env bash
# Fails when a text meant for people has no Japanese: the catalogue, brought up to date with the sources
# by lupdate, must hold no unfinished, vanished or obsolete entry, and nothing the committed one lacks.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
lupdate="${1:-$(command -v lupdate6 || command -v lupdate || echo /usr/lib/qt6/bin/lupdate)}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp "$root/translations/velmora_ja.ts" "$work/velmora_ja.ts"
(cd "$root" && "$lupdate" -silent -locations none cli lib app -ts "$work/velmora_ja.ts")
if grep -n 'type="unfinished"\|type="vanished"\|type="obsolete"' "$work/velmora_ja.ts"; then
    echo "translations: the entries above lack their Japanese or are no longer used;" \
         "run 'cmake --build build --target update_translations' and translate them" >&2
    exit 1
fi
if ! diff -u "$root/translations/velmora_ja.ts" "$work/velmora_ja.ts"; then
    echo "translations: the catalogue is not up to date with the sources (see above)" >&2
    exit 1
fi
echo "translations: every text has its Japanese"
