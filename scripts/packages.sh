#!/bin/bash
# Installs the Debian packages Norvel builds, runs and tests with; costs nothing when all are present.
set -euo pipefail

NORVEL_PACKAGES=(
  build-essential cmake ninja-build pkgconf
  qt6-base-dev qt6-declarative-dev qt6-svg-dev
  qml6-module-qtqml qml6-module-qtqml-models qml6-module-qtqml-workerscript
  qml6-module-qtquick qml6-module-qtquick-window qml6-module-qtquick-templates
  qml6-module-qtquick-controls qml6-module-qtquick-layouts qml6-module-qtquick-dialogs
  qml6-module-qt-labs-folderlistmodel
  libssl-dev libsecret-1-dev nlohmann-json3-dev libzip-dev libxxhash-dev libgtest-dev libbenchmark-dev
  xvfb xauth dbus gnome-keyring libsecret-tools fonts-dejavu-core systemd
  desktop-file-utils
  libxcb1-dev
  fonts-noto-cjk
  fonts-inter
  fonts-jetbrains-mono
  fonts-noto-color-emoji
  qml6-module-qtquick-shapes
  clang-14 libclang-rt-14-dev
  python3-lunardate
  xfce4-panel
  faketime
  rsync
  syncthing
)

# One query for all of them: a query per package costs seconds on every ./run.sh. A name dpkg has
# never heard of is left out of the answer (and makes it exit non-zero), so it counts as missing.
declare -A installed=()
while read -r name status; do
  if [ "$status" = "install ok installed" ]; then installed["$name"]=1; fi
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${NORVEL_PACKAGES[@]}" 2>/dev/null || true)

missing=()
for p in "${NORVEL_PACKAGES[@]}"; do
  [ -n "${installed[$p]:-}" ] || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "norvel: installing ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
