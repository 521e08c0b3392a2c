# Builds the framework's audio-processors module from a patched copy.
#
# inactive-bus-buffers.patch: the framework's VST3 hosting hands every
# inactive bus to the plug-in with null channel pointers. The VST3 interfaces
# allow that, but careless plug-ins read and write every bus whether or not it
# is active and crash. The patch gives each inactive bus channel a buffer of
# its own for the block (zeroed, so inputs hear silence and outputs write into
# scratch), as the hosts users trust do.
#
# The module is copied into the build folder, its line endings made plain,
# the patch applied, and the module target's sources pointed at the copy.
# Configuration stops when the patch does not apply to the framework in use.
function(vorn_patch_audio_processors)
    set(module juce_audio_processors)
    get_target_property(modules_dir ${module} INTERFACE_JUCE_MODULE_PATH)
    set(original "${modules_dir}/${module}")
    set(copy_root "${CMAKE_BINARY_DIR}/juce-patched")
    set(copy "${copy_root}/${module}")
    set(patches "${CMAKE_SOURCE_DIR}/cmake/juce-patches/inactive-bus-buffers.patch")
    set(patched_file "format_types/juce_VST3Common.h")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${patches})

    # Copy afresh whenever the framework or the patch changes.
    file(SHA256 "${original}/${patched_file}" original_hash)
    file(SHA256 "${patches}" patch_hash)
    set(stamp "${original}|${original_hash}|${patch_hash}")
    set(stamp_file "${copy_root}/stamp")
    set(current_stamp "")
    if(EXISTS "${stamp_file}")
        file(READ "${stamp_file}" current_stamp)
    endif()
    if(NOT current_stamp STREQUAL stamp)
        file(REMOVE_RECURSE "${copy_root}")
        file(COPY "${original}" DESTINATION "${copy_root}")
        file(READ "${copy}/${patched_file}" content)
        string(REPLACE "\r\n" "\n" content "${content}")
        file(WRITE "${copy}/${patched_file}" "${content}")
        execute_process(COMMAND patch -p1 --forward --batch --silent --input "${patches}"
                        WORKING_DIRECTORY "${copy}"
                        RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
        if(NOT result EQUAL 0)
            file(REMOVE_RECURSE "${copy_root}")
            message(FATAL_ERROR "${patches} does not apply to ${original}:\n${output}")
        endif()
        file(WRITE "${stamp_file}" "${stamp}")
    endif()

    get_target_property(sources ${module} INTERFACE_SOURCES)
    string(REPLACE "${original}/" "${copy}/" sources "${sources}")
    set_target_properties(${module} PROPERTIES INTERFACE_SOURCES "${sources}")
endfunction()
