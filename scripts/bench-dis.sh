#!/bin/sh
# marovel against OpenCV's DIS optical flow on the same raster pairs, in one
# run: times (median of several runs), their ratio and the errors on a moved
# field of echoes, at 512 and 1024 on 1 and 4 CPUs. What is measured and how
# the rasters become 8-bit images: scripts/bench-dis.py.
#
#   scripts/bench-dis.sh [build directory] [options of bench-dis.py]
#
# Needs the Release build of marovel and radar_sample, taskset, and
# /usr/bin/python3 with cv2 (python3-opencv), netCDF4 (python3-netcdf4) and
# numpy. Installs nothing. MAROVEL=path runs another marovel binary.
cd "$(dirname "$0")/.." || exit 1
BUILD=build
case "$1" in -*|"") ;; *) BUILD=$1; shift ;; esac
MAROVEL=${MAROVEL:-$BUILD/nowcast/nowcast-lib/marovel}
RADAR_SAMPLE=${RADAR_SAMPLE:-$BUILD/nowcast/sample/radar_sample}
PYTHON=/usr/bin/python3

missing=""
[ -x "$MAROVEL" ] || missing="$missing\n  marovel ($MAROVEL): cmake --build $BUILD --target marovel"
[ -x "$RADAR_SAMPLE" ] || missing="$missing\n  radar_sample ($RADAR_SAMPLE): cmake --build $BUILD --target radar_sample"
command -v taskset >/dev/null 2>&1 || missing="$missing\n  taskset: apt-get install util-linux"
if [ -x "$PYTHON" ]; then
    for pair in cv2:python3-opencv netCDF4:python3-netcdf4 numpy:python3-numpy; do
        "$PYTHON" -c "import ${pair%%:*}" 2>/dev/null ||
            missing="$missing\n  Python module ${pair%%:*} for $PYTHON: apt-get install ${pair#*:}"
    done
else
    missing="$missing\n  $PYTHON: apt-get install python3"
fi
if [ -n "$missing" ]; then
    printf "bench-dis: missing:%b\n" "$missing" >&2
    exit 1
fi
exec "$PYTHON" scripts/bench-dis.py --marovel "$MAROVEL" --radar-sample "$RADAR_SAMPLE" "$@"
