# Cross build for the target: 32-bit ARMv7-A, Thumb-2, hard-float, with
# Debian's arm-linux-gnueabihf toolchain and Debian's armhf (multiarch)
# libraries. Test binaries run on the host through qemu-arm.
#
#   cmake -S . -B build/arm -G Ninja --toolchain cmake/armhf-toolchain.cmake
#
# Everything is compiled for the VFPv3-D16 baseline, which every ARMv7
# processor the deliverables run on has: with NEON enabled globally the
# vectoriser would put NEON instructions into plain loops, and those fault on
# processors without NEON. Only the units declared with nl_neon_sources()
# (cmake/NativeLayer.cmake) are compiled for NEON.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)

# The compiler is clang targeting arm-linux-gnueabihf (see the top
# CMakeLists.txt for why), with the cross GCC's headers, libraries, start
# files and binutils, which Debian's clang finds by the triple;
# -DNL_ARM_COMPILER=gcc builds with the cross GCC itself.
set(NL_ARM_COMPILER clang CACHE STRING "Compiler of the ARM build: 'clang' or 'gcc'")
set(nl_triple arm-linux-gnueabihf)
if(NL_ARM_COMPILER STREQUAL "clang")
  set(CMAKE_C_COMPILER clang)
  set(CMAKE_CXX_COMPILER clang++)
  set(CMAKE_C_COMPILER_TARGET ${nl_triple})
  set(CMAKE_CXX_COMPILER_TARGET ${nl_triple})
elseif(NL_ARM_COMPILER STREQUAL "gcc")
  set(CMAKE_C_COMPILER ${nl_triple}-gcc)
  set(CMAKE_CXX_COMPILER ${nl_triple}-g++)
else()
  message(FATAL_ERROR "NL_ARM_COMPILER must be 'clang' or 'gcc', not '${NL_ARM_COMPILER}'")
endif()
# The archiver and the linker of `ld -r` (cmake/unity-compile) must know ARM
# objects: the cross binutils', whichever compiler drives them.
find_program(CMAKE_AR ${nl_triple}-ar REQUIRED)
find_program(CMAKE_RANLIB ${nl_triple}-ranlib REQUIRED)
find_program(CMAKE_LINKER ${nl_triple}-ld REQUIRED)

# _FILE_OFFSET_BITS=64: without it 32-bit readdir/stat fail with EOVERFLOW on
# file systems with 64-bit inode numbers (as under qemu on this disk), and
# files past 2 GiB cannot be opened.
set(NL_ARM_FLAGS
    "-march=armv7-a -mthumb -mfloat-abi=hard -mfpu=vfpv3-d16 -D_FILE_OFFSET_BITS=64")
# -Wno-psabi: GCC notes on every std::vector of structs that their passing
# changed in GCC 7.1; everything here is built by one compiler.
if(NL_ARM_COMPILER STREQUAL "gcc")
  string(APPEND NL_ARM_FLAGS " -Wno-psabi")
endif()
set(CMAKE_C_FLAGS_INIT "${NL_ARM_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${NL_ARM_FLAGS}")

# Headers and libraries come from the cross compiler's own search paths,
# which on Debian include the multiarch folders (/usr/include/<triple>,
# /usr/lib/<triple>). Programs (protoc, python, java's javac) are the host's.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)

# pkg-config must describe the armhf libraries, never the host's.
set(ENV{PKG_CONFIG_LIBDIR}
    "/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# gemmlowp is header-only; Debian ships its CMake package only in the host's
# multiarch folder. Its gemmlowp::gemmlowp target (headers) serves the target
# too; gemmlowp::eight_bit_int_gemm is a host archive and must not be linked.
if(NOT DEFINED gemmlowp_DIR AND EXISTS /usr/lib/x86_64-linux-gnu/cmake/gemmlowp)
  set(gemmlowp_DIR /usr/lib/x86_64-linux-gnu/cmake/gemmlowp)
endif()

# Packages that cannot be installed beside their host versions (OpenFst has
# no Multi-Arch field; the armhf JVM would drag the host JDK to its version)
# are unpacked into a private folder of this build. scripts/setup keeps the
# .deb files in NL_ARMHF_DEB_CACHE.
set(NL_ARMHF_DEB_CACHE "$ENV{NL_ARMHF_DEB_CACHE}")
if(NOT NL_ARMHF_DEB_CACHE)
  set(NL_ARMHF_DEB_CACHE /var/cache/native-layer/armhf)
endif()
set(NL_ARMHF_PRIVATE_ROOT ${CMAKE_BINARY_DIR}/armhf-private)
get_property(nl_in_try_compile GLOBAL PROPERTY IN_TRY_COMPILE)
if(NOT nl_in_try_compile)
  file(GLOB nl_private_debs ${NL_ARMHF_DEB_CACHE}/*_armhf.deb)
  if(NOT nl_private_debs)
    message(FATAL_ERROR
        "no private armhf packages in ${NL_ARMHF_DEB_CACHE}: run scripts/setup")
  endif()
  list(SORT nl_private_debs)
  set(nl_stamp ${NL_ARMHF_PRIVATE_ROOT}/.unpacked)
  set(nl_stamp_text "")
  if(EXISTS ${nl_stamp})
    file(READ ${nl_stamp} nl_stamp_text)
  endif()
  if(NOT nl_stamp_text STREQUAL "${nl_private_debs}")
    file(REMOVE_RECURSE ${NL_ARMHF_PRIVATE_ROOT})
    file(MAKE_DIRECTORY ${NL_ARMHF_PRIVATE_ROOT})
    foreach(deb IN LISTS nl_private_debs)
      execute_process(COMMAND dpkg-deb -x ${deb} ${NL_ARMHF_PRIVATE_ROOT}
                      RESULT_VARIABLE rc)
      if(NOT rc EQUAL 0)
        message(FATAL_ERROR "dpkg-deb could not unpack ${deb}")
      endif()
    endforeach()
    file(WRITE ${nl_stamp} "${nl_private_debs}")
  endif()
endif()
# The private folder is searched before the system folders: by find_*()
# through the prefix path, and by the compiler and linker for code that names
# OpenFst plainly (#include <fst/...>, linking "fst"), so the armhf headers
# win over the host's copies in /usr/include. The run path lets the test
# binaries find the private libraries under the emulator.
list(PREPEND CMAKE_PREFIX_PATH ${NL_ARMHF_PRIVATE_ROOT}/usr)
set(CMAKE_C_STANDARD_INCLUDE_DIRECTORIES ${NL_ARMHF_PRIVATE_ROOT}/usr/include)
set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES ${NL_ARMHF_PRIVATE_ROOT}/usr/include)
set(nl_private_lib ${NL_ARMHF_PRIVATE_ROOT}/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE})
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT "-L${nl_private_lib} -Wl,-rpath,${nl_private_lib}")
endforeach()

# ctest runs the ARM test binaries (and gtest's test discovery) through
# qemu-arm. The wrapper picks the emulated processor from NL_ARM_CPU and
# loads tools/qemu's host library, built to NL_QEMU_HOST_PRELOAD, into qemu.
set(NL_QEMU_HOST_PRELOAD ${CMAKE_BINARY_DIR}/tools/qemu/host/libqemu_quiet_signal_report.so)
set(CMAKE_CROSSCOMPILING_EMULATOR
    ${CMAKE_CURRENT_LIST_DIR}/qemu-arm-run --host-preload ${NL_QEMU_HOST_PRELOAD})
