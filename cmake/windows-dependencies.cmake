# The third-party pieces of the Windows build, from the folder that
# scripts/build-windows fills: Lua as lua54.dll with its import library, the
# header-only libraries, the LZMA SDK sources, libdeflate, and libzip for the tests.
set(zr_deps "${ZR_WINDOWS_DEPS}")
if(NOT EXISTS "${zr_deps}/bin/lua54.dll")
  message(FATAL_ERROR "Windows dependencies missing in ${zr_deps}: run scripts/build-windows")
endif()

add_library(PkgConfig::LUA SHARED IMPORTED)
set_target_properties(PkgConfig::LUA PROPERTIES
  IMPORTED_LOCATION "${zr_deps}/bin/lua54.dll"
  IMPORTED_IMPLIB "${zr_deps}/lib/liblua54.dll.a"
  INTERFACE_INCLUDE_DIRECTORIES "${zr_deps}/include"
  INTERFACE_COMPILE_DEFINITIONS LUA_BUILD_AS_DLL)
# Programs find lua54.dll in their own folder, the test programs in theirs too.
file(COPY "${zr_deps}/bin/lua54.dll" DESTINATION "${CMAKE_RUNTIME_OUTPUT_DIRECTORY}")
if(ZR_BUILD_TESTS)
  file(COPY "${zr_deps}/bin/lua54.dll" DESTINATION "${CMAKE_BINARY_DIR}/test-bin")
endif()

add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${zr_deps}/include")
add_library(utf8cpp INTERFACE IMPORTED)
set_target_properties(utf8cpp PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${zr_deps}/include/utf8cpp")

set(ZR_LZMA_DIR "${zr_deps}/src/lzma")

if(NOT EXISTS "${zr_deps}/lib/libdeflate.a")
  message(FATAL_ERROR "libdeflate missing in ${zr_deps}: run scripts/build-windows")
endif()
add_library(zr::libdeflate STATIC IMPORTED)
set_target_properties(zr::libdeflate PROPERTIES
  IMPORTED_LOCATION "${zr_deps}/lib/libdeflate.a" INTERFACE_INCLUDE_DIRECTORIES "${zr_deps}/include")

find_package(libzip CONFIG REQUIRED)
add_library(PkgConfig::LIBZIP INTERFACE IMPORTED)
set_target_properties(PkgConfig::LIBZIP PROPERTIES INTERFACE_LINK_LIBRARIES libzip::zip
  INTERFACE_INCLUDE_DIRECTORIES "${zr_deps}/include")
