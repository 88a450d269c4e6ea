# Common compile settings and helpers for every target of the tree.

add_compile_options(-Wall -Wextra)
if(PX_WERROR)
  # GCC 12 reports false -Wrestrict overlaps inside std::string at -O2
  # (a known compiler fault); keep them visible without failing the build.
  add_compile_options(-Werror -Wno-error=restrict)
endif()
if(PX_FUZZ)
  # Instrument the libraries too, so the fuzzers see coverage of the code
  # under test and not only of their own entry points.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
if(PX_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# The sanitized test build links the tree's own libraries shared: two hundred
# test programs would otherwise each carry their own sanitized copy of the
# libraries they use, several gigabytes on disk. Every other build links them
# statically, as they ship.
if(PX_SANITIZE AND NOT PX_FUZZ)
  set(PX_LIBRARY_KIND SHARED)
else()
  set(PX_LIBRARY_KIND STATIC)
endif()

find_package(Threads REQUIRED)

# px_tests(<dir-target-prefix> LIBS <libs...>)
# One GoogleTest executable per *_test.cpp file in the calling directory.
# PX_TEST_ENV_<target>, set before the call: "NAME=value" entries that
# executable runs with (through env(1), for its listing and its tests).
function(px_tests prefix)
  cmake_parse_arguments(T "" "" "LIBS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(src ${tests})
    get_filename_component(name ${src} NAME_WE)
    set(target ${prefix}_${name})
    add_executable(${target} ${src})
    target_link_libraries(${target} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
    target_compile_definitions(${target} PRIVATE PX_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
                                                 PX_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
    if(DEFINED PX_TEST_ENV_${target})
      set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR "env;${PX_TEST_ENV_${target}}")
    endif()
    # The built programs' folder reaches the tests as PX_BIN_DIR above.
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  endforeach()
endfunction()

# Library sources: every *.cpp of the directory that is not a test, a fuzz
# target, a benchmark or a program's main file.
function(px_library_sources out)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "(_test|_fuzz|_bench|_main)\\.cpp$")
  set(${out} ${srcs} PARENT_SCOPE)
endfunction()

# px_fuzzers(LIBS ...): one libFuzzer target per *_fuzz.cpp when PX_FUZZ is on.
function(px_fuzzers prefix)
  cmake_parse_arguments(F "" "" "LIBS" ${ARGN})
  if(NOT PX_FUZZ)
    return()
  endif()
  file(GLOB fuzz CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_fuzz.cpp)
  foreach(src ${fuzz})
    get_filename_component(name ${src} NAME_WE)
    add_executable(${prefix}_${name} ${src})
    target_compile_options(${prefix}_${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${prefix}_${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(${prefix}_${name} PRIVATE ${F_LIBS})
    target_compile_definitions(${prefix}_${name} PRIVATE PX_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
                                                         PX_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  endforeach()
endfunction()

# px_benchmarks(LIBS ...): one Google Benchmark program per *_bench.cpp when PX_BENCH is on.
function(px_benchmarks prefix)
  cmake_parse_arguments(B "" "" "LIBS" ${ARGN})
  if(NOT PX_BENCH)
    return()
  endif()
  find_package(benchmark REQUIRED)
  file(GLOB benches CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_bench.cpp)
  foreach(src ${benches})
    get_filename_component(name ${src} NAME_WE)
    add_executable(${prefix}_${name} ${src})
    target_link_libraries(${prefix}_${name} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
    # Benchmarks share the tests' support code, which finds the tree and
    # the built programs through these.
    target_compile_definitions(${prefix}_${name} PRIVATE PX_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
                                                         PX_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  endforeach()
endfunction()
