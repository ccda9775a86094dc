# Cross-building with Debian's cross compiler (crossbuild-essential-<arch>)
# and the target's multiarch libraries (libtermkey-dev:<arch> and the like,
# in /usr/lib/<triplet>; their headers are shared under /usr/include). The
# toolchain file of each architecture sets DAYTALLY_TRIPLET and the
# processor, then includes this one.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_CXX_COMPILER ${DAYTALLY_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${DAYTALLY_TRIPLET})
# pkg-config reads the target's .pc files only, never the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${DAYTALLY_TRIPLET}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
