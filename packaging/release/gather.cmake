# Makes the release folder DIST from the folders DISTS (a list): the files
# NAMES (a list) of version VERSION, each taken from the one folder of DISTS
# that holds it, then one SHA256SUMS of them all. Any other file of DISTS
# (say, one of an older version) is left out. A name that no folder or two
# folders hold is an error.
#   cmake -DDISTS=<folder;...> -DNAMES=<name;...> -DVERSION=<version>
#         [-DRELEASE_NAMES=<name;...>] -DDIST=<release folder> -P gather.cmake
# DIST may be missing or empty, or hold a previous release: SHA256SUMS and
# files that it lists whose names a release writes (RELEASE_NAMES, by default
# NAMES, or the same names with another version number). Only those are
# removed; a folder that holds anything else is refused before anything in it
# changes. Relative folders are taken from the working folder. With -DCHECK=ON
# the script only checks DIST (the release does so before it builds).
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../list_folder.cmake)
if(NOT NAMES OR NOT VERSION OR NOT DIST)
  message(FATAL_ERROR "gather.cmake: give the release file NAMES, their VERSION and DIST")
endif()
if(NOT RELEASE_NAMES)
  set(RELEASE_NAMES ${NAMES})
endif()
cmake_path(ABSOLUTE_PATH DIST NORMALIZE)
if(EXISTS "${DIST}" AND NOT IS_DIRECTORY "${DIST}")
  message(FATAL_ERROR "gather.cmake: ${DIST} is not a folder")
endif()

# Whether `entry` is a name that a release writes, of this version or any
# other (the version a run of digits, dots, letters and -+~ after a digit).
set(special "([][.+*?^$()|\\])")
string(REGEX REPLACE "${special}" "\\\\\\1" version "${VERSION}")
function(release_name out entry)
  foreach(name IN LISTS RELEASE_NAMES)
    string(REGEX REPLACE "${special}" "\\\\\\1" pattern "${name}")
    string(REPLACE "${version}" "[0-9][0-9A-Za-z.+~-]*" pattern "${pattern}")
    if(entry MATCHES "^${pattern}$")
      set(${out} ON PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} OFF PARENT_SCOPE)
endfunction()

set(listed)
if(EXISTS "${DIST}/SHA256SUMS" AND NOT IS_DIRECTORY "${DIST}/SHA256SUMS")
  file(STRINGS "${DIST}/SHA256SUMS" lines)
  set(listed SHA256SUMS)
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "^[0-9a-f]+  ([^/;]+)$")
      set(listed)  # not a listing that a release of ours wrote
      break()
    endif()
    list(APPEND listed "${CMAKE_MATCH_1}")
  endforeach()
endif()
velquorn_list_folder(entries "${DIST}")
foreach(entry IN LISTS entries)
  release_name(known "${entry}")
  if(IS_DIRECTORY "${DIST}/${entry}" OR NOT entry IN_LIST listed
     OR NOT (entry STREQUAL "SHA256SUMS" OR known))
    # One line, which the leading space keeps CMake from wrapping.
    message(FATAL_ERROR " gather.cmake: ${DIST} holds ${entry}, which no previous release "
                        "wrote there; nothing was changed (give an empty or new folder)")
  endif()
endforeach()
if(CHECK)
  return()
endif()

set(sources)
foreach(name IN LISTS NAMES)
  set(source)
  foreach(folder IN LISTS DISTS)
    cmake_path(ABSOLUTE_PATH folder NORMALIZE)
    if(EXISTS "${folder}/${name}" AND source)
      message(FATAL_ERROR "gather.cmake: ${name} comes from two folders (the second: ${folder})")
    elseif(EXISTS "${folder}/${name}")
      set(source "${folder}/${name}")
    endif()
  endforeach()
  if(NOT source)
    string(REPLACE ";" ", " folders "${DISTS}")
    message(FATAL_ERROR "gather.cmake: none of ${folders} holds ${name}")
  endif()
  list(APPEND sources "${source}")
endforeach()
foreach(folder IN LISTS DISTS)
  velquorn_list_folder(others "${folder}" FILES)
  list(REMOVE_ITEM others SHA256SUMS ${NAMES})
  foreach(other IN LISTS others)
    message(STATUS "gather.cmake: left out ${folder}/${other}, not a file of this release")
  endforeach()
endforeach()
# Every name found: now the previous release goes, and this one comes.
foreach(entry IN LISTS entries)
  file(REMOVE "${DIST}/${entry}")
endforeach()
file(MAKE_DIRECTORY "${DIST}")
foreach(source name IN ZIP_LISTS sources NAMES)
  file(COPY_FILE "${source}" "${DIST}/${name}")
endforeach()
include(${CMAKE_CURRENT_LIST_DIR}/../sha256sums.cmake)
