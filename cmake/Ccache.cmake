# Use ccache when it is installed. CCACHE_BASEDIR makes paths inside the
# project relative, so separate build folders share one cache.
find_program(VORN_CCACHE ccache)
if(VORN_CCACHE)
    set(_launcher ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${CMAKE_SOURCE_DIR} CCACHE_NOHASHDIR=1 ${VORN_CCACHE})
    set(CMAKE_C_COMPILER_LAUNCHER ${_launcher})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${_launcher})
endif()
