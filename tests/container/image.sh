#!/usr/bin/env bash
# The container image, made here without a registry and without a container runtime: a Debian 12
# root made by mmdebstrap stands in for the base image (podman import runs no container), and
# buildah builds the Dockerfile with chroot isolation. The roots are kept in /var/cache/kelbrin and
# buildah's layers in its own storage, both outside the clone.
#   image.sh base ARCH                the base image localhost/kelbrin-base:bookworm-ARCH
#   image.sh build ARCH SOURCE TAG    the Dockerfile of SOURCE built for ARCH (amd64, arm64) as TAG
# An image of another architecture than this machine's runs its build's RUN steps under QEMU's
# user mode (tests/arm/emulation.sh); its programs are cross-compiled (KELBRIN_CROSS), since
# compiling them under QEMU takes about fifteen minutes of processor time.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# debianMirror: the mirror this machine's apt uses.
source "$here/../systemd/bench.sh"

cache=${KELBRIN_CONTAINER_CACHE:-/var/cache/kelbrin/container}
native=$(dpkg --print-architecture)

baseImage() { echo "localhost/kelbrin-base:bookworm-$1"; }

# The root as a tar, made once under a lock and renamed into place only when mmdebstrap ended well.
makeRoot() {
  local architecture=$1 tar=$cache/bookworm-$1.tar lock partial
  mkdir -p "$cache"
  exec {lock}> "$cache/lock-$architecture"
  flock -w 900 "$lock"
  if [[ ! -s "$tar" ]]; then
    partial=$tar.partial
    echo "image: mmdebstrap of bookworm for $architecture from $(debianMirror)"
    if ! mmdebstrap --format=tar --variant=minbase --architectures="$architecture" bookworm "$partial" "$(debianMirror)" \
      > "$cache/mmdebstrap-$architecture.log" 2>&1; then
      tail -20 "$cache/mmdebstrap-$architecture.log" >&2
      rm -f "$partial"
      return 1
    fi
    mv "$partial" "$tar"
  fi
  # Imported anew when the image is gone or the root is newer than its import.
  local image imported=$cache/bookworm-$architecture.imported
  image=$(baseImage "$architecture")
  if ! podman image exists "$image" || [[ ! "$imported" -nt "$tar" ]]; then
    podman import --arch "$architecture" "$tar" "$image" > /dev/null
    touch "$imported"
  fi
  exec {lock}>&-
  echo "image: $image"
}

build() {
  local architecture=$1 source=$2 tag=$3 cross=()
  # The build's stages are of two architectures then: buildah looks for each base image as one of
  # this machine's, and warns of the other.
  if [[ "$architecture" != "$native" ]]; then
    cross=(--build-arg "KELBRIN_BUILD_FROM=$(baseImage "$native")" --build-arg "KELBRIN_CROSS=$architecture")
  fi
  buildah bud --isolation chroot --layers --pull=never \
    --build-arg "BUILD_FROM=$(baseImage "$architecture")" "${cross[@]}" -t "$tag" "$source"
  # Each change of the sources leaves the layers of the build before: those of a week ago go.
  podman image prune --force --filter until=168h > /dev/null
}

case "${1:-}" in
  base)
    makeRoot "$2"
    ;;
  build)
    build "$2" "$3" "$4"
    ;;
  *)
    echo "usage: image.sh base ARCH | build ARCH SOURCE TAG" >&2
    exit 2
    ;;
esac
