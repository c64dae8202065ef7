#!/usr/bin/env bash
# Runs one of the web console's node test files; exits 77 (skipped) when what it needs is missing.
set -uo pipefail
cd "$(dirname "$0")"
missing=()
command -v node >/dev/null || missing+=(node)
if [ "$1" = browser.test.mjs ]; then
  command -v chromium >/dev/null || missing+=(chromium)
  for package in playwright-core @axe-core/playwright; do
    [ -f node_modules/$package/package.json ] || missing+=("tests/web/node_modules/$package (npm ci)")
  done
fi
if [ ${#missing[@]} -ne 0 ]; then
  echo "web tests: missing ${missing[*]}; run 'bash scripts/setup --tests'" >&2
  exit 77
fi
exec node --test "$1"
