#!/usr/bin/env bash
# Installs what is needed, builds, and starts the service from its program folder.
# Arguments are passed to the service, e.g. scripts/run.sh --l=30358 --c=show
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
exec build/bin/orvbox "$@"
