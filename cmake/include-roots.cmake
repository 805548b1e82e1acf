# include-roots.cmake - the include folders that make the library's layers hold.
#
# Every library header is included by its path under src/ ("protocol/x.h"), so a
# target that had src/ itself on its include path could reach every layer. Each
# target gets instead a folder of its own in the build tree that holds only
# symbolic links to what it may include: a layer's folder, or single headers (the
# simulated player's seams). A header outside a target's folders and those of its
# declared dependencies is not found, and the include fails to compile.
#
#   qmx560_include_root(<name> <link>=<source path> ...)
# makes ${CMAKE_BINARY_DIR}/include-roots/<name>/<link> point at <source path>
# (relative to the repository) and sets QMX560_ROOT_<name> to the folder.
function(qmx560_include_root name)
  set(root ${CMAKE_BINARY_DIR}/include-roots/${name})
  foreach(entry IN LISTS ARGN)
    string(REPLACE "=" ";" pair "${entry}")
    list(GET pair 0 link)
    list(GET pair 1 target)
    get_filename_component(parent ${root}/${link} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    if(IS_SYMLINK ${root}/${link} OR EXISTS ${root}/${link})
      file(REMOVE ${root}/${link})
    endif()
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${target} ${root}/${link} SYMBOLIC)
  endforeach()
  set(QMX560_ROOT_${name} ${root} PARENT_SCOPE)
endfunction()
