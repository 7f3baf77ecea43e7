# Fails, naming each place, when a source of src/, include/, host/ or game/ has an #include
# whose path holds "..".
file(GLOB_RECURSE sources
  ${ROOT}/src/*.cpp ${ROOT}/src/*.hpp ${ROOT}/include/*.hpp
  ${ROOT}/host/*.cpp ${ROOT}/host/*.hpp ${ROOT}/game/*.cpp ${ROOT}/game/*.hpp ${ROOT}/game/*.S)
set(found "")
foreach(source IN LISTS sources)
  file(STRINGS ${source} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<][^\">]*[.][.]")
  foreach(line IN LISTS lines)
    string(APPEND found "\n  ${source}: ${line}")
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "includes that climb out of their folders:${found}")
endif()
