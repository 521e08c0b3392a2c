# Compiles the framework once into the static library vorn_juce, which the
# program, the tests and the tools share.
find_package(Threads REQUIRED)

if(VORN_JUCE_DIR)
    add_subdirectory(${VORN_JUCE_DIR} ${CMAKE_BINARY_DIR}/juce EXCLUDE_FROM_ALL)
else()
    find_package(JUCE CONFIG REQUIRED)
endif()
include(JucePatches)
vorn_patch_juce_modules(juce_audio_processors juce_audio_devices)

add_library(vorn_juce STATIC)
target_link_libraries(vorn_juce
    PRIVATE
        juce::juce_audio_utils
        juce::juce_audio_processors
        juce::juce_audio_devices
        juce::juce_gui_extra
    PUBLIC
        juce::juce_recommended_config_flags)

target_compile_definitions(vorn_juce PUBLIC
    JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
    JUCE_STANDALONE_APPLICATION=1
    JUCE_PLUGINHOST_VST3=1
    JUCE_PLUGINHOST_VST=0
    JUCE_PLUGINHOST_LADSPA=0
    JUCE_PLUGINHOST_LV2=1
    JUCE_USE_FLAC=0
    JUCE_USE_OGGVORBIS=0
    JUCE_USE_MP3AUDIOFORMAT=0
    JUCE_USE_LAME_AUDIO_FORMAT=0
    JUCE_USE_WINDOWS_MEDIA_FORMAT=0
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_JACK=0
    JUCE_ALSA=1
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_MODAL_LOOPS_PERMITTED=1)

# Consumers see the module headers and the module flags of the library.
target_include_directories(vorn_juce INTERFACE
    $<TARGET_PROPERTY:vorn_juce,INCLUDE_DIRECTORIES>)
target_compile_definitions(vorn_juce INTERFACE
    $<TARGET_PROPERTY:vorn_juce,COMPILE_DEFINITIONS>)
target_link_libraries(vorn_juce PUBLIC Threads::Threads ${CMAKE_DL_LIBS})
# The graphics module decodes images with the system libpng and libjpeg.
if(TARGET juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
    target_link_libraries(vorn_juce PUBLIC juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
endif()
