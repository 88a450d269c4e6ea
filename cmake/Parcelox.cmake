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

if(PX_TSAN)
  if(PX_SANITIZE OR PX_FUZZ)
    message(FATAL_ERROR "PX_TSAN cannot be combined with PX_SANITIZE or PX_FUZZ")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# The sanitized test build links the tree's own libraries shared: two hundred
# test programs would otherwise each carry their own sanitized copy of the
# libraries they use, several gigabytes on disk. Every other build links them
# statically, as they ship.
if((PX_SANITIZE OR PX_TSAN) AND NOT PX_FUZZ)
  set(PX_LIBRARY_KIND SHARED)
  # Programs installed from that build (the installer's tests) keep loading
  # those libraries from the build.
  set(CMAKE_INSTALL_RPATH ${CMAKE_BINARY_DIR}/bin)
else()
  set(PX_LIBRARY_KIND STATIC)
endif()

find_package(Threads REQUIRED)

# px_keeps_modules_loaded(<program or test program>): the sanitized build of
# a program that keeps the scan client, the engine binding or the anti-virus
# engine loaded gets the leak checker defaults of
# platform/sanitizer/lsan_defaults.cpp (the reason is there).
function(px_keeps_modules_loaded target)
  if(PX_SANITIZE AND NOT PX_FUZZ)
    target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/platform/sanitizer/lsan_defaults.cpp)
  endif()
endfunction()

# The loadable modules are linked with every symbol resolved. Under clang's
# sanitizers the runtime lives in the program that loads a module, not in the
# module, so that build leaves the check out.
if(PX_FUZZ)
  set(PX_MODULE_NO_UNDEFINED "")
else()
  set(PX_MODULE_NO_UNDEFINED -Wl,--no-undefined)
endif()

# Every test carries one ctest label, its kind: "e2e" (programs named
# *_e2e_test, which run the built programs end to end), "gui" (programs that
# link Qt, run on the offscreen platform), "unit" (the rest), "fuzz" (a fuzz
# target replaying its seeds). px_test_label(<target> <label> [TESTS <filter>]),
# called before the folder's px_tests, gives the tests of that program, or
# those the GoogleTest filter picks, another label instead: "stress" (one long
# loop or table of program starts) or "screenshots" (pictures of windows).
function(px_test_label target label)
  cmake_parse_arguments(L "" "TESTS" "" ${ARGN})
  set(PX_TEST_LABEL_${target} ${label} PARENT_SCOPE)
  set(PX_TEST_LABEL_TESTS_${target} "${L_TESTS}" PARENT_SCOPE)
endfunction()

# Sets `out` to TRUE when any of the targets after it links Qt, directly or
# through the libraries it links.
function(px_links_qt out)
  set(queue ${ARGN})
  set(seen "")
  while(queue)
    list(POP_FRONT queue lib)
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" lib "${lib}")
    if(lib IN_LIST seen OR NOT TARGET ${lib})
      continue()
    endif()
    list(APPEND seen ${lib})
    if(lib MATCHES "^Qt6::")
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
    get_target_property(deps ${lib} INTERFACE_LINK_LIBRARIES)
    if(deps)
      list(APPEND queue ${deps})
    endif()
    get_target_property(type ${lib} TYPE)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(deps ${lib} LINK_LIBRARIES)
      if(deps)
        list(APPEND queue ${deps})
      endif()
    endif()
  endwhile()
  set(${out} FALSE PARENT_SCOPE)
endfunction()

# The ctest time limit of an end-to-end or stress test, in seconds: far
# above the longest such run of a sanitized build on a loaded machine (two
# or three minutes), so that only a hang reaches it.
set(PX_LONG_TEST_TIMEOUT 1800)

