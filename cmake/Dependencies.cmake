# Third-party packages, all from Debian (see scripts/install-deps.sh).
find_package(Threads REQUIRED)
find_package(Boost 1.66 REQUIRED COMPONENTS program_options filesystem)
find_package(PkgConfig REQUIRED)
pkg_check_modules(NETCDF REQUIRED IMPORTED_TARGET netcdf)
# HDF5 directly, for the per-thread setting of its error printing.
pkg_check_modules(HDF5 REQUIRED IMPORTED_TARGET hdf5)
pkg_check_modules(LZ4 REQUIRED IMPORTED_TARGET liblz4)
# The system-call filters of the reader processes.
pkg_check_modules(SECCOMP REQUIRED IMPORTED_TARGET libseccomp)
find_package(Protobuf REQUIRED)
find_package(GTest REQUIRED)
if(OZK_BENCHMARKS)
  find_package(benchmark REQUIRED)
endif()
