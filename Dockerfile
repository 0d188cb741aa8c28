# The container image of the hub and kelbrin-mqtt, built from these sources: Home Assistant's add-on
# (the Supervisor passes BUILD_FROM from build.yaml) and a plain image for Docker and Podman.
ARG BUILD_FROM=debian:bookworm-slim
# The programs are compiled in an image of the target's own architecture, as on a Raspberry Pi that
# builds its add-on. A machine of another architecture may name its own Debian here instead and
# cross-compile with Debian's cross compilers for KELBRIN_CROSS (a Debian architecture: arm64, armhf).
ARG KELBRIN_BUILD_FROM=

FROM ${KELBRIN_BUILD_FROM:-${BUILD_FROM}} AS build
ARG KELBRIN_CROSS=
RUN set -eu; \
    packages="cmake ninja-build nlohmann-json3-dev libcli11-dev"; \
    case "$KELBRIN_CROSS" in \
      "") packages="$packages g++ libmosquitto-dev" ;; \
      arm64) packages="$packages g++-aarch64-linux-gnu libmosquitto-dev:arm64" ;; \
      armhf) packages="$packages g++-arm-linux-gnueabihf libmosquitto-dev:armhf" ;; \
      *) echo "KELBRIN_CROSS must be empty, arm64 or armhf" >&2; exit 2 ;; \
    esac; \
    [ -z "$KELBRIN_CROSS" ] || dpkg --add-architecture "$KELBRIN_CROSS"; \
    apt-get update -q; \
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $packages; \
    rm -rf /var/lib/apt/lists/*
COPY CMakeLists.txt CMakePresets.json /src/
COPY cmake /src/cmake
COPY xpl /src/xpl
COPY host /src/host
COPY hub /src/hub
COPY control /src/control
COPY os /src/os
COPY tools /src/tools
RUN set -eu; \
    cmake -S /src -B /build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
      ${KELBRIN_CROSS:+-DCMAKE_TOOLCHAIN_FILE=/src/cmake/linux-$KELBRIN_CROSS.cmake}; \
    cmake --build /build --target kelbrin kelbrin-mqtt kelbrin-ctl kelbrin-send kelbrin-watch; \
    strip=$(sed -n 's/^CMAKE_STRIP:FILEPATH=//p' /build/CMakeCache.txt); \
    mkdir -p /programs; \
    for program in kelbrin kelbrin-mqtt kelbrin-ctl kelbrin-send kelbrin-watch; do \
      install -m 755 -s --strip-program="$strip" "/build/$program" /programs/; \
    done; \
    rm -rf /build

FROM ${BUILD_FROM}
RUN set -eu; \
    apt-get update -q; \
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
      libmosquitto1 jq curl ca-certificates; \
    rm -rf /var/lib/apt/lists/*
COPY --from=build /programs/ /usr/bin/
COPY packaging/container/kelbrin-container /usr/bin/kelbrin-container
ENTRYPOINT ["/usr/bin/kelbrin-container"]
