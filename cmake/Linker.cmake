# LLVM's linker (Debian's lld, from scripts/setup) where the compiler can use it: it links the
# large test programs several times faster than the default one, which a two-core CI run feels.
# The cross build keeps mingw-w64's own linker; without lld the default one links as before.
if(NOT CMAKE_CROSSCOMPILING)
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=lld QUORIN_LINKER_LLD)
  if(QUORIN_LINKER_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()
