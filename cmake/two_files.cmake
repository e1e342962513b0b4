# The player as two files, vuq_player.h and vuq_player.cpp, written into
# two_files/ of the build by scripts/amalgamate.sh from the layers' sources
# and installed under share/vuq/two_files; the check builds a host from them
# with GCC and Clang alone.
set(VUQ_TWO_FILES_DIR ${PROJECT_BINARY_DIR}/two_files)
set(VUQ_TWO_FILES ${VUQ_TWO_FILES_DIR}/vuq_player.h ${VUQ_TWO_FILES_DIR}/vuq_player.cpp)
file(GLOB VUQ_TWO_FILES_SOURCES CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/module/* ${PROJECT_SOURCE_DIR}/engine/*
  ${PROJECT_SOURCE_DIR}/mixer/* ${PROJECT_SOURCE_DIR}/player/*)
add_custom_command(
  OUTPUT ${VUQ_TWO_FILES}
  COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/amalgamate.sh ${PROJECT_SOURCE_DIR} ${VUQ_TWO_FILES_DIR}
  DEPENDS ${PROJECT_SOURCE_DIR}/scripts/amalgamate.sh ${PROJECT_SOURCE_DIR}/CMakeLists.txt ${VUQ_TWO_FILES_SOURCES}
  COMMENT "Writing the player as two files"
  VERBATIM)
add_custom_target(vuq_two_files ALL DEPENDS ${VUQ_TWO_FILES})
install(FILES ${VUQ_TWO_FILES} DESTINATION ${CMAKE_INSTALL_DATADIR}/vuq/two_files)

# The check builds and runs its host natively: not for cross builds.
if(BUILD_TESTING AND VUQ_SANITIZE STREQUAL "" AND NOT CMAKE_CROSSCOMPILING)
  add_test(NAME two_files
    COMMAND bash ${PROJECT_SOURCE_DIR}/tests/two_files_test.sh
      ${PROJECT_SOURCE_DIR} ${VUQ_TWO_FILES_DIR} ${PROJECT_BINARY_DIR}/vuqplay ${PROJECT_BINARY_DIR}/builtin.vuq)
  set_tests_properties(two_files PROPERTIES TIMEOUT 900 SKIP_RETURN_CODE 77)
endif()
