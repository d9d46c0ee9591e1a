# The appliance: a 32-bit ARMv5TE board without a floating-point unit, so Debian's armel
# (soft-float EABI) port; armhf needs ARMv7 with VFP. scripts/setup installs the cross
# compiler, qemu-user and the ARM libraries in ZEPA_ARM_SYSROOT.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabi-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabi-g++)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabi)

set(ZEPA_ARM_SYSROOT /usr/local/armel-sysroot CACHE PATH "Debian's armel libraries")
set(CMAKE_FIND_ROOT_PATH ${ZEPA_ARM_SYSROOT} /usr/arm-linux-gnueabi)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The cross compiler brings its own C library; the sysroot adds ICU, Berkeley DB,
# libxcrypt, nettle and GoogleTest.
set(ZEPA_ARM_LIBDIR ${ZEPA_ARM_SYSROOT}/usr/lib/arm-linux-gnueabi)
set(CMAKE_C_FLAGS_INIT "-isystem ${ZEPA_ARM_SYSROOT}/usr/include")
set(CMAKE_CXX_FLAGS_INIT "-isystem ${ZEPA_ARM_SYSROOT}/usr/include")
set(CMAKE_EXE_LINKER_FLAGS_INIT
  "-L${ZEPA_ARM_LIBDIR} -Wl,-rpath-link,${ZEPA_ARM_LIBDIR}:${ZEPA_ARM_SYSROOT}/lib/arm-linux-gnueabi")
set(ENV{PKG_CONFIG_LIBDIR} ${ZEPA_ARM_LIBDIR}/pkgconfig)
set(ENV{PKG_CONFIG_SYSROOT_DIR} ${ZEPA_ARM_SYSROOT})

# ARM programs run under qemu-user with the sysroot as their root for libraries.
find_program(ZEPA_QEMU_ARM qemu-arm REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${ZEPA_QEMU_ARM} -L ${ZEPA_ARM_SYSROOT})
