# One place for the compiler settings every target of the project links.
add_library(quillmar_compiler_settings INTERFACE)

target_compile_features(quillmar_compiler_settings INTERFACE cxx_std_20)
target_compile_definitions(quillmar_compiler_settings INTERFACE
    QT_NO_CAST_FROM_ASCII
    QT_NO_CAST_TO_ASCII
    QT_NO_CAST_FROM_BYTEARRAY
    QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
    QT_NO_URL_CAST_FROM_STRING
    QT_USE_QSTRINGBUILDER
    QT_STRICT_ITERATORS
    QT_DISABLE_DEPRECATED_UP_TO=0x060400
)

if(MSVC)
    target_compile_options(quillmar_compiler_settings INTERFACE /W4 /permissive- /utf-8 /Zc:__cplusplus)
    target_compile_definitions(quillmar_compiler_settings INTERFACE NOMINMAX WIN32_LEAN_AND_MEAN UNICODE _UNICODE)
else()
    target_compile_options(quillmar_compiler_settings INTERFACE -Wall -Wextra -Wpedantic)
endif()

# Sanitizers go on a target of their own. The authorization child's library stays
# uninstrumented: Chromium's code is not ours to check, and it trips ASan's
# new/delete-type check on shutdown (its test turns that one check off for the child).
add_library(quillmar_sanitizers INTERFACE)
if(QUILLMAR_SANITIZE AND NOT MSVC)
    # float-cast-overflow is not part of "undefined": a double out of an integer's range,
    # cast to it, must stop the run like the rest.
    target_compile_options(quillmar_sanitizers INTERFACE
        -fsanitize=address,undefined,float-cast-overflow -fno-omit-frame-pointer
        -fno-sanitize-recover=undefined,float-cast-overflow)
    target_link_options(quillmar_sanitizers INTERFACE -fsanitize=address,undefined,float-cast-overflow)
endif()
