# Hardened code generation for the normal build, which is also what the
# Debian package ships: the flags Debian's own packages are built with
# (dpkg-buildflags with every hardening feature: fortified libc calls,
# stack protector, format checks, read-only relocations bound at start),
# so one build serves the tests and the package.
#
# The build type keeps its own optimisation and debug flags, and the source
# path is not remapped (ccache shares objects between checkouts through
# CCACHE_BASEDIR instead). Sanitizer and fuzz builds stay as they are: the
# fortified calls would hide errors from AddressSanitizer's own checks.
option(VORNIX_HARDEN "Build with Debian's hardening flags (dpkg-buildflags)" ON)

if(VORNIX_HARDEN AND NOT VORNIX_SANITIZE AND NOT VORNIX_BUILD_FUZZERS)
    find_program(DPKG_BUILDFLAGS dpkg-buildflags)
    set(_vornix_hardening_compile "")
    set(_vornix_hardening_link "")
    if(DPKG_BUILDFLAGS)
        foreach(_kind CPPFLAGS CXXFLAGS LDFLAGS)
            execute_process(
                COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                        ${DPKG_BUILDFLAGS} --get ${_kind}
                OUTPUT_VARIABLE _flags OUTPUT_STRIP_TRAILING_WHITESPACE)
            separate_arguments(_flags UNIX_COMMAND "${_flags}")
            list(FILTER _flags EXCLUDE REGEX "^-(g.*|O.*|ffile-prefix-map=.*|fdebug-prefix-map=.*)$")
            if(_kind STREQUAL LDFLAGS)
                list(APPEND _vornix_hardening_link ${_flags})
            else()
                list(APPEND _vornix_hardening_compile ${_flags})
            endif()
        endforeach()
        list(REMOVE_DUPLICATES _vornix_hardening_compile)
    else()
        # The same set where dpkg is not installed.
        set(_vornix_hardening_compile -D_FORTIFY_SOURCE=2 -fstack-protector-strong -Wformat
            -Werror=format-security)
        set(_vornix_hardening_link -Wl,-z,relro -Wl,-z,now)
    endif()
    # Control-flow protection where the target has it (x86), as newer dpkg
    # releases add themselves.
    include(CheckCXXCompilerFlag)
    check_cxx_compiler_flag(-fcf-protection _vornix_has_cf_protection)
    if(_vornix_has_cf_protection AND NOT "-fcf-protection" IN_LIST _vornix_hardening_compile)
        list(APPEND _vornix_hardening_compile -fcf-protection)
    endif()
    # glibc refuses to fortify without optimisation, and says so in a warning
    # that the strict warnings would turn into an error.
    foreach(_flag IN LISTS _vornix_hardening_compile)
        if(_flag MATCHES "^-D_FORTIFY_SOURCE")
            add_compile_options($<$<NOT:$<CONFIG:Debug>>:${_flag}>)
        else()
            add_compile_options(${_flag})
        endif()
    endforeach()
    add_link_options(${_vornix_hardening_link})
    message(STATUS "Hardening: ${_vornix_hardening_compile} ${_vornix_hardening_link}")
endif()
