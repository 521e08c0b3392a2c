# Builds a small CMake project under clang-22's real-time sanitizer as an
# external project, so the main build keeps its own compiler. Sets
# <name>_BINARY to the path of the program it builds (named <name>), or leaves
# it empty when clang++-22 is missing. Under CI a missing compiler is an error.
include(ExternalProject)
find_program(VORN_CLANG22 clang++-22)
find_program(VORN_CLANG22_C clang-22)
if(NOT VORN_CLANG22 AND DEFINED ENV{CI})
    message(FATAL_ERROR "clang++-22 is needed for the real-time sanitizer tests; scripts/install-deps.sh installs it")
endif()

function(vorn_add_rtsan_project name source_dir)
    set(${name}_BINARY "" PARENT_SCOPE)
    if(NOT VORN_CLANG22 OR NOT VORN_CLANG22_C)
        message(WARNING "clang++-22 or clang-22 not found: ${name} is not built")
        return()
    endif()
    # A build under another sanitizer tests the program, not the block path.
    if(VORN_SANITIZE)
        return()
    endif()
    # The framework is the one the main build uses (VORN_JUCE_DIR or the
    # installed package), with the same patched modules.
    ExternalProject_Add(${name}
        SOURCE_DIR ${source_dir}
        BINARY_DIR ${CMAKE_CURRENT_BINARY_DIR}/rtsan
        CMAKE_ARGS -DCMAKE_CXX_COMPILER=${VORN_CLANG22} -DCMAKE_C_COMPILER=${VORN_CLANG22_C}
                   -DCMAKE_BUILD_TYPE=Release
                   -DVORN_SRC=${CMAKE_SOURCE_DIR}/src
                   -DVORN_JUCE_MODULES=${VORN_JUCE_MODULES_DIR}
                   -DVORN_JUCE_PATCHED=${VORN_JUCE_PATCHED_DIR}
                   $<$<BOOL:${VORN_CCACHE}>:-DCMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER}>
                   $<$<BOOL:${VORN_CCACHE}>:-DCMAKE_C_COMPILER_LAUNCHER=${CMAKE_C_COMPILER_LAUNCHER}>
        BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --parallel 2
        # Rebuilt on every build so it follows the sources.
        BUILD_ALWAYS 1
        INSTALL_COMMAND "")
    set(${name}_BINARY ${CMAKE_CURRENT_BINARY_DIR}/rtsan/${name} PARENT_SCOPE)
endfunction()

# Runs the program of the project <name> as the test <prefix>.<check>, and
# with "--violate" as <prefix>.ReportsAnAllocation, which must fail, showing
# that the sanitizer is live. Nothing when the project is not built.
function(vorn_add_rtsan_tests name prefix check)
    if(NOT ${name}_BINARY)
        return()
    endif()
    add_test(NAME ${prefix}.${check} COMMAND ${${name}_BINARY})
    add_test(NAME ${prefix}.ReportsAnAllocation COMMAND ${${name}_BINARY} --violate)
    set_tests_properties(${prefix}.${check} ${prefix}.ReportsAnAllocation
                         PROPERTIES ENVIRONMENT "RTSAN_OPTIONS=halt_on_error=1")
    set_tests_properties(${prefix}.ReportsAnAllocation PROPERTIES WILL_FAIL TRUE)
endfunction()
