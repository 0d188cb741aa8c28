#!/usr/bin/env bash
# The restart bench: a minimal Debian 12 with systemd as its PID 1, booted in a container with
# systemd-nspawn, where the packaged hub runs as the service it is on a user's computer.
#   bench.sh root    makes the cached root when it is missing
# The tests source this file for the rest: each boots a throwaway overlay of the cached root and
# runs commands in it. systemd is only ever booted in that separate root: as PID 1 in a namespace
# of this machine's own root, its tmpfiles service would empty this machine's /tmp.
set -euo pipefail

# KELBRIN_BENCH_ARCH names another Debian architecture (arm64), whose root runs under QEMU's user
# mode through binfmt_misc (tests/arm/emulation.sh); it has a cache of its own.
benchArch=${KELBRIN_BENCH_ARCH:-}
benchCache=${KELBRIN_BENCH_CACHE:-/var/cache/kelbrin/systemd-bench${benchArch:+-$benchArch}}
benchRoot=$benchCache/root
benchPath=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin

# The Debian mirror that this machine's apt uses for bookworm itself (not its security suite).
debianMirror() {
  local mirror
  mirror=$(awk 'BEGIN { RS = "" }
    /(^|\n)Suites:[^\n]*[ \t]bookworm([ \t\n]|$)/ && !/(^|\n)Enabled:[ \t]*no/ && match($0, /URIs:[ \t]*[^ \t\n]+/) {
      uri = substr($0, RSTART, RLENGTH); sub(/URIs:[ \t]*/, "", uri); print uri; exit }' \
    /etc/apt/sources.list.d/*.sources /dev/null 2>/dev/null)
  if [[ -z "$mirror" ]]; then
    mirror=$(awk '$1 == "deb" { at = 2; if ($2 ~ /^\[/) { while ($at !~ /\]$/) at++; at++ }
                                if ($(at + 1) == "bookworm") { print $at; exit } }' \
      /etc/apt/sources.list /etc/apt/sources.list.d/*.list /dev/null 2>/dev/null)
  fi
  echo "${mirror:-http://deb.debian.org/debian}"
}

# Made once, under a lock, beside the cache and renamed into place only when debootstrap ended
# well: a second run waits for the first, and a run cut short leaves no half root behind.
# debootstrap mounts /proc, /sys and at times this machine's /dev in the root it makes: in a mount
# namespace of its own they go with it however it ends, so that a half root is removed safely.
makeRoot() {
  mkdir -p "$benchCache"
  local lock partial
  exec {lock}> "$benchCache/lock"
  flock -w 900 "$lock"
  if [[ ! -d "$benchRoot" ]]; then
    rm -rf --one-file-system "$benchCache"/root.partial.*
    partial=$(mktemp -d "$benchCache/root.partial.XXXXXX")
    echo "bench: debootstrap of bookworm${benchArch:+ for $benchArch} from $(debianMirror) into $partial"
    if ! unshare --mount --propagation private \
      debootstrap --variant=minbase ${benchArch:+--arch "$benchArch"} --include=systemd,systemd-sysv,dbus \
        bookworm "$partial" "$(debianMirror)" \
      > "$benchCache/debootstrap.log" 2>&1; then
      tail -20 "$benchCache/debootstrap.log" >&2
      rm -rf --one-file-system "$partial"
      return 1
    fi
    mv -T "$partial" "$benchRoot"
  fi
  exec {lock}>&-
  echo "$benchRoot"
}

# Runs the calling script again in a mount namespace of its own, where its overlay lives and dies.
inOwnMounts() {
  if [[ "${KELBRIN_BENCH_MOUNTS:-}" != own ]]; then
    KELBRIN_BENCH_MOUNTS=own exec unshare --mount --propagation private "$0" "$@"
  fi
}

# The child of nspawn that is PID 1 in its own PID namespace: nspawn's other child, which sets the
# container up, comes and goes before it.
containerInit() {
  local child
  for child in $(pgrep -P "$1"); do
    [[ "$(awk '/^NSpid:/ { print $NF }' "/proc/$child/status" 2>/dev/null)" == 1 ]] && echo "$child" && return
  done
  true
}

# bootContainer: an overlay of the cached root in a folder of its own ($benchWork), booted in the
# background; returns once systemd says the system is up. The cleanup runs at any exit.
bootContainer() {
  [[ -d "$benchRoot" ]] || { echo "bench: no cached root at $benchRoot (run bench.sh root)" >&2; return 1; }
  benchWork=$(mktemp -d /tmp/kelbrin-bench.XXXXXX)
  trap shutDown EXIT
  mkdir -p "$benchWork"/{upper,overlay,root}
  mount -t overlay overlay -o "lowerdir=$benchRoot,upperdir=$benchWork/upper,workdir=$benchWork/overlay" "$benchWork/root"
  printf '127.0.0.1\tlocalhost\n127.0.1.1\t%s\n::1\t\tlocalhost ip6-localhost ip6-loopback\n' \
    "$(cat "$benchWork/root/etc/hostname")" > "$benchWork/root/etc/hosts"
  mkdir -p "$benchWork/root/var/tmp/bench"
  systemd-nspawn -D "$benchWork/root" --register=no --keep-unit --private-network -b < /dev/null \
    > "$benchWork/boot.log" 2>&1 &
  nspawnPid=$!
  containerPid=
  for _ in $(seq 100); do
    containerPid=$(containerInit "$nspawnPid")
    [[ -n "$containerPid" ]] && break
    sleep 0.1
  done
  [[ -n "$containerPid" ]] || { cat "$benchWork/boot.log" >&2; echo "bench: the container did not start" >&2; return 1; }
  local state=
  for _ in $(seq 120); do
    state=$(inside systemctl is-system-running 2>/dev/null || true)
    [[ "$state" == running || "$state" == degraded ]] && return 0
    sleep 0.5
  done
  tail -30 "$benchWork/boot.log" >&2
  echo "bench: the container's systemd is still '$state' after 60 s" >&2
  return 1
}

# A command in the container, in all its namespaces, with an environment of its own.
inside() { nsenter -t "$containerPid" -a env -i PATH="$benchPath" LANG=C.UTF-8 "$@"; }

# Puts a file into the container's /var/tmp/bench before or after the boot.
copyIn() { install -m "${3:-644}" "$1" "$benchWork/root/var/tmp/bench/$2"; }

# The test's own commands in the container go first: systemd stops every process as it powers off,
# and nsenter, which waits outside for its child, would stop with it and never reap it. Then an
# orderly power-off when it comes within a few seconds, else the container's PID 1 killed, which
# ends every process in it; then the overlay and the folder go.
shutDown() {
  local status=$? job
  for job in $(jobs -p); do
    [[ "$job" == "${nspawnPid:-}" ]] && continue
    pkill -KILL -P "$job" 2>/dev/null || true
    kill -KILL "$job" 2>/dev/null || true
  done
  if [[ -n "${nspawnPid:-}" ]] && kill -0 "$nspawnPid" 2>/dev/null; then
    kill -TERM "$nspawnPid" 2>/dev/null || true
    for _ in $(seq 50); do
      kill -0 "$nspawnPid" 2>/dev/null || break
      sleep 0.2
    done
    if kill -0 "$nspawnPid" 2>/dev/null; then
      [[ -n "${containerPid:-}" ]] && kill -KILL "$containerPid" 2>/dev/null
      kill -KILL "$nspawnPid" 2>/dev/null || true
    fi
    wait "$nspawnPid" 2>/dev/null || true
  fi
  if [[ -n "${benchWork:-}" ]]; then
    umount "$benchWork/root" 2>/dev/null || umount -l "$benchWork/root" 2>/dev/null || true
    rm -rf --one-file-system "$benchWork" || true
  fi
  exit "$status"
}

if [[ "${BASH_SOURCE[0]}" == "$0" ]]; then
  case "${1:-}" in
    root) makeRoot ;;
    *)
      echo "usage: bench.sh root" >&2
      exit 2
      ;;
  esac
fi
