# vuq_add_song(TARGET SONG [NAME symbol])
#
# Links a song into TARGET: at build time `vuqplay convert SONG OUT.c
# --symbol NAME` turns SONG (an XM song or a module image; relative to the
# current source folder) into C source, which is compiled into TARGET. The
# program includes "NAME.h" and hands the writable, 16-byte aligned array
# NAME (NAME_size bytes) to PlayerInit or PlayerLoad. NAME defaults to the
# song's file name made a C identifier. The song is converted again whenever
# it changes.
#
# Call it in the folder that creates TARGET. The converter is vuqplay
# (vuq::vuqplay in the installed package); VUQ_SONG_CONVERTER names another
# target or path that takes the same command line.
function(vuq_add_song target song)
  cmake_parse_arguments(PARSE_ARGV 2 VUQ_SONG "" "NAME" "")
  if(VUQ_SONG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "vuq_add_song: unknown arguments ${VUQ_SONG_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT TARGET ${target})
    message(FATAL_ERROR "vuq_add_song: ${target} is not a target")
  endif()
  set(name ${VUQ_SONG_NAME})
  if(NOT name)
    get_filename_component(name ${song} NAME_WE)
    string(MAKE_C_IDENTIFIER "${name}" name)
    if(NOT name MATCHES "^[A-Za-z]")
      set(name song_${name})
    endif()
  endif()
  if(NOT name MATCHES "^[A-Za-z][A-Za-z0-9_]*$")
    message(FATAL_ERROR "vuq_add_song: NAME ${name} is not a C identifier that starts with a letter")
  endif()

  set(converter ${VUQ_SONG_CONVERTER})
  if(NOT converter)
    set(converter vuq::vuqplay)
  endif()

  get_filename_component(input ${song} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  get_source_file_property(generated ${input} GENERATED)
  if(NOT EXISTS ${input} AND NOT generated)
    message(FATAL_ERROR "vuq_add_song: ${song}: no such file (looked for ${input})")
  endif()
  set(folder ${CMAKE_CURRENT_BINARY_DIR}/vuq_songs/${target})
  set(source ${folder}/${name}.c)
  set(outputs ${source} ${folder}/${name}.h ${folder}/${name}.bin)
  file(MAKE_DIRECTORY ${folder})
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND ${converter} convert ${input} ${source} --symbol ${name}
    DEPENDS ${input} ${converter}
    COMMENT "Converting the song ${song} into ${name}.c"
    VERBATIM)
  # The assembler reads the image file while it compiles the source.
  set_source_files_properties(${source} TARGET_DIRECTORY ${target}
    PROPERTIES OBJECT_DEPENDS ${folder}/${name}.bin)
  # A cross build's own converter (a target of the build, not an installed
  # package's) runs under the build's emulator and names the image file by
  # the emulated system's paths, which the assembler cannot open: there the
  # source compiles its portable array instead.
  if(CMAKE_CROSSCOMPILING AND NOT converter MATCHES "::")
    set_property(SOURCE ${source} TARGET_DIRECTORY ${target} APPEND PROPERTY COMPILE_DEFINITIONS VUQ_SONG_ARRAY)
  endif()
  # The source is C and C++ alike; a C++-only project compiles it as C++.
  get_property(languages GLOBAL PROPERTY ENABLED_LANGUAGES)
  if(NOT "C" IN_LIST languages)
    set_source_files_properties(${source} TARGET_DIRECTORY ${target} PROPERTIES LANGUAGE CXX)
  endif()
  target_sources(${target} PRIVATE ${outputs})
  target_include_directories(${target} PRIVATE ${folder})
endfunction()
