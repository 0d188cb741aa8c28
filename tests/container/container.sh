# The image's root run as a container would run it, without a container runtime: a working
# container of buildah's, its root mounted, and the image's first program started there under
# chroot, in the network namespace of the test's own (which stands in for the host's network of an
# add-on with host_network). Sourced by the image tests.
#   inOwnNamespace "$@"                the calling script again, in network and mount namespaces of
#                                      its own with the loopback up; everything it mounts goes with it
#   containerStart IMAGE DATA LOG [NAME=VALUE...]   the first program started with DATA at /data
#                                      and that environment, its lines to LOG; sets containerPid
#                                      (containerBeforeStart names a step to run once the root is ready)
#   containerStop                      SIGTERM, as the Supervisor stops an add-on; sets containerExit
#   containerWait SECONDS              waits for the first program to end by itself; sets containerExit
#   inContainer COMMAND...             a command in the running container's root
#   containerKill NAME                 its process of that name killed
#   waitFor SECONDS FILE PATTERN       until a line of FILE matches PATTERN (grep -E)

containerPath=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin

inOwnNamespace() {
  if [[ "${KELBRIN_CONTAINER_NAMESPACE:-}" != own ]]; then
    KELBRIN_CONTAINER_NAMESPACE=own exec unshare --net --mount --propagation private "$0" "$@"
  fi
  ip link set lo up
  testFolder=$(mktemp -d /tmp/kelbrin-container.XXXXXX)
  trap cleanUp EXIT
}

# Every process left in the container's root, then the root and the folder.
cleanUp() {
  local status=$?
  containerEnd
  local job
  for job in $(jobs -p); do kill -KILL "$job" 2> /dev/null || true; done
  wait 2> /dev/null || true
  rm -rf --one-file-system "$testFolder"
  exit "$status"
}

containerStart() {
  local image=$1 data=$2 log=$3
  shift 3
  containerName=kelbrin-test-$$-${containerCount:-0}
  containerCount=$((${containerCount:-0} + 1))
  buildah from --pull=never --name "$containerName" "$image" > /dev/null
  containerRoot=$(buildah mount "$containerName")
  mount -t proc proc "$containerRoot/proc"
  mount --rbind /dev "$containerRoot/dev"
  mount -t tmpfs tmpfs "$containerRoot/run"
  mount -t tmpfs tmpfs "$containerRoot/tmp"
  mkdir -p "$containerRoot/data"
  mount --bind "$data" "$containerRoot/data"
  # The names that the Supervisor's network resolves for an add-on.
  printf '127.0.0.1\tlocalhost supervisor core-mosquitto\n' > "$containerRoot/etc/hosts"
  [[ -z "${containerBeforeStart:-}" ]] || "$containerBeforeStart"
  local entrypoint
  entrypoint=$(buildah inspect --type container "$containerName" | jq -r '.OCIv1.config.Entrypoint[]')
  chroot "$containerRoot" /usr/bin/env -i PATH="$containerPath" "$@" $entrypoint > "$log" 2>&1 &
  containerPid=$!
}

# SIGKILL to the container's process of that name, as a crash would end it.
containerKill() {
  local process
  for process in /proc/[0-9]*; do
    if [[ "$(readlink "$process/root" 2> /dev/null)" == "$containerRoot" && "$(cat "$process/comm" 2> /dev/null)" == "$1" ]]; then
      kill -KILL "${process#/proc/}"
    fi
  done
}

inContainer() { chroot "$containerRoot" /usr/bin/env -i PATH="$containerPath" "$@"; }

containerWait() {
  local deadline=$((SECONDS + $1))
  while kill -0 "$containerPid" 2> /dev/null && ((SECONDS < deadline)); do sleep 0.2; done
  if kill -0 "$containerPid" 2> /dev/null; then
    containerExit=timeout
    return 1
  fi
  containerExit=0
  wait "$containerPid" || containerExit=$?
}

containerStop() {
  kill -TERM "$containerPid" 2> /dev/null || true
  containerWait 15 || true
  containerEnd
}

# The root's processes killed, its mounts undone and the working container removed.
containerEnd() {
  [[ -n "${containerName:-}" ]] || return 0
  local process
  for process in /proc/[0-9]*; do
    [[ "$(readlink "$process/root" 2> /dev/null)" == "$containerRoot" ]] && kill -KILL "${process#/proc/}" 2> /dev/null || true
  done
  if [[ -n "${containerPid:-}" ]] && kill -0 "$containerPid" 2> /dev/null; then
    kill -KILL "$containerPid" 2> /dev/null || true
    wait "$containerPid" 2> /dev/null || true
  fi
  umount -R "$containerRoot/data" "$containerRoot/tmp" "$containerRoot/run" "$containerRoot/dev" "$containerRoot/proc" 2> /dev/null || true
  buildah umount "$containerName" > /dev/null 2>&1 || true
  buildah rm "$containerName" > /dev/null 2>&1 || true
  containerName=
}

waitFor() {
  local deadline=$((SECONDS + $1))
  until grep -qE "$3" "$2" 2> /dev/null; do
    if ((SECONDS >= deadline)); then
      echo "container: after $1 s nothing in $2 matches: $3" >&2
      return 1
    fi
    sleep 0.2
  done
}
