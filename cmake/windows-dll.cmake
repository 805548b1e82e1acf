# windows-dll.cmake - the import library of QMX560USB.dll for hosts, made with
# dlltool from the DLL's own export list (resources/qmx560usb.def). A host that
# includes qmx560usb.h calls the two __stdcall exports by their C names; the
# import library binds those calls to the decorated export names
# (_QMX560_SendCommandEx2@20, _QMX560_SendCommandExIrregular@32), which the
# linker's own import library would not.
set(QMX560_DLL_DEF ${CMAKE_SOURCE_DIR}/resources/qmx560usb.def)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${QMX560_DLL_DEF})
file(READ ${QMX560_DLL_DEF} qmx560_def_text)
# "_Name@N = Name@N" (export = function) becomes "Name@N == _Name@N" (symbol == export).
string(REGEX REPLACE "_([A-Za-z0-9_]+@[0-9]+)[ \t]*=[ \t]*[A-Za-z0-9_]+@[0-9]+" "\\1 == _\\1"
       qmx560_import_def "${qmx560_def_text}")
set(QMX560_IMPORT_DEF ${CMAKE_BINARY_DIR}/qmx560usb-import.def)
file(CONFIGURE OUTPUT ${QMX560_IMPORT_DEF} CONTENT "${qmx560_import_def}")

find_program(QMX560_DLLTOOL NAMES ${CMAKE_DLLTOOL} i686-w64-mingw32-dlltool dlltool REQUIRED)
add_custom_command(TARGET qmx560usb POST_BUILD
  COMMAND ${QMX560_DLLTOOL} -d ${QMX560_IMPORT_DEF} -l $<TARGET_LINKER_FILE:qmx560usb>
  COMMENT "Import library for hosts: $<TARGET_LINKER_FILE_NAME:qmx560usb>"
  VERBATIM)
