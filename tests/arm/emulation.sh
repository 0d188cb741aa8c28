#!/usr/bin/env bash
# QEMU's user mode as the kernel's interpreter of ARM programs (binfmt_misc), so that an ARM
# program runs wherever it is executed: by a native test driver, in a network namespace of a test,
# or in an ARM root under chroot or systemd-nspawn. Debian's qemu-user-static registrations carry
# the F flag: the kernel opens the interpreter once, at registration, so it need not exist in the
# root where the program runs.
#   emulation.sh register   registers aarch64 and arm where missing; says why and exits 77 (a
#                           skipped test) when this machine does not let it
#   emulation.sh check      exits 0 when both run ARM programs, else says why and exits 77
#   emulation.sh run COMMAND [ARGUMENT...]   the command, where both run ARM programs
set -euo pipefail

binfmt=/proc/sys/fs/binfmt_misc
interpreters=(aarch64 arm)
skipped=77

cannot() {
  echo "emulation: this machine cannot run ARM programs through binfmt_misc: $* (the ARM tests that need it are skipped)"
  exit "$skipped"
}

mounted() {
  [[ -e $binfmt/register ]] && return 0
  mount -t binfmt_misc binfmt_misc "$binfmt" 2>/dev/null && [[ -e $binfmt/register ]]
}

# An interpreter is usable when it is enabled and opened at registration (flag F).
usable() {
  local entry=$binfmt/qemu-$1
  [[ -r $entry ]] && grep -qx enabled "$entry" && grep -q '^flags:.*F' "$entry"
}

register() {
  mounted || cannot "binfmt_misc is not mounted and cannot be"
  local name
  for name in "${interpreters[@]}"; do
    usable "$name" && continue
    [[ -e $binfmt/qemu-$name ]] && cannot "qemu-$name is registered without the F flag"
    [[ -r /usr/lib/binfmt.d/qemu-$name.conf ]] || cannot "qemu-user-static is not installed"
    cat "/usr/lib/binfmt.d/qemu-$name.conf" > "$binfmt/register" 2>/dev/null ||
      cannot "the kernel refused the registration of qemu-$name"
  done
  check
}

check() {
  local name
  for name in "${interpreters[@]}"; do
    usable "$name" || cannot "qemu-$name is not registered with the F flag"
  done
  echo "emulation: qemu-aarch64 and qemu-arm run ARM programs (binfmt_misc)"
}

case "${1:-}" in
  register) register ;;
  check) check ;;
  run)
    check
    shift
    exec "$@"
    ;;
  *)
    echo "usage: emulation.sh register|check|run COMMAND [ARGUMENT...]" >&2
    exit 2
    ;;
esac
