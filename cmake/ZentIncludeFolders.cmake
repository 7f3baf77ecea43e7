# Who may include whom is kept by the include path: a target is given only the folders it may
# include, so that an include across a forbidden boundary is not found and fails to compile
# (tests/cmake checks each boundary).
#
# zent_include_folders(target scope folder...): the target may include the named top-level
# folders of the repository by their repository-root paths (#include "host/..."), and nothing
# else of the repository through that path. They are reached through a folder of the build
# tree that holds a link to each; the repository root itself on the path would open them all.
function(zent_include_folders target scope)
  set(view ${CMAKE_BINARY_DIR}/include-folders/${target})
  file(MAKE_DIRECTORY ${view})
  # A link from an earlier configure that is no longer asked for goes, so that it opens nothing.
  file(GLOB existing LIST_DIRECTORIES true RELATIVE ${view} ${view}/*)
  foreach(entry IN LISTS existing)
    if(NOT entry IN_LIST ARGN)
      file(REMOVE ${view}/${entry})
    endif()
  endforeach()
  foreach(folder IN LISTS ARGN)
    set(link ${view}/${folder})
    if(IS_SYMLINK ${link})
      file(READ_SYMLINK ${link} points_to)
      if(points_to STREQUAL ${PROJECT_SOURCE_DIR}/${folder})
        continue()
      endif()
      file(REMOVE ${link})
    endif()
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${link} SYMBOLIC)
  endforeach()
  target_include_directories(${target} ${scope} ${view})
endfunction()
