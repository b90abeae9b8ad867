# Applies VORNIX_SANITIZE to every target of the build.
if(VORNIX_SANITIZE)
    string(REPLACE ";" "," _vornix_sanitizers "${VORNIX_SANITIZE}")
    add_compile_options(-fsanitize=${_vornix_sanitizers} -fno-omit-frame-pointer -fno-sanitize-recover=all)
    add_link_options(-fsanitize=${_vornix_sanitizers})
endif()
