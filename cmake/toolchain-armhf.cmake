# make deb ARCH=armhf: 32-bit ARM with hardware floating point (ARMv7).
set(DAYTALLY_TRIPLET arm-linux-gnueabihf)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
