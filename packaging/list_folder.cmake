# velquorn_list_folder(<out> <folder> [FILES])
# Sets <out> to the sorted names of the entries in <folder> (with FILES, only
# those that are not folders), hidden ones included. A relative <folder> is
# taken from the working folder (of `cmake -P`). The folder's name is
# taken as it is written: file(GLOB) would read [, ], * and ? in it as a
# pattern, so each is given as a one-character class that matches itself.
function(velquorn_list_folder out folder)
  set(directories true)
  if(ARGV2 STREQUAL "FILES")
    set(directories false)
  endif()
  cmake_path(ABSOLUTE_PATH folder NORMALIZE)
  string(REGEX REPLACE "([][*?])" "[\\1]" literal "${folder}")
  file(GLOB entries RELATIVE "${folder}" LIST_DIRECTORIES ${directories} "${literal}/*")
  list(SORT entries)
  set(${out} "${entries}" PARENT_SCOPE)
endfunction()