# px_tests(<dir-target-prefix> [FILES <sources...>] LIBS <libs...>)
# One GoogleTest executable per *_test.cpp file in the calling directory (or
# per file of FILES), with the test support's GoogleTest part.
# PX_TEST_ENV_<target>, set before the call: "NAME=value" entries that
# executable runs with (through env(1), for its listing and its tests).
# PX_TEST_SKIP_<target>, set true before the call: no such executable (its
# test needs what this build leaves out).
function(px_tests prefix)
  cmake_parse_arguments(T "" "" "LIBS;FILES" ${ARGN})
  if(T_FILES)
    list(TRANSFORM T_FILES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/ OUTPUT_VARIABLE tests)
  else()
    file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  endif()
  px_links_qt(gui ${T_LIBS})
  foreach(src ${tests})
    get_filename_component(name ${src} NAME_WE)
    set(target ${prefix}_${name})
    if(PX_TEST_SKIP_${target})
      continue()
    endif()
    add_executable(${target} ${src})
    target_link_libraries(${target} PRIVATE ${T_LIBS} px_testsupport_gtest GTest::gtest GTest::gtest_main
                                            Threads::Threads)
    target_compile_definitions(${target} PRIVATE PX_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
                                                 PX_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
    if(DEFINED PX_TEST_ENV_${target})
      set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR "env;${PX_TEST_ENV_${target}}")
    endif()
    set(kind unit)
    set(limit "")
    if(name MATCHES "(^|_)e2e_test$")
      set(kind e2e)
      set(limit TIMEOUT ${PX_LONG_TEST_TIMEOUT})
    elseif(gui)
      set(kind gui)
    endif()
    # The built programs' folder reaches the tests as PX_BIN_DIR above.
    set(discover ${target} DISCOVERY_TIMEOUT 60)
    set(props ENVIRONMENT "QT_QPA_PLATFORM=offscreen" ${limit})
    set(other "${PX_TEST_LABEL_${target}}")
    set(picked "${PX_TEST_LABEL_TESTS_${target}}")
    set(other_props ENVIRONMENT "QT_QPA_PLATFORM=offscreen" ${limit})
    if(other STREQUAL "stress")
      set(other_props ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT ${PX_LONG_TEST_TIMEOUT})
    endif()
    if(other AND picked)
      gtest_discover_tests(${discover} TEST_FILTER "${picked}" TEST_LIST ${target}_LABELLED
                           PROPERTIES ${other_props} LABELS ${other})
      gtest_discover_tests(${discover} TEST_FILTER "-${picked}" PROPERTIES ${props} LABELS ${kind})
    elseif(other)
      gtest_discover_tests(${discover} PROPERTIES ${other_props} LABELS ${other})
    else()
      gtest_discover_tests(${discover} PROPERTIES ${props} LABELS ${kind})
    endif()
  endforeach()
endfunction()

# Library sources: every *.cpp of the directory that is not a test, a fuzz
# target, a benchmark, a program's main file or test support for GoogleTest.
function(px_library_sources out)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "(_test|_fuzz|_bench|_main|_gtest)\\.cpp$")
  set(${out} ${srcs} PARENT_SCOPE)
endfunction()

