# Rooms: the code of one part of a program or library, in a folder of its
# own, built as a library whose include path holds only its own headers and
# those of the rooms and libraries it names. An include that points up or
# sideways names a header no include root of the room reaches, so it does
# not compile, however it is spelled.
#
# kiv_room(NAME KIND [HEADERS DIR] [SEES room...] [LINKS library...]
#          [HEADERS_SEE room-or-library...] SOURCES file...)
#   KIND     STATIC or OBJECT.
#   HEADERS  the folder of the room's headers, the root of the room's
#            includes and the one include root it gives the rooms above it
#            (default: the room's folder).
#   SEES     the rooms below it: their headers, and their code at link time.
#   LINKS    the other libraries its code calls: their headers are its own
#            to see; rooms above it see none of them.
#   HEADERS_SEE  the rooms and libraries that the room's own headers
#            include, which every room that sees it must then see too.
function(kiv_room name kind)
  cmake_parse_arguments(ROOM "" "HEADERS" "SEES;LINKS;HEADERS_SEE;SOURCES" ${ARGN})
  if(ROOM_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "kiv_room(${name}): unknown arguments ${ROOM_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT ROOM_HEADERS)
    set(ROOM_HEADERS ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  add_library(${name} ${kind} ${ROOM_SOURCES})
  target_include_directories(${name} PUBLIC ${ROOM_HEADERS})
  # PRIVATE links: a room's headers reach the rooms that see it, those of
  # the rooms and libraries it uses do not.
  target_link_libraries(${name} PRIVATE ${ROOM_SEES} ${ROOM_LINKS} PUBLIC ${ROOM_HEADERS_SEE})
  set_target_properties(${name} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
endfunction()
