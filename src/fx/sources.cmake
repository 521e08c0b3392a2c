# Sources of the built-in effects, shared by the main build and the
# real-time sanitizer test project.
set(VORN_FX_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/Factory.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Dynamics.cpp
    ${CMAKE_CURRENT_LIST_DIR}/BandDynamics.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Equalisers.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SectionLanes.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Lockstep.cpp
    ${CMAKE_CURRENT_LIST_DIR}/StereoTools.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Delays.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Modulation.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Distortion.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Pitch.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VectorMath.cpp
)

# The vector variants of the system math library (glibc's libmvec on x86-64)
# compute several sines or tanh values at once; without it the effects use
# the scalar functions.
function(vorn_use_vector_math target)
    find_library(VORN_LIBMVEC mvec)
    if(VORN_LIBMVEC AND CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
        target_compile_definitions(${target} PRIVATE VORN_HAVE_LIBMVEC=1)
        target_link_libraries(${target} PUBLIC ${VORN_LIBMVEC})
    endif()
endfunction()

# Framework-dependent parts (JSON parameters, the "fxtest" action).
set(VORN_FX_FRAMEWORK_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ReadValues.cpp
    ${CMAKE_CURRENT_LIST_DIR}/FxTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/FxTestRequest.cpp
)
