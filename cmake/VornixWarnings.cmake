# Strict warnings for the project's own targets; VORNIX_WERROR (on in CI)
# turns them into errors. Generated code (moc, uic) is compiled with them too.
option(VORNIX_WERROR "Treat compiler warnings as errors" OFF)

function(vornix_strict_warnings target)
    target_compile_options(${target} PRIVATE
        $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Wpedantic -Wshadow -Wconversion>
        # GCC 12 also warns when a designated initializer leaves a member to
        # its default member initializer, which is how the tests' case tables
        # are written; clang and later GCC do not.
        $<$<CXX_COMPILER_ID:GNU>:-Wno-missing-field-initializers>
        # GCC 12 at -O3 reports overlapping copies inside libstdc++'s own
        # std::string code that cannot happen (a known false positive).
        $<$<CXX_COMPILER_ID:GNU>:-Wno-restrict>)
    if(VORNIX_WERROR)
        target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Werror>)
    endif()
endfunction()
