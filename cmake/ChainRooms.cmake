# The floors of the tree. Each folder of code is a room; a room's code includes
# only headers of its own room and of the rooms below it ("framework/orb.h"),
# and its targets link only targets of those rooms.
#
# The rule holds by construction: no target has the top of the tree on its
# include path. Each room gets an include root of its own under
# <build>/rooms/<room>/, holding only itself, and every target of the room sees
# the roots of its room and of the rooms below, nothing more, so an upward
# include does not compile. A link to a target of a room that is not below
# stops the configure step, and floors_test checks every include of every file
# (headers that no source of their own room includes among them).
#
# A room declares its floor with one line in the table at the end of this file:
#   chain_room(<room> [FLOOR <rooms directly below it>...])
# A room's floors are its own and those of the rooms it names, all the way down.
# A room of headers only needs no CMakeLists.txt: its include root comes from
# the table alone.

# chain_room(NAME [FLOOR room...])
function(chain_room name)
  cmake_parse_arguments(PARSE_ARGV 1 ROOM "" "" "FLOOR")
  set(below)
  foreach(floor IN LISTS ROOM_FLOOR)
    get_property(known GLOBAL PROPERTY CHAIN_ROOM_${floor} SET)
    if(NOT known)
      message(FATAL_ERROR "room ${name}: its floor ${floor} is not declared above it in the table")
    endif()
    get_property(floor_below GLOBAL PROPERTY CHAIN_ROOM_${floor})
    list(APPEND below ${floor} ${floor_below})
  endforeach()
  list(REMOVE_DUPLICATES below)
  set_property(GLOBAL PROPERTY CHAIN_ROOM_${name} "${below}")
  set_property(GLOBAL APPEND PROPERTY CHAIN_ROOMS ${name})

  set(root ${CMAKE_BINARY_DIR}/rooms/${name})
  file(MAKE_DIRECTORY ${root})
  if(NOT IS_SYMLINK ${root}/${name})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${name} ${root}/${name} SYMBOLIC)
  endif()
endfunction()

# Run once every room has been added: gives each target its include roots,
# checks its links, and writes the table floors_test reads.
function(chain_apply_rooms)
  get_property(rooms GLOBAL PROPERTY CHAIN_ROOMS)
  get_property(added_dirs DIRECTORY ${PROJECT_SOURCE_DIR} PROPERTY SUBDIRECTORIES)
  set(table "")
  foreach(room IN LISTS rooms)
    get_property(below GLOBAL PROPERTY CHAIN_ROOM_${room})
    string(APPEND table "${room}:${below}\n")
    set(dir ${PROJECT_SOURCE_DIR}/${room})
    if(NOT dir IN_LIST added_dirs)  # not built in this configuration (CHAIN_FUZZ, CHAIN_TESTS)
      continue()
    endif()
    get_property(added DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    set(roots ${CMAKE_BINARY_DIR}/rooms/${room})
    foreach(floor IN LISTS below)
      list(APPEND roots ${CMAKE_BINARY_DIR}/rooms/${floor})
    endforeach()
    foreach(target IN LISTS added)
      get_target_property(type ${target} TYPE)
      if(type STREQUAL "UTILITY" OR type STREQUAL "INTERFACE_LIBRARY")
        continue()
      endif()
      target_include_directories(${target} PRIVATE ${roots})
      chain_check_links(${target} ${room} "${below}")
    endforeach()
  endforeach()
  file(WRITE ${CMAKE_BINARY_DIR}/rooms/floors.txt "${table}")
endfunction()

# Stops the configure step when target (of room) links a target of a room that
# is not below room.
function(chain_check_links target room below)
  get_target_property(links ${target} LINK_LIBRARIES)
  if(NOT links)
    return()
  endif()
  foreach(link IN LISTS links)
    if(NOT TARGET ${link})
      continue()
    endif()
    get_target_property(imported ${link} IMPORTED)
    if(imported)
      continue()
    endif()
    get_target_property(link_dir ${link} SOURCE_DIR)
    file(RELATIVE_PATH link_room ${PROJECT_SOURCE_DIR} ${link_dir})
    get_property(is_room GLOBAL PROPERTY CHAIN_ROOM_${link_room} SET)
    if(NOT is_room OR link_room STREQUAL room)
      continue()
    endif()
    if(NOT link_room IN_LIST below)
      message(FATAL_ERROR "${target} (room ${room}) links ${link} of room ${link_room}, "
                          "which is not below ${room} in cmake/ChainRooms.cmake")
    endif()
  endforeach()
endfunction()

# The floor table, from the ground up.
chain_room(support)
chain_room(profiles   FLOOR support)
chain_room(analysis   FLOOR support)
chain_room(zmqlink    FLOOR support)  # ZeroMQ publisher and subscriber, no CORBA
chain_room(waveform   FLOOR profiles)  # the shipped waveform's facts, and an assembly's
chain_room(plot       FLOOR analysis waveform)  # the static plot (gnuplot), no CORBA
chain_room(recording  FLOOR support)  # SigMF recordings: writer, reader, check
chain_room(framework  FLOOR support)
chain_room(host       FLOOR framework)
chain_room(chainrun   FLOOR framework profiles analysis waveform plot recording zmqlink)
chain_room(chainctl   FLOOR framework profiles plot)
chain_room(chainnode  FLOOR framework profiles)
chain_room(chainscope FLOOR framework profiles analysis waveform)
chain_room(bitfeed    FLOOR host waveform)
chain_room(wavemold   FLOOR host waveform)
chain_room(symdump    FLOOR host waveform)
chain_room(sigmfsource FLOOR host waveform recording)
chain_room(zmqbits    FLOOR host waveform zmqlink)
chain_room(tests      FLOOR bitfeed wavemold symdump sigmfsource zmqbits chainrun chainctl chainnode
                            chainscope)
chain_room(bench      FLOOR bitfeed wavemold symdump chainscope recording zmqlink)
chain_room(python     FLOOR chainrun wavemold)  # the sandbox module over the launcher's deployment
# The shaping fuzzer's seeds are the tests' hand-worked vectors, read by their reader.
chain_room(fuzz       FLOOR wavemold tests)
