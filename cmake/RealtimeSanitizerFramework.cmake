# Inside a real-time sanitizer project (see RealtimeSanitizer.cmake): turns
# the sanitizer on for everything and builds the framework modules the
# engine's and the preview's headers pull in as the static library
# rtsan_framework, with VST3 and LV2 hosting (the slot latency query uses
# the VST3 interfaces; the program's plug-in loading both) and without an audio device back end or web browser.
set(CMAKE_CXX_STANDARD 17)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(VORN_JUCE_MODULES "/usr/share/juce/modules" CACHE PATH "The framework's modules folder")
set(VORN_JUCE_PATCHED "" CACHE PATH "A folder of patched module copies that replace the originals")
# JUCE 8 has C sources in its graphics module.
enable_language(C)

find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(VORN_RTSAN_DEPS REQUIRED IMPORTED_TARGET freetype2 fontconfig libpng libjpeg zlib)

# The 7.0.5 headers need delayed template parsing under clang 22.
add_compile_options(-fsanitize=realtime $<$<COMPILE_LANGUAGE:CXX>:-fdelayed-template-parsing>)
add_link_options(-fsanitize=realtime)

set(modules juce_core juce_events juce_data_structures juce_graphics juce_gui_basics juce_gui_extra
            juce_audio_basics juce_audio_devices juce_audio_formats juce_audio_processors)
set(framework_sources)
set(framework_definitions
    JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1 JUCE_STANDALONE_APPLICATION=1
    JUCE_PLUGINHOST_VST3=1 JUCE_PLUGINHOST_VST=0 JUCE_PLUGINHOST_LADSPA=0 JUCE_PLUGINHOST_LV2=1 JUCE_PLUGINHOST_AU=0
    JUCE_USE_FLAC=0 JUCE_USE_OGGVORBIS=0 JUCE_USE_MP3AUDIOFORMAT=0 JUCE_USE_LAME_AUDIO_FORMAT=0
    JUCE_WEB_BROWSER=0 JUCE_USE_CURL=0 JUCE_JACK=0 JUCE_ALSA=0 JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0 JUCE_MODAL_LOOPS_PERMITTED=1 NDEBUG=1)
foreach(module IN LISTS modules)
    set(module_dir ${VORN_JUCE_MODULES}/${module})
    if(VORN_JUCE_PATCHED AND EXISTS ${VORN_JUCE_PATCHED}/${module})
        set(module_dir ${VORN_JUCE_PATCHED}/${module})
    endif()
    # A module's translation units are the sources named after it at its top
    # (JUCE 8 splits some modules into several).
    file(GLOB module_sources CONFIGURE_DEPENDS ${module_dir}/${module}*.cpp ${module_dir}/${module}*.c)
    if(NOT module_sources)
        message(FATAL_ERROR "No sources of ${module} in ${module_dir}")
    endif()
    list(APPEND framework_sources ${module_sources})
    list(APPEND framework_definitions JUCE_MODULE_AVAILABLE_${module}=1)
endforeach()

add_library(rtsan_framework STATIC ${framework_sources})
target_include_directories(rtsan_framework PUBLIC ${VORN_JUCE_MODULES}
    ${VORN_JUCE_MODULES}/juce_audio_processors/format_types/VST3_SDK
    # The LV2 host's bundled libraries, as the framework's own CMake lists them.
    ${VORN_JUCE_MODULES}/juce_audio_processors/format_types/LV2_SDK
    ${VORN_JUCE_MODULES}/juce_audio_processors/format_types/LV2_SDK/lv2
    ${VORN_JUCE_MODULES}/juce_audio_processors/format_types/LV2_SDK/serd
    ${VORN_JUCE_MODULES}/juce_audio_processors/format_types/LV2_SDK/sord
    ${VORN_JUCE_MODULES}/juce_audio_processors/format_types/LV2_SDK/sord/src
    ${VORN_JUCE_MODULES}/juce_audio_processors/format_types/LV2_SDK/sratom
    ${VORN_JUCE_MODULES}/juce_audio_processors/format_types/LV2_SDK/lilv
    ${VORN_JUCE_MODULES}/juce_audio_processors/format_types/LV2_SDK/lilv/src)
target_compile_definitions(rtsan_framework PUBLIC ${framework_definitions})
# Compile time matters more than speed here.
target_compile_options(rtsan_framework PRIVATE -O0 -w)
target_link_libraries(rtsan_framework PUBLIC PkgConfig::VORN_RTSAN_DEPS Threads::Threads ${CMAKE_DL_LIBS} rt)
