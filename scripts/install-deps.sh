#!/usr/bin/env bash
# Installs the Debian packages Palimor needs to build, run and test.
# Only what dpkg reports missing is installed; `apt-get update` runs only then.
set -euo pipefail

packages=(
  # build
  cmake g++ ninja-build pkg-config
  # Qt: strings, images, settings, timers, threads, network, tests
  qt6-base-dev qt6-base-dev-tools
  # SHA-256
  libssl-dev
  # ZIP reading and writing; entries inflated and new content deflated by ISA-L
  libzip-dev libisal-dev
  # PDF: geometry and rendering in the library, forms and thumbnails in the application
  libpoppler-cpp-dev libpoppler-qt6-dev
  # binary property lists
  libplist-dev
  # access lists carried to new documents and backups
  libacl1-dev
  # declarative user interface
  qt6-declarative-dev qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-dialogs
  qml6-module-qtquick-layouts qml6-module-qtquick-window qml6-module-qtquick-templates
  qml6-module-qtqml-workerscript qml6-module-qt5compat-graphicaleffects qml6-module-qttest
  # Qt's own dialogs (file panels, message boxes) in the interface language
  qt6-translations-l10n
  # tests: the save panel under the GNOME desktop's platform theme
  qt6-gtk-platformtheme
  # symbol images
  fonts-material-design-icons-iconfont
  # the language flags of the settings
  fonts-noto-color-emoji
  # tests: a real X server for QML tests, and other ZIP writers for archive fixtures
  xvfb xauth zip unzip p7zip-full libarchive-tools python3
  # tests: access lists, a btrfs subvolume and an exFAT filesystem on loop images
  acl btrfs-progs exfatprogs exfat-fuse
  # tests: full disks on a filesystem without space reservation (ext2 on a loop image)
  e2fsprogs
  # tests: a compressed update feed (zlib) and a secure one (a certificate made by openssl)
  zlib1g-dev openssl
  # benchmarks: pdftoppm, the rendering they compare with
  poppler-utils
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages. Install them with:" >&2
  echo "  sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
