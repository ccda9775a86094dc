# make deb ARCH=arm64: 64-bit ARM (Raspberry Pi 3 and later on a 64-bit system).
set(DAYTALLY_TRIPLET aarch64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
