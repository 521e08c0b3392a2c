# Builds framework modules from patched copies.
#
# juce_audio_processors:
#
# inactive-bus-buffers.patch: the framework's VST3 hosting hands every
# inactive bus to the plug-in with null channel pointers. The VST3 interfaces
# allow that, but careless plug-ins read and write every bus whether or not it
# is active and crash. The patch gives each inactive bus channel a buffer of
# its own for the block (zeroed, so inputs hear silence and outputs write into
# scratch), as the hosts users trust do.
#
# bus-arrangements-kept.patch: the framework took a plug-in's refusal of
# setBusArrangements as a refusal of the layout, even when the plug-in's buses
# already had the arrangements asked for (some plug-ins answer every call with
# a refusal, their own arrangements included). The patch accepts the layout
# whenever the plug-in's buses end up with it.
#
# unicode-class-info.patch: the framework reads class information only
# through getClassInfo, which modules that describe their classes in Unicode
# only refuse, so their classes were never found. The patch puts a factory in
# front of the module's that fills refused class information from
# getClassInfoUnicode.
#
# unread-bus-arrangement.patch: a bus whose arrangement the plug-in cannot
# give (getBusArrangement fails; seen in products built with older
# frameworks, whose bus information still gives the channel count) was taken
# as that many unnamed channels, which no layout a host asks for matches, and
# a stereo plug-in was refused. The patch gives such a bus the layout its
# channel count names (mono, stereo, ...), both when the buses are first
# described and when a layout is checked after setBusArrangements.
#
# output-parameter-values.patch (JUCE 7 only; JUCE 8 does it already):
# parameter changes a plug-in reports from its processing reach the host's
# parameter values, so parameter reports show what the plug-in set itself.
#
# lv2-prepare-keeps-instance.patch: the framework's LV2 hosting frees the
# plug-in and instantiates it again on every prepareToPlay, because an LV2
# instance's rate is fixed when it is made. Several plug-ins crash in their
# own clean-up when freed that way. The patch keeps the instance when it was
# made for the rate asked and for blocks at least as large; the host creates
# each instance at its job's rate and largest block.
#
# lv2-state-takes-parameters.patch: the framework's LV2 hosting saves a state
# from the plug-in's control ports, which take new parameter values only with
# the next processed block, so a state saved after parameter changes and
# before any block (an editor closed, a slot's state saved while stopped) lost
# them. The patch writes the parameters' values to their ports first.
#
# lv2-unused-port-buffers.patch: the framework's LV2 hosting connects the
# audio ports of inactive buses (a second input pair, a side chain) to null,
# and plug-ins that process every port crash on it. The patch connects them
# to buffers made when the plug-in is prepared: silence for inputs, scratch
# for outputs, as inactive-bus-buffers.patch does for VST3.
#
# lv2-view-that-did-not-start.patch: an LV2 plug-in's own UI whose
# instantiate gives no handle (x42's OpenGL UIs do on a display they cannot
# use) was kept, and the framework's idle timer called it with the null
# handle 60 times a second: the process crashed a moment after the window
# showed. The patch drops such a UI and shows the generic editor of the
# plug-in's parameters in its place.
#
# juce_audio_devices:
#
# alsa-close-after-thread.patch: closing an ALSA device waited 400 ms for the
# audio thread and then closed the device's handle even when the thread was
# blocked in a write on it (a device that takes no data: a suspended sound
# server, a stopped or overloaded JACK server), which freed memory the write
# went on to use, and the program crashed as it stopped. The patch aborts the
# blocked call instead (the PCM's abort mode, and a signal with a handler that
# does nothing, sent to the audio thread alone while it is in its i/o) and
# closes the handles only once the thread has ended; a thread that has to be
# killed by force leaves its handles open.
#
# The framework's code around the patched lines differs between its major
# versions, so cmake/juce-patches/<major version>/<module>/ holds one copy of
# each patch per supported version, with the same behaviour. The major version
# is read from the framework's core module header.
#
# Each patched module is copied into the build folder, the line endings of the
# files its patches change made plain, the patches applied, and the module
# target's sources pointed at the copy. Configuration stops when the
# framework's version has no patches for a module or a patch does not apply.
function(vorn_juce_major_version out)
    get_target_property(core_dir juce_core INTERFACE_JUCE_MODULE_PATH)
    set(header "${core_dir}/juce_core/system/juce_StandardHeader.h")
    file(STRINGS "${header}" line REGEX "^#define JUCE_MAJOR_VERSION[ \t]+[0-9]+")
    if(NOT line MATCHES "([0-9]+)[ \t]*$")
        message(FATAL_ERROR "No JUCE_MAJOR_VERSION found in ${header}")
    endif()
    set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()

