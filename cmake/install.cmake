# Installing vuq for other programs: the static library, its public headers,
# the built-in song and vuqplay under a prefix, with a CMake package
# (find_package(vuq): the targets vuq::vuq and vuq::vuqplay and the function
# vuq_add_song) and a pkg-config file (vuq.pc, which names vuqplay too).
#
# Hosts include the headers as <vuq/vuq.h>, <vuq/image_writer.h> and
# <vuq/validator.h>. The build tree mirrors that layout with forwarding
# headers, so that in-tree programs such as the examples include them the
# same way.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(VUQ_PUBLIC_HEADERS
  ${PROJECT_SOURCE_DIR}/player/vuq.h
  ${PROJECT_SOURCE_DIR}/module/image_writer.h
  ${PROJECT_SOURCE_DIR}/module/validator.h)
set(VUQ_STAGED_INCLUDE ${PROJECT_BINARY_DIR}/include)
foreach(header ${VUQ_PUBLIC_HEADERS})
  get_filename_component(name ${header} NAME)
  file(CONFIGURE OUTPUT ${VUQ_STAGED_INCLUDE}/vuq/${name}
    CONTENT "#include \"${header}\"\n")
endforeach()

target_include_directories(vuq PUBLIC
  $<BUILD_INTERFACE:${VUQ_STAGED_INCLUDE}>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
# The writer and validator headers are C++20; C hosts are not affected.
target_compile_features(vuq PUBLIC cxx_std_20)
# The installed names, for in-tree hosts (vuq_add_song converts with vuqplay).
add_library(vuq::vuq ALIAS vuq)
add_executable(vuq::vuqplay ALIAS vuqplay)

set(VUQ_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/vuq)
set(VUQ_SONG_DIR ${CMAKE_INSTALL_DATADIR}/vuq)

install(TARGETS vuq EXPORT vuqTargets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS vuqplay EXPORT vuqTargets RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${VUQ_PUBLIC_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vuq)
install(FILES ${PROJECT_BINARY_DIR}/builtin.vuq DESTINATION ${VUQ_SONG_DIR})
install(EXPORT vuqTargets NAMESPACE vuq:: DESTINATION ${VUQ_CMAKE_DIR})

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/vuqConfig.cmake.in
  ${PROJECT_BINARY_DIR}/vuqConfig.cmake
  INSTALL_DESTINATION ${VUQ_CMAKE_DIR}
  PATH_VARS VUQ_SONG_DIR)
# Before 1.0 a minor version may change the interface.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/vuqConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/vuqConfig.cmake ${PROJECT_BINARY_DIR}/vuqConfigVersion.cmake
  ${CMAKE_CURRENT_LIST_DIR}/vuq_add_song.cmake
  DESTINATION ${VUQ_CMAKE_DIR})

# The .pc file finds its prefix from where it lies, so that the installed
# tree works under any --prefix or DESTDIR and can be moved.
file(RELATIVE_PATH VUQ_PC_TO_PREFIX
  /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" VUQ_PC_TO_PREFIX "${VUQ_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/vuq.pc.in ${PROJECT_BINARY_DIR}/vuq.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/vuq.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# Installs into a temporary prefix and builds and runs the examples against
# it. A sanitizer build's library needs the sanitizer's runtime in every
# host, so the check runs on plain builds only; and on native ones, since it
# runs the hosts it builds with the shell's tools.
if(BUILD_TESTING AND VUQ_SANITIZE STREQUAL "" AND NOT CMAKE_CROSSCOMPILING)
  add_test(NAME embedding
    COMMAND bash ${PROJECT_SOURCE_DIR}/tests/embedding_test.sh
      ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR} ${CMAKE_COMMAND} ${CMAKE_C_COMPILER} ${CMAKE_CXX_COMPILER}
      $<TARGET_FILE:vuq_example_xm>)
  # Run alone: the sound device's pacing must not compete with other tests.
  set_tests_properties(embedding PROPERTIES TIMEOUT 600 SKIP_RETURN_CODE 77 RUN_SERIAL TRUE)
endif()
