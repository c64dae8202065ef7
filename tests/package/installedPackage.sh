#!/usr/bin/env bash
# Installs a build into a fresh folder, builds tests/package/consumer against the installed
# package with the build's own toolchain, and runs it; the win32 build also packs the ZIP and
# checks what is in it. Arguments: build folder, source folder, toolchain file, generator, and for
# win32 the emulator that runs the program.
set -euo pipefail
build=$1 source=$2 toolchain=$3 generator=$4 emulator=${5:-}
work=$build/tests/package
rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null
cmake -S "$source/tests/package/consumer" -B "$work/consumer" -G "$generator" \
      -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$work/consumer" >/dev/null

# Run from a folder without the library, so that the library has to find the module beside itself.
cd "$work"
if [ -z "$emulator" ]; then
  ./consumer/app
  # The installed backend is the system's stand-in, not a test harness: no test controls in it.
  backend=$(find "$prefix" -name libquoros.so | head -n 1)
  if nm -D --defined-only "$backend" | c++filt | grep -q " osTest::"; then
    echo "the installed $backend carries the test controls"
    exit 1
  fi
else
  WINEPATH="$prefix/bin" "$emulator" ./consumer/app.exe
  (cd "$build" && cpack -G ZIP -B "$work/zip" >/dev/null)
  listing=$(unzip -Z1 "$work"/zip/Quor-*-win32.zip)
  for file in bin/quor.dll lib/libquor.dll.a include/quor.h bin/DriverSim.dll bin/quorctl.exe lib/cmake/Quor/QuorConfig.cmake; do
    grep -q "/$file\$" <<<"$listing" || { echo "the ZIP lacks $file"; echo "$listing"; exit 1; }
  done
  echo "ZIP holds the library, its import library, quor.h, DriverSim.dll, quorctl.exe and the CMake package"
fi
