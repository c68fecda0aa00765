# The version resource (and, for programs, the manifest) of our own Windows
# files, from the one project version.
set(ZR_RESOURCE_TEMPLATES ${CMAKE_CURRENT_LIST_DIR})

# zr_windows_resources(TARGET DESCRIPTION [MANIFEST]): a version resource
# naming the product, DESCRIPTION and the project version; MANIFEST adds the
# manifest that asks for UTF-8 as the code page and for long paths.
function(zr_windows_resources target description)
  if(NOT WIN32)
    return()
  endif()
  cmake_parse_arguments(PARSE_ARGV 2 arg "MANIFEST" "" "")
  get_target_property(type ${target} TYPE)
  get_target_property(name ${target} OUTPUT_NAME)
  if(NOT name)
    set(name ${target})
  endif()
  if(type STREQUAL "EXECUTABLE")
    set(ZR_FILE_TYPE VFT_APP)
    set(ZR_ORIGINAL_FILENAME ${name}.exe)
  else()
    set(ZR_FILE_TYPE VFT_DLL)
    set(ZR_ORIGINAL_FILENAME ${name}.dll)
  endif()
  set(ZR_FILE_DESCRIPTION "${description}")
  set(ZR_INTERNAL_NAME ${name})
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/resources/${target})
  set(ZR_MANIFEST_RESOURCE "")
  if(arg_MANIFEST)
    set(ZR_ASSEMBLY_NAME "zr.${name}")
    configure_file(${ZR_RESOURCE_TEMPLATES}/program.manifest.in ${dir}/${ZR_ORIGINAL_FILENAME}.manifest @ONLY)
    # 1 24: the program's own manifest (RT_MANIFEST), read when it starts.
    set(ZR_MANIFEST_RESOURCE "1 24 \"${dir}/${ZR_ORIGINAL_FILENAME}.manifest\"")
  endif()
  configure_file(${ZR_RESOURCE_TEMPLATES}/version.rc.in ${dir}/${name}.rc @ONLY)
  target_sources(${target} PRIVATE ${dir}/${name}.rc)
endfunction()
