# Use ccache when it is installed. CCACHE_BASEDIR makes paths inside the
# project relative, so separate build folders share one cache.
#
# The launcher is a one-word script rather than `cmake -E env ... ccache`:
# the framework's own CMake passes the launcher on to the nested configure of
# its helper tool, which splits a launcher made of several words.
find_program(VORN_CCACHE ccache)
if(VORN_CCACHE)
    set(_launcher "${CMAKE_BINARY_DIR}/ccache-launcher")
    file(WRITE "${_launcher}"
        "#!/bin/sh\n"
        "CCACHE_BASEDIR='${CMAKE_SOURCE_DIR}' CCACHE_NOHASHDIR=1 exec '${VORN_CCACHE}' \"$@\"\n")
    file(CHMOD "${_launcher}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
                                          GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    set(CMAKE_C_COMPILER_LAUNCHER "${_launcher}")
    set(CMAKE_CXX_COMPILER_LAUNCHER "${_launcher}")
endif()
