# Warnings are errors in our own code only; Qt's and the test frameworks'
# headers come in as system headers.
function(palaverix_strict target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
    target_compile_definitions(${target} PRIVATE QT_NO_CAST_FROM_ASCII QT_NO_NARROWING_CONVERSIONS_IN_CONNECT)
endfunction()

if(PALAVERIX_FUZZ)
    set(PALAVERIX_SANITIZE ON)
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()

if(PALAVERIX_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
endif()

# Writes a header with the version numbers of one program, so the version
# texts are built from what CMake was told and nothing else.
function(palaverix_version_header target prefix major minor revision)
    set(VERSION_PREFIX ${prefix})
    set(VERSION_MAJOR ${major})
    set(VERSION_MINOR ${minor})
    set(VERSION_REVISION ${revision})
    set(out ${CMAKE_CURRENT_BINARY_DIR}/generated/${prefix}Version.h)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/Version.h.in ${out} @ONLY)
    target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_BINARY_DIR}/generated)
endfunction()
