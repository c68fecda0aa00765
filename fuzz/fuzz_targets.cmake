# The fuzz targets, shared by fuzz/CMakeLists.txt (libFuzzer under clang, or
# replayers) and by tests/hostile/CMakeLists.txt (replayers of the saved
# findings, so they run under every ordinary test build).

set(ZR_FUZZ_DIR ${CMAKE_CURRENT_LIST_DIR})

# corpus folder name -> harness source and the library it fuzzes.
set(ZR_FUZZ_TARGETS legacy zip config paths)
set(ZR_FUZZ_SOURCE_legacy legacy_archive_fuzz.cpp)
set(ZR_FUZZ_LIBS_legacy zr_archives)
set(ZR_FUZZ_SOURCE_zip zip_archive_fuzz.cpp)
set(ZR_FUZZ_LIBS_zip zr_archives PkgConfig::LIBZIP ZLIB::ZLIB)
set(ZR_FUZZ_SOURCE_config launcher_config_fuzz.cpp)
set(ZR_FUZZ_LIBS_config zr_launcher_config)
set(ZR_FUZZ_SOURCE_paths path_rules_fuzz.cpp)
set(ZR_FUZZ_LIBS_paths zr_launcher_config)

# Support code every harness uses: the scratch archive file and the lists of
# messages a failure may carry.
function(zr_add_fuzz_support)
  if(NOT TARGET zr_fuzz_support)
    add_library(zr_fuzz_support STATIC ${ZR_FUZZ_DIR}/fuzz_support.cpp ${ZR_FUZZ_DIR}/archive_messages.cpp)
    target_include_directories(zr_fuzz_support PUBLIC ${PROJECT_SOURCE_DIR})
  endif()
endfunction()

# zr_add_fuzz_target(<target name> <corpus name> <LIBFUZZER|REPLAY>)
function(zr_add_fuzz_target target corpus engine)
  zr_add_fuzz_support()
  add_executable(${target} ${ZR_FUZZ_DIR}/${ZR_FUZZ_SOURCE_${corpus}})
  target_link_libraries(${target} PRIVATE zr_fuzz_support ${ZR_FUZZ_LIBS_${corpus}})
  if(engine STREQUAL "LIBFUZZER")
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer)
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
  else()
    target_sources(${target} PRIVATE ${ZR_FUZZ_DIR}/replay_main.cpp)
  endif()
endfunction()
