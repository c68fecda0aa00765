# What lands in bin/: only the files that ship (the launchers, the engine
# module, zr-pack, the window module and lua54.dll). Test programs, test
# libraries and stand-ins go to test-bin/, keeping their sub-folder, so a
# copy of bin/ is a release and a stand-in never sits where the real module
# is looked for. A target is a test one when it is defined under tests/ or
# links GoogleTest or the test support library.
set(ZR_TEST_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/test-bin)

function(zr_is_test_target target result)
  get_target_property(dir ${target} SOURCE_DIR)
  file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${dir})
  get_target_property(libs ${target} LINK_LIBRARIES)
  set(test OFF)
  if(relative MATCHES "^tests(/|$)" OR "GTest::gtest_main" IN_LIST libs OR "GTest::gtest" IN_LIST libs
     OR "zr_test_support" IN_LIST libs)
    set(test ON)
  endif()
  set(${result} ${test} PARENT_SCOPE)
endfunction()

function(zr_move_tests_out_of_bin dir)
  if(dir STREQUAL PROJECT_SOURCE_DIR)
    file(REMOVE_RECURSE "${CMAKE_BINARY_DIR}/bin/native" "${CMAKE_BINARY_DIR}/bin/recording")
  endif()
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY)$")
      continue()
    endif()
    zr_is_test_target(${target} test)
    if(NOT test)
      continue()
    endif()
    foreach(kind RUNTIME LIBRARY)
      get_target_property(output ${target} ${kind}_OUTPUT_DIRECTORY)
      if(output STREQUAL "${CMAKE_BINARY_DIR}/bin" OR output MATCHES "^${CMAKE_BINARY_DIR}/bin/")
        string(REPLACE "${CMAKE_BINARY_DIR}/bin" "${ZR_TEST_OUTPUT_DIRECTORY}" output "${output}")
        set_target_properties(${target} PROPERTIES ${kind}_OUTPUT_DIRECTORY ${output})
      endif()
    endforeach()
    # A build folder made before test programs moved keeps no stale copy in bin/.
    if(type STREQUAL "EXECUTABLE")
      file(REMOVE "${CMAKE_BINARY_DIR}/bin/${target}${CMAKE_EXECUTABLE_SUFFIX}")
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    zr_move_tests_out_of_bin(${subdir})
  endforeach()
endfunction()
