# The layers of the player, each its own library, in one include direction:
#
#   module -> engine -> mixer -> player -> frontend, converter (module only)
#
# Sources include headers by their folder ("engine/song_state.h"). A layer
# sees its own folder and the folders of the layers it builds on, and no
# other: each folder is published through a view of its own under
# build/layers/ that holds only a link to it, and a layer's include path
# holds its own view and, through the libraries it links, the views below.
# An include against the flow fails to build.

# vuq_add_layer(TARGET FOLDER [STATIC|EXECUTABLE ...] SOURCES ... [DEPENDS target...])
# FOLDER is the source folder (relative to the project) that the layer owns.
function(vuq_layer_view target folder)
  get_filename_component(top ${folder} NAME)
  get_filename_component(parent ${folder} DIRECTORY)
  set(view ${PROJECT_BINARY_DIR}/layers/${target})
  if(parent STREQUAL "")
    set(link ${view}/${top})
  else()
    # songs/builtin is published as songs/builtin: only that part of songs/.
    set(link ${view}/${folder})
    get_filename_component(link_parent ${link} DIRECTORY)
    file(MAKE_DIRECTORY ${link_parent})
  endif()
  file(MAKE_DIRECTORY ${view})
  if(NOT EXISTS ${link})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${link} SYMBOLIC COPY_ON_ERROR)
  endif()
  target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${view}>)
endfunction()

# vuq_platform_sources(VAR FOLDER): the folder's sources for the platform
# being built. X_win32.cpp is built for Windows only, and there takes the
# place of X.cpp; device_sdl.cpp (SDL2, opened with dlopen) is built
# everywhere else.
function(vuq_platform_sources var folder)
  file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/*.cpp)
  set(kept)
  foreach(source ${sources})
    get_filename_component(name ${source} NAME_WE)
    get_filename_component(dir ${source} DIRECTORY)
    if(WIN32)
      if(name STREQUAL "device_sdl" OR EXISTS ${dir}/${name}_win32.cpp)
        continue()
      endif()
    elseif(name MATCHES "_win32$")
      continue()
    endif()
    list(APPEND kept ${source})
  endforeach()
  set(${var} ${kept} PARENT_SCOPE)
endfunction()

function(vuq_add_layer target folder)
  cmake_parse_arguments(LAYER "" "" "DEPENDS" ${ARGN})
  vuq_platform_sources(sources ${folder})
  add_library(${target} STATIC ${sources})
  vuq_layer_view(${target} ${folder})
  target_compile_options(${target} PRIVATE ${VUQ_WARNINGS})
  if(LAYER_DEPENDS)
    target_link_libraries(${target} PUBLIC ${LAYER_DEPENDS})
  endif()
endfunction()
