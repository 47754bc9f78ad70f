# Checked builds, used by `make sanitize` and the bridge's fuzz run (separate build directories):
# VELMORA_SANITIZE builds every target with AddressSanitizer and UndefinedBehaviorSanitizer (any
# finding ends the program); VELMORA_FUZZ adds the host's libFuzzer targets, which need clang.
option(VELMORA_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(VELMORA_FUZZ "Build the host's fuzz targets (clang's libFuzzer)" OFF)

if(VELMORA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

if(VELMORA_FUZZ AND NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "VELMORA_FUZZ needs clang's libFuzzer: configure with -DCMAKE_CXX_COMPILER=clang++")
endif()
