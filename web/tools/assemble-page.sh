#!/bin/sh
# assemble-page.sh PAGE_DIR BUILD_DIR STATIC_FILE...
# The page's folder as served: the build's tetrad.{js,wasm,data} and the page's own files, the
# service worker stamped with this build's digest (so a new build replaces the old cache), and a
# gzip copy of everything worth compressing.
set -eu
page="$1"
build="$2"
shift 2
mkdir -p "$page"
for f in tetrad.js tetrad.wasm tetrad.data; do
  cp "$build/$f" "$page/$f"
done
for f in "$@"; do
  cp "$f" "$page/"
done
digest=$(cat "$page/tetrad.js" "$page/tetrad.wasm" "$page/tetrad.data" "$@" | sha256sum | cut -c1-16)
sed -i "s/@BUILD@/$digest/" "$page/sw.js"
for f in "$page"/*; do
  case "$f" in
    *.gz | *.png) ;;
    *) gzip -9 -n -k -f "$f" ;;
  esac
done
echo "$digest" >"$page/BUILD"
