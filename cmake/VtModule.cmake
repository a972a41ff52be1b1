include(GoogleTest)

# vt_library(<name> [SHARED|STATIC|INTERFACE] SOURCES ... DEPS ... PRIVATE_DEPS ...)
function(vt_library name)
  cmake_parse_arguments(ARG "SHARED;STATIC;INTERFACE" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  if(ARG_INTERFACE)
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    return()
  endif()
  if(ARG_STATIC)
    add_library(${name} STATIC ${ARG_SOURCES})
  else()
    add_library(${name} SHARED ${ARG_SOURCES})
  endif()
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# The tests' temporary files go to a memory file system where the machine has one: the bot's
# tests write SQLite databases, and every commit of a database on disk waits for the disk (most
# of those tests' time). An empty VT_TEST_TMPDIR leaves the system's temporary folder.
if(NOT DEFINED VT_TEST_TMPDIR AND IS_DIRECTORY /dev/shm)
  set(VT_TEST_TMPDIR /dev/shm)
endif()
set(VT_TEST_TMPDIR "${VT_TEST_TMPDIR}" CACHE PATH "Folder of the tests' temporary files (empty: the system's)")

# vt_tests(<name> SOURCES ... DEPS ...): one GoogleTest program, each test case a CTest test.
function(vt_tests name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE VT_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/data"
                                             VT_BINARY_DIR="${PROJECT_BINARY_DIR}")
  set(properties ENVIRONMENT "TZ=UTC" TIMEOUT 300)
  if(VT_TEST_TMPDIR)
    list(APPEND properties ENVIRONMENT_MODIFICATION "TMPDIR=set:${VT_TEST_TMPDIR}")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${properties})
endfunction()
