#!/usr/bin/env bash
# Installs everything Kelvantor needs to build, test and run on Debian 12.
# Safe to run again: packages already present are skipped, and SDL3, libchdr
# toml11 and Dear ImGui come from Debian 13 sources into /usr/local only once.
set -euo pipefail

if [ "$(id -u)" -ne 0 ]; then
  SUDO=sudo
else
  SUDO=
fi
export DEBIAN_FRONTEND=noninteractive

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config python3 git xz-utils dpkg-dev
  libgtest-dev libgmock-dev
  nlohmann-json3-dev libboost-dev libfmt-dev libstb-dev libwebp-dev libpng-dev libxxhash-dev
  zlib1g-dev libssl-dev libzstd-dev
  gcc-mipsel-linux-gnu binutils-mipsel-linux-gnu
  xorriso mame-tools xdelta3
  curl openssl
  xvfb xauth libgl1-mesa-dri libegl1 libgl-dev libegl-dev mesa-vulkan-drivers
  libvulkan-dev vulkan-tools glslang-tools spirv-tools vulkan-validationlayers
  libx11-dev libxext-dev libxrandr-dev libxcursor-dev libxi-dev libxss-dev
  libxfixes-dev libxkbcommon-dev libxtst-dev libasound2-dev libpulse-dev
  libudev-dev libdbus-1-dev
  pulseaudio pulseaudio-utils
  openbox
  iproute2 nftables
  libnice-dev
  linux-perf
  fonts-lato fonts-ipafont-gothic fonts-symbola fonttools
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

updated=0
apt_update() {
  if [ "$updated" -eq 0 ]; then
    $SUDO apt-get update -qq
    updated=1
  fi
}

