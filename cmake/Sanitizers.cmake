# Builds everything (the framework library, the program, the tests and the
# test plug-ins) under the sanitizers named in VORN_SANITIZE, e.g.
# "address,undefined" or "thread". Every report stops the program, so a test
# cannot pass over one. scripts/sanitize-*.sh set this in their own folders.
set(VORN_SANITIZE "" CACHE STRING "Sanitizers for the whole build, as for -fsanitize= (empty: none)")

if(VORN_SANITIZE)
    add_compile_options(-fsanitize=${VORN_SANITIZE} -fno-sanitize-recover=all
                        -fno-omit-frame-pointer -g)
    add_link_options(-fsanitize=${VORN_SANITIZE})
endif()
