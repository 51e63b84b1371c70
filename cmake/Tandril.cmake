# Shared build rules. Every folder with a CMakeLists.txt is picked up on its own, so adding a
# component never means editing its parent.

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

# The app tree keeps the bundle's relative layout.
set(TANDRIL_APP_DIR "${CMAKE_BINARY_DIR}/Tandril.app" CACHE INTERNAL "")
set(TANDRIL_MACOS_DIR "${TANDRIL_APP_DIR}/Contents/MacOS" CACHE INTERNAL "")
set(TANDRIL_HELPERS_DIR "${TANDRIL_APP_DIR}/Contents/Helpers" CACHE INTERNAL "")
set(TANDRIL_RESOURCES_DIR "${TANDRIL_APP_DIR}/Contents/Resources" CACHE INTERNAL "")
set(TANDRIL_FRAMEWORKS_DIR "${TANDRIL_APP_DIR}/Contents/Frameworks" CACHE INTERNAL "")
file(MAKE_DIRECTORY "${TANDRIL_MACOS_DIR}" "${TANDRIL_HELPERS_DIR}" "${TANDRIL_RESOURCES_DIR}"
     "${TANDRIL_FRAMEWORKS_DIR}")

add_library(tandril_options INTERFACE)
target_include_directories(tandril_options INTERFACE "${PROJECT_SOURCE_DIR}/src")
target_compile_options(tandril_options INTERFACE -Wall -Wextra -Wpedantic)
if(TANDRIL_WERROR)
  target_compile_options(tandril_options INTERFACE -Werror)
endif()
# A few sources silence a GCC-only warning by name (-Wmaybe-uninitialized), which clang does not know.
target_compile_options(tandril_options INTERFACE $<$<CXX_COMPILER_ID:Clang>:-Wno-unknown-warning-option>)
if(TANDRIL_SANITIZE OR TANDRIL_TSAN)
  # Line tables are all a sanitizer's report needs; full debug info would make these builds several
  # times larger and slower to link.
  target_compile_options(tandril_options INTERFACE -g1)
endif()
if(TANDRIL_SANITIZE)
  target_compile_options(tandril_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
                                                   -fno-sanitize-recover=undefined)
  target_link_options(tandril_options INTERFACE -fsanitize=address,undefined)
