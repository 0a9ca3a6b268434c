# velmarod_library(<name> [DEPS targets...] [PRIVATE_DEPS targets...] [EXCLUDE files...])
# Builds one library from every .cpp below the calling folder, so that a new
# source file needs no edit here. A folder without sources yet becomes an
# interface library that still carries its include path and dependencies.
# PRIVATE_DEPS are the outside libraries only the folder's own sources use:
# their headers stay out of the users' compile lines (a static library still
# hands them on to the final link).
function(velmarod_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS;EXCLUDE;INCLUDES" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  foreach(ex IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${ex})
  endforeach()
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${ARG_INCLUDES})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS} Threads::Threads PRIVATE ${ARG_PRIVATE_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR} ${ARG_INCLUDES})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS} Threads::Threads)
  endif()
endfunction()

# velmarod_tests(<folder> DEPS targets... [TIMEOUTS <stem> <seconds> ...])
# One test executable per test source file in tests/<folder>, so that each
# suite builds and links on its own.
# Every test may run VELMAROD_TEST_TIMEOUT seconds, a few times what the
# slowest of them takes on a busy machine, so that a hang fails in about a
# minute instead of holding CI. TIMEOUTS gives the executables of the named
# source stems (e.g. AppTest) a longer limit where their tests truly need it;
# a sanitizer build multiplies every limit (VelmarodSanitizers.cmake).
set(VELMAROD_TEST_TIMEOUT 60)
function(velmarod_tests folder)
  cmake_parse_arguments(ARG "" "" "DEPS;TIMEOUTS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*Test.cpp)
  foreach(src IN LISTS sources)
    get_filename_component(stem ${src} NAME_WE)
    set(exe test_${folder}_${stem})
    set(timeout ${VELMAROD_TEST_TIMEOUT})
    list(FIND ARG_TIMEOUTS ${stem} at)
    if(at GREATER -1)
      math(EXPR at "${at} + 1")
      list(GET ARG_TIMEOUTS ${at} timeout)
    endif()
    math(EXPR timeout "${timeout} * ${VELMAROD_TEST_TIMEOUT_SCALE}")
    add_executable(${exe} ${src})
    target_include_directories(${exe} PRIVATE ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${exe} PRIVATE ${ARG_DEPS} velmarod_testsupport GTest::gtest GTest::gmock GTest::gtest_main)
    if(NOT VELMAROD_TEST_DEBUG_INFO)
      target_link_options(${exe} PRIVATE -Wl,--strip-debug)
    endif()
    # Parameter values are left out of test names: many are structs holding
    # pointers, which would make the names differ from one build to the next.
    # Labelled by folder, so that a folder's tests run on their own (ctest -L).
    gtest_discover_tests(${exe} DISCOVERY_TIMEOUT 120 NO_PRETTY_VALUES PROPERTIES TIMEOUT ${timeout} LABELS ${folder})
  endforeach()
endfunction()
