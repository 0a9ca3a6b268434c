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

# velmarod_tests(<folder> DEPS targets...)
# One test executable per test source file in tests/<folder>, so that each
# suite builds and links on its own. Each test gets 600 seconds, or
# VELMAROD_TEST_TIMEOUT_<stem> seconds when that is set, so that a hang in a
# quick suite fails in seconds.
function(velmarod_tests folder)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*Test.cpp)
  foreach(src IN LISTS sources)
    get_filename_component(stem ${src} NAME_WE)
    set(exe test_${folder}_${stem})
    add_executable(${exe} ${src})
    target_include_directories(${exe} PRIVATE ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${exe} PRIVATE ${ARG_DEPS} velmarod_testsupport GTest::gtest GTest::gmock GTest::gtest_main)
    # Parameter values are left out of test names: many are structs holding
    # pointers, which would make the names differ from one build to the next.
    set(timeout 600)
    if(DEFINED VELMAROD_TEST_TIMEOUT_${stem})
      set(timeout ${VELMAROD_TEST_TIMEOUT_${stem}})
    endif()
    gtest_discover_tests(${exe} DISCOVERY_TIMEOUT 120 NO_PRETTY_VALUES PROPERTIES TIMEOUT ${timeout})
  endforeach()
endfunction()