if [ "${#missing[@]}" -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  apt_update
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# coturn (the TURN and STUN server of the ICE and reachability tests) and
# miniupnpd (the UPnP and NAT-PMP router of the reachability tests): the
# tests start their own instances inside test namespaces. Both packages
# would start a system service on install: a policy that refuses every
# service start is in place while they install (an existing policy is left
# as it is), and their services stay disabled.
install_without_service() {
  local package=$1 unit=$2
  if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    return 0
  fi
  echo "install-deps: installing $package (no service started)"
  apt_update
  local policy=/usr/sbin/policy-rc.d own_policy=0 status=0
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' | $SUDO tee "$policy" >/dev/null
    $SUDO chmod 755 "$policy"
    own_policy=1
  fi
  $SUDO apt-get install -y -qq --no-install-recommends "$package" || status=$?
  if [ "$own_policy" -eq 1 ]; then
    $SUDO rm -f "$policy"
  fi
  [ "$status" -eq 0 ] || exit "$status"
  # The package enables the unit for the next boot; the tests never need it.
  if command -v systemctl >/dev/null 2>&1; then
    $SUDO systemctl disable "$unit" >/dev/null 2>&1 || true
  fi
}
install_without_service coturn coturn.service
install_without_service miniupnpd-nftables miniupnpd.service

# SDL3 and libchdr are not packaged for Debian 12, and its toml11 (3.7.1)
# misreads hostile files; their Debian 13 sources are used instead.
need_sdl3=1
need_chdr=1
need_toml=1
[ -f /usr/local/lib/cmake/SDL3/SDL3Config.cmake ] && need_sdl3=0
[ -f /usr/local/include/libchdr/chd.h ] && [ -f /usr/local/lib/libchdr.a ] && need_chdr=0
grep -qs 'TOML11_VERSION_MAJOR 4' /usr/local/include/toml11/version.hpp &&
  grep -qs 'TOML11_VERSION_MINOR 4' /usr/local/include/toml11/version.hpp &&
  [ -f /usr/local/lib/cmake/toml11/toml11Config.cmake ] && [ -f /usr/local/lib/libtoml11.a ] &&
  need_toml=0
# Dear ImGui (core and its OpenGL3 renderer backend only) is built with 32-bit
# character codes and the test-engine item hooks; the stamp names the version
# and both flags, so a library built another way is rebuilt.
imgui_stamp=/usr/local/share/kelvantor/imgui.stamp
imgui_want="imgui 1.90.1 IMGUI_USE_WCHAR32 IMGUI_ENABLE_TEST_ENGINE"
need_imgui=1
[ "$(cat "$imgui_stamp" 2>/dev/null)" = "$imgui_want" ] && [ -f /usr/local/lib/libimgui.a ] &&
  [ -f /usr/local/include/imgui/imgui.h ] && need_imgui=0
if [ "$need_sdl3" -eq 0 ] && [ "$need_chdr" -eq 0 ] && [ "$need_toml" -eq 0 ] && [ "$need_imgui" -eq 0 ]; then
  exit 0
fi

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
src_list=/etc/apt/sources.list.d/kelvantor-trixie-src.list
if [ ! -f "$src_list" ]; then
  # Use the archive this machine already uses for Debian itself.
  uri=""
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    uri=$(awk '/^URIs:/ {print $2; exit}' "$f" | grep -v security || true)
    [ -n "$uri" ] && break
  done
  if [ -z "$uri" ] && [ -f /etc/apt/sources.list ]; then
    uri=$(awk '$1=="deb" && $0 !~ /security/ {for (i=2;i<=NF;i++) if ($i ~ /^(https?|ftp|file):/) {print $i; exit}}' /etc/apt/sources.list)
  fi
  if [ -z "$uri" ]; then
    echo "install-deps: cannot find the Debian archive in the apt sources" >&2
    exit 1
  fi
  echo "deb-src $uri trixie main" | $SUDO tee "$src_list" >/dev/null
  updated=0
fi
apt_update

work=$(mktemp -d /tmp/kelvantor-deps.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"

fetch_source() {
  # The archive can answer 404 for a packaging tarball while the upstream
  # tarball arrives; what matters is the upstream tarball.
  apt-get source --download-only "$1" >/dev/null 2>&1 || true
  local orig
  orig=$(ls "$work"/"$2"_*.orig.tar.* 2>/dev/null | grep -v '\.asc$' | head -n 1 || true)
  if [ -z "$orig" ]; then
    echo "install-deps: could not download the $1 source" >&2
    exit 1
  fi
  mkdir -p "$work/$1-src"
  tar -xf "$orig" -C "$work/$1-src" --strip-components=1
}

jobs=$(nproc)
if [ "$need_sdl3" -eq 1 ]; then
  echo "install-deps: building SDL3 from source"
  fetch_source libsdl3 libsdl3
  cmake -S "$work/libsdl3-src" -B "$work/sdl3-build" -G Ninja \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr/local \
    -DSDL_TESTS=OFF -DSDL_EXAMPLES=OFF -DSDL_SHARED=ON -DSDL_STATIC=OFF >/dev/null
  cmake --build "$work/sdl3-build" -j "$jobs" >/dev/null
  $SUDO cmake --install "$work/sdl3-build" >/dev/null
fi
if [ "$need_chdr" -eq 1 ]; then
  echo "install-deps: building libchdr from source"
  fetch_source libchdr libchdr
  cmake -S "$here/libchdr" -B "$work/chdr-build" -G Ninja \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr/local \
    -DCHDR_SOURCE_DIR="$work/libchdr-src" >/dev/null
  cmake --build "$work/chdr-build" -j "$jobs" >/dev/null
  $SUDO cmake --install "$work/chdr-build" >/dev/null
fi
if [ "$need_toml" -eq 1 ]; then
  # Built as the library's precompiled form: its parser and formatter for the
  # default value type are compiled once into libtoml11.a, and the package
  # tells every user (TOML11_COMPILE_SOURCES) to link them instead of
  # instantiating them again in each file that includes the headers.
  echo "install-deps: building toml11 from source"
  fetch_source toml11 toml11
  cmake -S "$work/toml11-src" -B "$work/toml11-build" -G Ninja \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr/local \
    -DCMAKE_CXX_STANDARD=20 -DCMAKE_POSITION_INDEPENDENT_CODE=ON \
    -DTOML11_PRECOMPILE=ON -DTOML11_BUILD_TESTS=OFF -DTOML11_BUILD_EXAMPLES=OFF >/dev/null
  cmake --build "$work/toml11-build" -j "$jobs" >/dev/null
  $SUDO cmake --install "$work/toml11-build" >/dev/null
fi
if [ "$need_imgui" -eq 1 ]; then
  echo "install-deps: building Dear ImGui from source"
  fetch_source imgui imgui
  src="$work/imgui-src"
  # The flags go into the installed imconfig.h so that every user of the
  # headers agrees with the library on ImWchar and the hook declarations.
  printf '\n#define IMGUI_USE_WCHAR32\n#define IMGUI_ENABLE_TEST_ENGINE\n' >>"$src/imconfig.h"
  mkdir -p "$work/imgui-build"
  for f in imgui imgui_draw imgui_tables imgui_widgets backends/imgui_impl_opengl3; do
    c++ -std=c++17 -O2 -g -fPIC -I"$src" -c "$src/$f.cpp" -o "$work/imgui-build/$(basename "$f").o"
  done
  rm -f "$work/imgui-build/libimgui.a"
  ar rcs "$work/imgui-build/libimgui.a" "$work"/imgui-build/*.o
  $SUDO mkdir -p /usr/local/include/imgui /usr/local/share/kelvantor
  $SUDO install -m 644 "$src"/imgui.h "$src"/imconfig.h "$src"/imgui_internal.h "$src"/imstb_rectpack.h \
    "$src"/imstb_textedit.h "$src"/imstb_truetype.h "$src"/backends/imgui_impl_opengl3.h \
    "$src"/backends/imgui_impl_opengl3_loader.h /usr/local/include/imgui/
  $SUDO install -m 644 "$work/imgui-build/libimgui.a" /usr/local/lib/libimgui.a
  echo "$imgui_want" | $SUDO tee "$imgui_stamp" >/dev/null
fi
$SUDO ldconfig
echo "install-deps: done"
