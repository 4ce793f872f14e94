#!/bin/sh
# Installs every Debian package needed to build, test and run the system.
set -e
SUDO=""
if [ "$(id -u)" != "0" ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -y
$SUDO apt-get install -y --no-install-recommends \
    build-essential cmake pkg-config ca-certificates \
    libboost-dev libboost-program-options-dev libboost-filesystem-dev \
    libboost-system-dev libboost-thread-dev \
    libnetcdf-dev netcdf-bin libhdf5-dev \
    protobuf-compiler libprotobuf-dev \
    liblz4-dev libseccomp-dev \
    googletest libgtest-dev libgmock-dev libbenchmark-dev \
    clang libclang-rt-dev curl
