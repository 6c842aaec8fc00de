# The zip a Windows user downloads: `cpack` in the Windows build (or
# `cmake --build build/mingw --target package`) makes
# zelm-exerciser-<version>-win32.zip, unpacked as
#
#   zelm-exerciser.exe     the program
#   zelm-trace.exe         reads what the recorder recorded
#   README.txt             what to do with it
#   Record a run.cmd       double-clicked: zelm-trace record, the page named
#   simulator/ZELM.dll     the simulated wheel library, to try the program
#   recorder/ZELM.dll      the recorder, to trace what the real library does
#
# Only these, as the component below; the build's other install rules (the
# header, the import library) are for developers and stay out of it.
set(zelm_zip_component windows_zip)
install(TARGETS zelm-exerciser zelm-trace
  RUNTIME DESTINATION . COMPONENT ${zelm_zip_component} EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/windows/README.txt
  "${PROJECT_SOURCE_DIR}/packaging/windows/Record a run.cmd"
  DESTINATION . COMPONENT ${zelm_zip_component} EXCLUDE_FROM_ALL)
install(TARGETS simulator
  RUNTIME DESTINATION simulator COMPONENT ${zelm_zip_component} EXCLUDE_FROM_ALL)
install(TARGETS recorder
  RUNTIME DESTINATION recorder COMPONENT ${zelm_zip_component} EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME zelm-exerciser)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_SYSTEM_NAME win32)
set(CPACK_PACKAGE_FILE_NAME zelm-exerciser-${PROJECT_VERSION}-win32)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
# Without the build's debugging information: a fraction of the size.
set(CPACK_STRIP_FILES ON)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${zelm_zip_component})
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
include(CPack)
