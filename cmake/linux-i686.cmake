# 32-bit x86 Linux with the host's multilib compilers (gcc-multilib,
# g++-multilib): the native targets and their tests built for i686, run
# under qemu-i386 (tests/emulation). 64-bit file offsets: the POSIX layer
# lists folders and seeks in files, and under qemu the kernel hands out
# 64-bit directory offsets that a 32-bit readdir without them refuses
# (EOVERFLOW).
set(CMAKE_C_FLAGS_INIT "-m32 -D_FILE_OFFSET_BITS=64")
set(CMAKE_CXX_FLAGS_INIT "-m32 -D_FILE_OFFSET_BITS=64")
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT -m32)
endforeach()
# Debian's 32-bit libraries beside the 64-bit ones (lib32z1-dev: zlib).
list(APPEND CMAKE_LIBRARY_PATH /usr/lib32)
