# Build conventions shared by every folder: one static library per source
# folder, tests linked against GoogleTest and discovered by CTest.

add_library(kvd_warnings INTERFACE)
target_compile_options(kvd_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wimplicit-fallthrough
  -Wcast-align -Wformat=2 -Wmissing-declarations)
if(KVD_WERROR)
  target_compile_options(kvd_warnings INTERFACE -Werror)
endif()
# GCC 12 at -O3 reports overlaps, bounds and uninitialised members inside inlined
# libstdc++ string and vector code that cannot happen (false positives such as GCC bug
# 105329). Only the Release (-O3) build is spared them: the -O2 and -O0 builds of make
# test still check every one.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(kvd_warnings INTERFACE
    $<$<CONFIG:Release>:-Wno-restrict -Wno-array-bounds -Wno-stringop-overflow
                                   -Wno-stringop-overread -Wno-maybe-uninitialized>)
endif()

if(KVD_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "KVD_FUZZ needs clang (make fuzz picks it)")
  endif()
  # Every library is built with the coverage the fuzzer steers by; only the targets link it.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # libstdc++ 12 offers std::expected only when the compiler announces C++20 concepts in
  # full; clang 16 implements what <expected> uses but still announces the older value.
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-D__cpp_concepts=202002L> -Wno-builtin-macro-redefined
                      $<$<COMPILE_LANGUAGE:CXX>:-Wno-macro-redefined>)
elseif(KVD_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(KVD_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT KVD_SANITIZE STREQUAL "")
  message(FATAL_ERROR "KVD_SANITIZE must be empty, address or thread")
endif()

# kvd_library(<name> SOURCES ... [DEPS public...] [PRIVATE_DEPS ...])
function(kvd_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS} kvd_warnings)
endfunction()

# kvd_test(<name> SOURCES ... [DEPS ...] [LABELS ...] [THREADED])
# THREADED tests also run in the TSan build (make tsan).
function(kvd_test name)
  cmake_parse_arguments(A "THREADED" "TIMEOUT" "SOURCES;DEPS;LABELS;ENVIRONMENT" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest_main GTest::gmock kvd_warnings)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    KVD_SOURCE_DIR="${PROJECT_SOURCE_DIR}" KVD_BINARY_DIR="${PROJECT_BINARY_DIR}")
  set(labels ${A_LABELS})
  if(A_THREADED)
    list(APPEND labels threaded)
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  set(props TIMEOUT ${A_TIMEOUT})
  if(labels)
    list(APPEND props LABELS "${labels}")
  endif()
  if(A_ENVIRONMENT)
    list(APPEND props ENVIRONMENT "${A_ENVIRONMENT}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()

# kvd_program_test(<name> <kvd_test arguments>...): a kvd_test that starts the real
# windowed program, which is built first; its path is KVD_PROGRAM in the test.
function(kvd_program_test name)
  kvd_test(${name} ${ARGN})
  target_compile_definitions(${name} PRIVATE KVD_PROGRAM="$<TARGET_FILE:MarluneDownloadManager>")
  add_dependencies(${name} MarluneDownloadManager)
endfunction()
