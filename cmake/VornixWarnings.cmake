# Strict warnings for the project's own targets; VORNIX_WERROR (on in CI)
# turns them into errors. Generated code (moc, uic) is compiled with them too.
option(VORNIX_WERROR "Treat compiler warnings as errors" OFF)

function(vornix_strict_warnings target)
    target_compile_options(${target} PRIVATE
        $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Wpedantic -Wshadow -Wconversion>)
    if(VORNIX_WERROR)
        target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Werror>)
    endif()
endfunction()
