# The executable's resources: icon, window layout, manifest and version record.
# Included from the top-level CMakeLists.txt of the Windows cross builds; the including target
# adds ${HV_RESOURCE_SOURCES} to its sources.

find_program(HV_PYTHON3 NAMES python3 REQUIRED)

set(HV_RESOURCE_DIR "${CMAKE_CURRENT_LIST_DIR}")
# The icon is drawn at build time, so the picture lives as code and no binary sits in the repo.
set(HV_GENERATED_RESOURCE_DIR "${CMAKE_BINARY_DIR}/resources")
set(HV_ICON_FILE "${HV_GENERATED_RESOURCE_DIR}/MAINICON.ico")

add_custom_command(
  OUTPUT "${HV_ICON_FILE}"
  COMMAND "${HV_PYTHON3}" "${HV_RESOURCE_DIR}/make_icon.py" "${HV_ICON_FILE}"
  DEPENDS "${HV_RESOURCE_DIR}/make_icon.py"
  COMMENT "Drawing the application icon"
  VERBATIM)

# The version record and the manifest take the version from project(... VERSION ...).
configure_file("${HV_RESOURCE_DIR}/version.h.in" "${HV_GENERATED_RESOURCE_DIR}/version.h" @ONLY)
configure_file("${HV_RESOURCE_DIR}/HalvernLauncher.manifest.in"
  "${HV_GENERATED_RESOURCE_DIR}/HalvernLauncher.manifest" @ONLY)

set(HV_RESOURCE_SOURCES "${HV_RESOURCE_DIR}/HalvernLauncher.rc")

# windres looks up the files that the .rc names on its include path. The dependency scan of
# .rc files only follows #include, so the referenced files are listed by hand: a change to any
# of them rebuilds the resource object, and the icon is generated before it is compiled.
set_source_files_properties("${HV_RESOURCE_SOURCES}" PROPERTIES
  INCLUDE_DIRECTORIES "${HV_GENERATED_RESOURCE_DIR};${HV_RESOURCE_DIR}"
  OBJECT_DEPENDS "${HV_ICON_FILE};${HV_RESOURCE_DIR}/Form1.layout;${HV_GENERATED_RESOURCE_DIR}/HalvernLauncher.manifest")
