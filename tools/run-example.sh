#!/usr/bin/env bash
# Installs what is missing, builds, and serves the example image on port 5901 until
# Ctrl+C. Extra arguments go to the server (e.g. -debug, -port 6000).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAMSIN_TESTS=OFF >/dev/null
cmake --build build -j"$(nproc)" --target tamsind tamsin-probe example_iso
echo "Serving build/example.iso; check it from another shell with:"
echo "  build/tools/probe/tamsin-probe inquiry"
exec build/tamsind/tamsind -iso build/example.iso -ip 127.0.0.1 "$@"