# The files the patches change, as named on their "+++ " lines (relative to
# the module folder).
function(vorn_patched_files out)
    set(files)
    foreach(patch IN LISTS ARGN)
        file(STRINGS "${patch}" targets REGEX "^\\+\\+\\+ ")
        foreach(target IN LISTS targets)
            string(REGEX REPLACE "^\\+\\+\\+ [^/]*/([^\t]*).*$" "\\1" target "${target}")
            list(APPEND files "${target}")
        endforeach()
    endforeach()
    list(REMOVE_DUPLICATES files)
    set(${out} "${files}" PARENT_SCOPE)
endfunction()

# vorn_patch_juce_module(<module>): builds <module> from a copy patched with
# cmake/juce-patches/<major version>/<module>/*.patch.
function(vorn_patch_juce_module module)
    get_target_property(modules_dir ${module} INTERFACE_JUCE_MODULE_PATH)
    set(original "${modules_dir}/${module}")
    set(copy_root "${CMAKE_BINARY_DIR}/juce-patched")
    set(copy "${copy_root}/${module}")

    vorn_juce_major_version(major)
    set(patch_dir "${CMAKE_SOURCE_DIR}/cmake/juce-patches/${major}/${module}")
    file(GLOB patches LIST_DIRECTORIES false "${patch_dir}/*.patch")
    list(SORT patches)
    if(NOT patches)
        message(FATAL_ERROR "No patches of ${module} for JUCE ${major} in ${patch_dir}: "
                            "the host needs its framework patches for every framework version it builds with.")
    endif()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${patches} "${patch_dir}")
    vorn_patched_files(patched_files ${patches})

    # Copy afresh whenever the framework or a patch changes.
    set(stamp "${original}")
    foreach(patched_file IN LISTS patched_files)
        file(SHA256 "${original}/${patched_file}" original_hash)
        string(APPEND stamp "|${original_hash}")
    endforeach()
    foreach(patch IN LISTS patches)
        file(SHA256 "${patch}" patch_hash)
        string(APPEND stamp "|${patch}|${patch_hash}")
    endforeach()
    set(stamp_file "${copy_root}/${module}.stamp")
    set(current_stamp "")
    if(EXISTS "${stamp_file}")
        file(READ "${stamp_file}" current_stamp)
    endif()
    if(NOT current_stamp STREQUAL stamp)
        file(REMOVE_RECURSE "${copy}")
        file(REMOVE "${stamp_file}")
        file(COPY "${original}" DESTINATION "${copy_root}")
        foreach(patched_file IN LISTS patched_files)
            file(READ "${copy}/${patched_file}" content)
            string(REPLACE "\r\n" "\n" content "${content}")
            file(WRITE "${copy}/${patched_file}" "${content}")
        endforeach()
        foreach(patch IN LISTS patches)
            execute_process(COMMAND patch -p1 --forward --batch --silent --input "${patch}"
                            WORKING_DIRECTORY "${copy}"
                            RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
            if(NOT result EQUAL 0)
                file(REMOVE_RECURSE "${copy}")
                message(FATAL_ERROR "${patch} does not apply to ${original} (JUCE ${major}):\n${output}")
            endif()
        endforeach()
        file(WRITE "${stamp_file}" "${stamp}")
    endif()

    get_target_property(sources ${module} INTERFACE_SOURCES)
    string(REPLACE "${original}/" "${copy}/" sources "${sources}")
    set_target_properties(${module} PROPERTIES INTERFACE_SOURCES "${sources}")
endfunction()

# Patches each of the modules named. Sets VORN_JUCE_MODULES_DIR and
# VORN_JUCE_PATCHED_DIR: the framework's modules folder and the folder of
# patched copies, for builds that compile the modules themselves (the
# real-time sanitizer's).
function(vorn_patch_juce_modules)
    foreach(module IN LISTS ARGN)
        vorn_patch_juce_module(${module})
    endforeach()
    get_target_property(modules_dir juce_core INTERFACE_JUCE_MODULE_PATH)
    set(VORN_JUCE_MODULES_DIR "${modules_dir}" PARENT_SCOPE)
    set(VORN_JUCE_PATCHED_DIR "${CMAKE_BINARY_DIR}/juce-patched" PARENT_SCOPE)
endfunction()