endif()
if(TANDRIL_TSAN)
  target_compile_options(tandril_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(tandril_options INTERFACE -fsanitize=thread)
endif()
if(TANDRIL_FUZZ)
  # Line tables are what a crash's stack needs.
  target_compile_options(tandril_options INTERFACE -fsanitize=fuzzer-no-link,address,undefined -gline-tables-only)
  target_link_options(tandril_options INTERFACE -fsanitize=address,undefined)
endif()
if(TANDRIL_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # clang links its sanitizer runtime into each program whole, operator new and delete with it, so a
  # test program could not replace those (the secret-bytes check watches every freed block); as a
  # shared library the runtime lets a program's own definitions stand, as GCC's does.
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-runtime-dir OUTPUT_VARIABLE TANDRIL_SANITIZER_RUNTIME_DIR
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  target_link_options(tandril_options INTERFACE -shared-libsan "LINKER:-rpath,${TANDRIL_SANITIZER_RUNTIME_DIR}")
endif()
target_link_libraries(tandril_options INTERFACE Threads::Threads)
# The LLVM linker links the sanitizer builds' large test programs in about a third of the default
# linker's time.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld TANDRIL_HAVE_LLD)
if(TANDRIL_HAVE_LLD)
  target_link_options(tandril_options INTERFACE -fuse-ld=lld)
endif()

function(tandril_add_subdirectories dir)
  cmake_parse_arguments(ARG "" "" "EXCLUDE" ${ARGN})
  file(GLOB children LIST_DIRECTORIES true RELATIVE "${CMAKE_CURRENT_SOURCE_DIR}/${dir}"
       "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*")
  list(SORT children)
  foreach(child IN LISTS children)
    if(child IN_LIST ARG_EXCLUDE)
      continue()
    endif()
    if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/${child}/CMakeLists.txt")
      add_subdirectory("${dir}/${child}")
    endif()
  endforeach()
endfunction()

# tandril_library(<name> [ALONE] [DEPS ...] [PRIVATE_DEPS ...] [SOURCES ...]): a static library from every
# .cpp in the current folder, compiled TANDRIL_SOURCE_BATCH at a time (below) unless ALONE, as a library
# whose headers the Qt meta-object compiler reads must be (it looks for them beside each source).
function(tandril_library name)
  cmake_parse_arguments(ARG "ALONE" "" "DEPS;PRIVATE_DEPS;SOURCES" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  set(TANDRIL_BATCHED FALSE)
  if(NOT ARG_ALONE)
    tandril_batch_sources(${name} sources ${TANDRIL_SOURCE_BATCH})
  endif()
  list(APPEND sources ${ARG_SOURCES})
  if(sources)
    add_library(${name} STATIC ${sources})
    target_link_libraries(${name} PUBLIC tandril_options ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
    # Signals of our own have an emit member, which Qt's keyword macros would rewrite in any source
    # that reads them after a Qt header (within a batch, a later source's do).
    target_compile_definitions(${name} PRIVATE QT_NO_KEYWORDS)
    if(TANDRIL_BATCHED)
      # The batches name their sources as quoted includes; nothing else is looked up in the folder.
      target_compile_options(${name} PRIVATE "-iquote${CMAKE_CURRENT_SOURCE_DIR}" $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
    endif()
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE tandril_options ${ARG_DEPS} ${ARG_PRIVATE_DEPS})
  endif()
endfunction()

# Aggregates, so a build can take just the test programs or just the fuzz targets (and what they need)
# without compiling every program in the tree.
add_custom_target(tandril_tests)
add_custom_target(tandril_fuzz_targets)

# tandril_paths(<target> NAME=value ...): each NAME becomes a macro in <target>'s sources that names the
# C string value (a path of this build; generator expressions allowed). The values live in one generated
# source file rather than on the compile line, so the target's other objects do not depend on where
# the checkout or the build folder lies, and the compiler cache serves them to every clone.
function(tandril_paths target)
  set(dir "${CMAKE_CURRENT_BINARY_DIR}/paths/${target}")
  string(MAKE_C_IDENTIFIER "${target}" prefix)
  set(header "#pragma once\n// Paths of this build, defined in paths.cpp beside this file.\n")
  set(source "#include \"paths.h\"\n")
  foreach(pair IN LISTS ARGN)
    string(FIND "${pair}" "=" at)
    string(SUBSTRING "${pair}" 0 ${at} key)
    math(EXPR from "${at} + 1")
    string(SUBSTRING "${pair}" ${from} -1 value)
    string(APPEND header "extern const char* const tandril_path_${prefix}_${key};\n#define ${key} tandril_path_${prefix}_${key}\n")
    string(APPEND source "extern const char* const tandril_path_${prefix}_${key} = \"${value}\";\n")
  endforeach()
  file(CONFIGURE OUTPUT "${dir}/paths.h" CONTENT "${header}")
  file(GENERATE OUTPUT "${dir}/paths.cpp" CONTENT "${source}")
  target_sources(${target} PRIVATE "${dir}/paths.cpp")
  set_source_files_properties("${dir}/paths.cpp" TARGET_DIRECTORY ${target} PROPERTIES GENERATED TRUE
                              SKIP_AUTOGEN TRUE)
  target_compile_options(${target} PRIVATE "SHELL:-include ${dir}/paths.h")
endfunction()

# tandril_batch_sources(<name> <sources variable> <size>): with a size above 1, a target's sources are
# compiled that many at a time, each batch one generated file that includes them, so the heavy headers
# its sources share are read once a batch. The batches include the sources by name (the folder is
# on the include path), so their text, like the sources', does not depend on where the checkout lies.
function(tandril_batch_sources name sources_var size)
  set(sources ${${sources_var}})
  list(LENGTH sources count)
  if(NOT size GREATER 1 OR count LESS 2)
    return()
  endif()
  list(SORT sources)
  # X11's headers define macros (Bool, Status, None) that Qt's headers refuse to follow, so a source that
  # includes them is compiled on its own.
  set(alone "")
  foreach(source IN LISTS sources)
    file(STRINGS "${source}" x11 REGEX "^#include <(X11|xcb)/" LIMIT_COUNT 1)
    if(x11)
      list(APPEND alone "${source}")
    endif()
  endforeach()
  if(alone)
    list(REMOVE_ITEM sources ${alone})
  endif()
  list(LENGTH sources count)
  if(count LESS 2)
    return()
  endif()
  # As many batches as the batch size asks, the sources dealt evenly among them.
  math(EXPR batches "(${count} + ${size} - 1) / ${size}")
  set(dir "${CMAKE_CURRENT_BINARY_DIR}/batches/${name}")
  set(outputs "")
  math(EXPR last "${batches} - 1")
  foreach(batch RANGE ${last})
    set(content "// Generated: sources compiled together.\n")
    set(index 0)
    foreach(source IN LISTS sources)
      math(EXPR slot "${index} % ${batches}")
      if(slot EQUAL batch)
        get_filename_component(file "${source}" NAME)
        string(APPEND content "#include \"${file}\"\n")
      endif()
      math(EXPR index "${index} + 1")
    endforeach()
    file(CONFIGURE OUTPUT "${dir}/batch${batch}.cpp" CONTENT "${content}")
    list(APPEND outputs "${dir}/batch${batch}.cpp")
  endforeach()
  set(${sources_var} ${outputs} ${alone} PARENT_SCOPE)
  # A fixture in a source's unnamed namespace is right in that source; within a batch it only seems
  # to stand in a header.
  set(TANDRIL_BATCHED TRUE PARENT_SCOPE)
endfunction()

# tandril_test(<name> [PROCESSORS n] [COST seconds] [DEPS ...] [PATHS NAME=value ...]): one GoogleTest
# program from every .cpp in the current folder. A program whose tests run the whole app and its helpers
# names the processors one of its tests keeps busy, so that ctest -j runs fewer tests beside it. A program
# that holds tests of a minute or more names a cost, so that a build with no timings of its own yet starts
# them first rather than last, where the whole run would wait on them alone. TANDRIL_BUILD_DIR,
# TANDRIL_HELPERS_DIR and TANDRIL_SOURCE_DIR name this build's folders; PATHS adds names of its own.
function(tandril_test name)
  cmake_parse_arguments(ARG "" "PROCESSORS;COST" "DEPS;PATHS" ${ARGN})
  if(NOT ARG_PROCESSORS)
    set(ARG_PROCESSORS 1)
  endif()
  if(NOT ARG_COST)
    set(ARG_COST 0)
  endif()
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  if(NOT sources)
    return()  # a folder whose tests are not written yet
  endif()
  # A build may take only some test programs (the thread-checking build takes the threaded ones).
  if(TANDRIL_TEST_FILTER AND NOT name MATCHES "${TANDRIL_TEST_FILTER}")
    return()
  endif()
  set(TANDRIL_BATCHED FALSE)
  tandril_batch_sources(${name} sources ${TANDRIL_TEST_BATCH})
  add_executable(${name} ${sources})
  if(TANDRIL_BATCHED)
    target_compile_options(${name} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  endif()
  add_dependencies(tandril_tests ${name})
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/tests" "${CMAKE_CURRENT_SOURCE_DIR}")
  target_link_libraries(${name} PRIVATE tandril_options ${ARG_DEPS} GTest::gmock GTest::gtest_main tandril_test_hang_report)
  # Signals of our own have an emit member, which Qt's keyword macros would rewrite.
  target_compile_definitions(${name} PRIVATE QT_NO_KEYWORDS)
  tandril_paths(${name} "TANDRIL_BUILD_DIR=${CMAKE_BINARY_DIR}" "TANDRIL_HELPERS_DIR=${TANDRIL_HELPERS_DIR}"
                "TANDRIL_SOURCE_DIR=${PROJECT_SOURCE_DIR}" ${ARG_PATHS})
  # No test reaches a session bus it did not make: one that names none would have the bus library
  # start one for its X display (Qt's accessibility does at a window's first accessible name), and
  # that start can hang. Tests that need a bus make their own and name it.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT 300
                       ENVIRONMENT "TANDRIL_TEST=1"
                       ENVIRONMENT_MODIFICATION "DBUS_SESSION_BUS_ADDRESS=set:unix:path=/nonexistent/tandril-test-bus"
                       PROCESSORS ${ARG_PROCESSORS} COST ${ARG_COST})
endfunction()

# tandril_helper(<target>): places an executable in Contents/Helpers.
function(tandril_helper target)
  set_target_properties(${target} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY "${TANDRIL_HELPERS_DIR}"
    BUILD_RPATH "\$ORIGIN/../Frameworks"
    INSTALL_RPATH "\$ORIGIN/../Frameworks")
endfunction()

# tandril_bench(<name> SOURCES ... DEPS ...): a benchmark program under build/bench.
function(tandril_bench name)
  cmake_parse_arguments(ARG "" "" "DEPS;SOURCES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/tests")
  target_link_libraries(${name} PRIVATE tandril_options ${ARG_DEPS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench")
endfunction()

# tandril_fuzz(<name> SOURCES ... DEPS ...): a libFuzzer target; its corpus lives in fuzz/corpus/<name>.
function(tandril_fuzz name)
  cmake_parse_arguments(ARG "" "" "DEPS;SOURCES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  add_dependencies(tandril_fuzz_targets ${name})
  target_link_libraries(${name} PRIVATE tandril_options ${ARG_DEPS})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/fuzz")
endfunction()

find_package(GTest QUIET)
