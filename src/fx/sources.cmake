# Sources of the built-in effects, shared by the main build and the
# real-time sanitizer test project.
set(VORN_FX_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/Factory.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Dynamics.cpp
    ${CMAKE_CURRENT_LIST_DIR}/BandDynamics.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Equalisers.cpp
    ${CMAKE_CURRENT_LIST_DIR}/StereoTools.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Delays.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Modulation.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Distortion.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Pitch.cpp
)

# Framework-dependent parts (JSON parameters, the "fxtest" action).
set(VORN_FX_FRAMEWORK_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ReadValues.cpp
    ${CMAKE_CURRENT_LIST_DIR}/FxTest.cpp
)
