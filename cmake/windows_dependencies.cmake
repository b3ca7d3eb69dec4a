# The libraries of the Windows build, which has no Debian packages of its own to link:
#   SQLite   a static library from the amalgamation in QUORVANE_SQLITE_DIR (sqlite3.c, sqlite3.h
#            and compile_flags.txt, Debian's options one a line), made by build-windows.sh;
#   fmt      header-only (FMT_HEADER_ONLY) from Debian's libfmt-dev headers;
#   Abseil   its header-only parts from Debian's libabsl-dev headers.
# fmt's and Abseil's headers are reached through a folder holding links to those two folders
# alone: -I/usr/include would put the Linux C library's headers before MinGW's.
set(QUORVANE_SQLITE_DIR "" CACHE PATH "Folder with the SQLite amalgamation for the Windows build")
if(NOT EXISTS "${QUORVANE_SQLITE_DIR}/sqlite3.c")
  message(FATAL_ERROR "QUORVANE_SQLITE_DIR has no sqlite3.c; scripts/build-windows.sh makes one")
endif()

enable_language(C)
add_library(quorvane_sqlite3 STATIC ${QUORVANE_SQLITE_DIR}/sqlite3.c)
file(STRINGS ${QUORVANE_SQLITE_DIR}/compile_flags.txt sqlite_flags)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${QUORVANE_SQLITE_DIR}/compile_flags.txt)
# Debian's flags as they are; SQLite's code is not ours to warn about.
target_compile_options(quorvane_sqlite3 PRIVATE ${sqlite_flags} -w)
target_include_directories(quorvane_sqlite3 SYSTEM PUBLIC ${QUORVANE_SQLITE_DIR})
add_library(SQLite::SQLite3 ALIAS quorvane_sqlite3)

set(linked_includes ${PROJECT_BINARY_DIR}/linked-include)
file(MAKE_DIRECTORY ${linked_includes})
foreach(folder fmt absl)
  if(NOT IS_DIRECTORY /usr/include/${folder})
    message(FATAL_ERROR "/usr/include/${folder} missing (libfmt-dev, libabsl-dev)")
  endif()
  if(NOT EXISTS ${linked_includes}/${folder})
    file(CREATE_LINK /usr/include/${folder} ${linked_includes}/${folder} SYMBOLIC)
  endif()
endforeach()

add_library(quorvane_fmt INTERFACE)
target_include_directories(quorvane_fmt SYSTEM INTERFACE ${linked_includes})
target_compile_definitions(quorvane_fmt INTERFACE FMT_HEADER_ONLY)
add_library(fmt::fmt ALIAS quorvane_fmt)

add_library(quorvane_absl_headers INTERFACE)
target_include_directories(quorvane_absl_headers SYSTEM INTERFACE ${linked_includes})
add_library(absl::core_headers ALIAS quorvane_absl_headers)

# The version of report/version.h, for the executable's version resource.
file(STRINGS ${PROJECT_SOURCE_DIR}/report/version.h version_line
  REGEX "INTERNAL_BUILD_VERSION = \"[0-9.]+\"")
string(REGEX MATCH "[0-9]+(\\.[0-9]+)*" QUORVANE_VERSION "${version_line}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/report/version.h)
string(REPLACE "." ";" version_parts "${QUORVANE_VERSION}.0.0.0")
list(SUBLIST version_parts 0 4 version_parts)
list(JOIN version_parts "," QUORVANE_VERSION_COMMAS)
list(JOIN version_parts "." QUORVANE_VERSION_QUAD)

# Every executable gets the application manifest (UTF-8 code page, long paths), the tests too,
# so that they see file names and arguments as quorvane.exe does.
enable_language(RC)
set(QUORVANE_MANIFEST ${PROJECT_BINARY_DIR}/windows/quorvane.manifest)
configure_file(${PROJECT_SOURCE_DIR}/app/quorvane.manifest ${QUORVANE_MANIFEST} @ONLY)
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/windows/manifest.rc
  CONTENT "1 24 \"@QUORVANE_MANIFEST@\"\n" @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/app/quorvane.rc.in ${PROJECT_BINARY_DIR}/windows/quorvane.rc
  @ONLY)
function(quorvane_windows_manifest target)
  target_sources(${target} PRIVATE ${PROJECT_BINARY_DIR}/windows/manifest.rc)
endfunction()

# The window icon, made at build time from the PNG the window carries (gui/window_icon.h), as
# resource 1: Explorer shows the first icon of an executable as its own.
set(QUORVANE_ICON ${PROJECT_BINARY_DIR}/windows/quorvane.ico)
add_custom_command(OUTPUT ${QUORVANE_ICON}
  COMMAND sh ${PROJECT_SOURCE_DIR}/gui/tools/make_ico.sh ${PROJECT_SOURCE_DIR}/gui/window_icon.h
    ${QUORVANE_ICON}
  DEPENDS ${PROJECT_SOURCE_DIR}/gui/tools/make_ico.sh ${PROJECT_SOURCE_DIR}/gui/window_icon.h
  COMMENT "Making the window icon")
add_custom_target(quorvane_icon DEPENDS ${QUORVANE_ICON})
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/windows/icon.rc
  CONTENT "1 ICON \"@QUORVANE_ICON@\"\n" @ONLY)
function(quorvane_windows_icon target)
  target_sources(${target} PRIVATE ${PROJECT_BINARY_DIR}/windows/icon.rc)
  set_source_files_properties(${PROJECT_BINARY_DIR}/windows/icon.rc TARGET_DIRECTORY ${target}
    PROPERTIES OBJECT_DEPENDS ${QUORVANE_ICON})
  add_dependencies(${target} quorvane_icon)
endfunction()
