# One library per source folder, each compiled with the include roots of the
# libraries it declares and its own, and no others. A folder's include root
# is a folder in the build tree that holds only a link to it, so that
# "engine/Chain.h" resolves for the engine and the libraries that declare it
# (directly or through another) and fails to resolve anywhere else: an
# include that runs upward does not build.

# Gives `target` the include root of src/<folder> with `scope` (PUBLIC or INTERFACE).
function(vorn_expose_folder target scope folder)
    string(REPLACE "/" "_" root_name ${folder})
    set(root ${CMAKE_BINARY_DIR}/layers/${root_name})
    set(link ${root}/${folder})
    get_filename_component(link_parent ${link} DIRECTORY)
    file(MAKE_DIRECTORY ${link_parent})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${folder} ${link} SYMBOLIC)
    target_include_directories(${target} ${scope} ${root})
endfunction()

# vorn_add_layer(<target> <folder> [SOURCES <files>...] [DEPENDS <libraries>...])
# The library of src/<folder>: its .cpp files (not those of subfolders) or the
# SOURCES given, as an object library the program's library collects; a
# folder of headers only makes an interface library.
function(vorn_add_layer target folder)
    cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "SOURCES;DEPENDS")
    if(arg_SOURCES)
        set(sources ${arg_SOURCES})
    else()
        file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${folder}/*.cpp)
    endif()
    if(sources)
        add_library(${target} OBJECT ${sources})
        vorn_expose_folder(${target} PUBLIC ${folder})
        target_link_libraries(${target} PUBLIC ${arg_DEPENDS})
        target_compile_options(${target} PRIVATE -Wall -Wextra)
    else()
        add_library(${target} INTERFACE)
        vorn_expose_folder(${target} INTERFACE ${folder})
        target_link_libraries(${target} INTERFACE ${arg_DEPENDS})
    endif()
endfunction()
