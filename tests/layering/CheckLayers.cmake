# Fails when a folder under SOURCE_DIR/src includes a header of a layer above it:
#   platform <- secure-frame, session-causes <- control-link <- trusted-store, reachability <- pairing <- app
#   lumo-kit uses platform; each helper (any other folder) uses platform, secure-frame, session-causes,
#   lumo-kit and the helpers' shared folders; nothing outside app includes app.
# Run: cmake -DSOURCE_DIR=<tree> -P CheckLayers.cmake
cmake_minimum_required(VERSION 3.25)

if(NOT SOURCE_DIR)
  message(FATAL_ERROR "SOURCE_DIR is not set")
endif()

set(connection_layers control-link trusted-store reachability pairing)
set(allowed_platform platform)
set(allowed_session-causes platform session-causes)
set(allowed_secure-frame platform secure-frame)
set(allowed_lumo-kit platform lumo-kit)
set(allowed_control-link platform secure-frame session-causes control-link)
set(allowed_trusted-store platform secure-frame session-causes control-link trusted-store)
set(allowed_reachability platform secure-frame session-causes control-link reachability)
set(allowed_pairing platform secure-frame session-causes control-link trusted-store reachability pairing)

file(GLOB folders LIST_DIRECTORIES true RELATIVE "${SOURCE_DIR}/src" "${SOURCE_DIR}/src/*")
set(helper_folders "")
foreach(folder IN LISTS folders)
  if(IS_DIRECTORY "${SOURCE_DIR}/src/${folder}" AND NOT DEFINED allowed_${folder} AND NOT folder STREQUAL "app")
    list(APPEND helper_folders ${folder})
  endif()
endforeach()

set(faults "")
file(GLOB_RECURSE sources RELATIVE "${SOURCE_DIR}/src" "${SOURCE_DIR}/src/*.h" "${SOURCE_DIR}/src/*.cpp")
foreach(source IN LISTS sources)
  string(REGEX MATCH "^[^/]+" folder "${source}")
  if(folder STREQUAL "app")
    continue()  # the app may use every layer
  endif()
  if(DEFINED allowed_${folder})
    set(allowed ${allowed_${folder}})
  else()
    set(allowed platform secure-frame session-causes lumo-kit ${helper_folders})
  endif()
  file(STRINGS "${SOURCE_DIR}/src/${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+\"")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" header "${line}")
    if(NOT header MATCHES "/")
      continue()  # a header beside the source
    endif()
    string(REGEX MATCH "^[^/]+" target "${header}")
    if(NOT EXISTS "${SOURCE_DIR}/src/${target}")
      continue()  # not one of ours
    endif()
    if(NOT target IN_LIST allowed)
      list(JOIN allowed ", " allowedText)
      list(APPEND faults "src/${source} includes \"${header}\" (${folder} may include: ${allowedText})")
    endif()
  endforeach()
endforeach()

if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "A folder includes a layer above it:\n  ${text}")
endif()
message(STATUS "Layers hold: every include points down")
