# Warning flags shared by every target through one interface target.
add_library(sealwright_warnings INTERFACE)
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  target_compile_options(sealwright_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow
    -Wcast-qual -Wold-style-cast -Wnon-virtual-dtor)
  if(SEALWRIGHT_WERROR)
    target_compile_options(sealwright_warnings INTERFACE -Werror)
  endif()
elseif(MSVC)
  target_compile_options(sealwright_warnings INTERFACE /W4 $<$<BOOL:${SEALWRIGHT_WERROR}>:/WX>)
endif()