# px_fuzzers(<prefix> LIBS ...): a program per *_fuzz.cpp. With PX_FUZZ it is
# a libFuzzer target (scripts/fuzz.sh runs them all; the target "fuzzers"
# builds them). Otherwise the same entry point is linked with a main() that
# replays its seeds once (platform/fuzz_replay_main.cpp), as a ctest case
# labelled "fuzz": the files of fuzzseeds/<name>/ beside the source, and of
# the folders in PX_FUZZ_SEEDS_<target> (set before the call; the ctest
# fixtures that make them in PX_FUZZ_FIXTURES_<target>); with neither, a few
# built-in inputs. PX_FUZZ_SKIP_<target>, set true before the call: no such
# program (it needs what this machine lacks).
function(px_fuzzers prefix)
  cmake_parse_arguments(F "" "" "LIBS" ${ARGN})
  if(PX_FUZZ AND NOT TARGET fuzzers)
    add_custom_target(fuzzers)
  endif()
  file(GLOB fuzz CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_fuzz.cpp)
  foreach(src ${fuzz})
    get_filename_component(name ${src} NAME_WE)
    set(target ${prefix}_${name})
    if(PX_FUZZ_SKIP_${target})
      continue()
    endif()
    if(PX_FUZZ)
      add_executable(${target} ${src})
      target_compile_options(${target} PRIVATE -fsanitize=fuzzer,address,undefined)
      target_link_options(${target} PRIVATE -fsanitize=fuzzer,address,undefined)
      add_dependencies(fuzzers ${target})
    else()
      add_executable(${target} ${src} ${CMAKE_SOURCE_DIR}/platform/fuzz_replay_main.cpp)
      set(seeds ${PX_FUZZ_SEEDS_${target}})
      if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/fuzzseeds/${name})
        list(PREPEND seeds ${CMAKE_CURRENT_SOURCE_DIR}/fuzzseeds/${name})
      endif()
      add_test(NAME ${target} COMMAND ${target} ${seeds})
      set_tests_properties(${target} PROPERTIES LABELS fuzz)
      if(DEFINED PX_FUZZ_FIXTURES_${target})
        set_tests_properties(${target} PROPERTIES FIXTURES_REQUIRED "${PX_FUZZ_FIXTURES_${target}}")
      endif()
    endif()
    target_link_libraries(${target} PRIVATE ${F_LIBS})
    target_compile_definitions(${target} PRIVATE PX_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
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

# px_component(<name> [PREFIX <prefix>] [QT <components...>] [SOURCES <files...>]
#              [LINK <libraries...>] [LINK_PRIVATE <libraries...>] [PROGRAM <program>]
#              [TEST_LIBS <libraries...>])
# The usual folder: its library px_<name> of SOURCES (default: every library
# source of the folder, px_library_sources), including from the tree's root
# and linking LINK (public) and LINK_PRIVATE; the program PROGRAM built from
# <program>_main.cpp on that library; and the folder's tests, fuzz targets
# and benchmarks on the library (the tests also on TEST_LIBS), their targets named
# <prefix>_<file> (PREFIX, default <name>). QT names the Qt components the
# library uses: they are looked up (with Test, for the tests) and linked,
# and moc runs over the folder's files.
function(px_component name)
  cmake_parse_arguments(C "" "PREFIX;PROGRAM" "QT;SOURCES;LINK;LINK_PRIVATE;TEST_LIBS" ${ARGN})
  if(NOT C_PREFIX)
    set(C_PREFIX ${name})
  endif()
  set(qt "")
  if(C_QT)
    find_package(Qt6 REQUIRED COMPONENTS ${C_QT} Test)
    set(CMAKE_AUTOMOC ON)
    foreach(part ${C_QT})
      list(APPEND qt Qt6::${part})
    endforeach()
    list(APPEND C_TEST_LIBS Qt6::Test)
  endif()
  if(NOT C_SOURCES)
    px_library_sources(C_SOURCES)
  endif()
  add_library(px_${name} ${PX_LIBRARY_KIND} ${C_SOURCES})
  target_include_directories(px_${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(px_${name} PUBLIC ${C_LINK} ${qt} PRIVATE ${C_LINK_PRIVATE})
  if(C_PROGRAM)
    add_executable(${C_PROGRAM} ${C_PROGRAM}_main.cpp)
    target_link_libraries(${C_PROGRAM} PRIVATE px_${name})
  endif()
  px_tests(${C_PREFIX} LIBS px_${name} ${C_TEST_LIBS})
  px_fuzzers(${C_PREFIX} LIBS px_${name})
  px_benchmarks(${C_PREFIX} LIBS px_${name})
endfunction()

# px_strict_warnings(FOLDERS <folder>... TARGETS <target>...): the programs
# and libraries (not the tests, their GoogleTest support, fuzz targets or
# benchmarks) of these folders and the folders under them, and the targets
# named, build with -Wshadow -Wconversion -Wsign-conversion on top of the
# common warnings: the non-GUI code, where a narrowed size or a shadowed name
# is a fault waiting. Called once, after every folder is added.
function(px_strict_warnings)
  cmake_parse_arguments(S "" "" "FOLDERS;TARGETS" ${ARGN})
  set(strict -Wshadow -Wconversion -Wsign-conversion)
  foreach(target ${S_TARGETS})
    target_compile_options(${target} PRIVATE ${strict})
  endforeach()
  set(queue)
  foreach(dir ${S_FOLDERS})
    list(APPEND queue ${CMAKE_SOURCE_DIR}/${dir})
  endforeach()
  while(queue)
    list(POP_FRONT queue dir)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND queue ${subdirs})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target ${targets})
      get_target_property(type ${target} TYPE)
      if(type STREQUAL "UTILITY" OR type STREQUAL "INTERFACE_LIBRARY" OR target MATCHES "_(test|fuzz|bench|gtest)$")
        continue()
      endif()
      target_compile_options(${target} PRIVATE ${strict})
    endforeach()
  endwhile()
endfunction()
