# The hardening flags Debian builds its packages with (dpkg-buildflags with
# every hardening feature on: fortified functions, stack protector, read-only
# relocations bound at start), for every build without sanitizers. Without
# dpkg-buildflags nothing changes.
option(QV_HARDENING "Compile and link with the Debian package's hardening flags (dpkg-buildflags)" ON)
if(NOT QV_HARDENING OR QV_ASAN OR QV_TSAN OR QV_FUZZ)
  return()
endif()
find_program(QV_DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT QV_DPKG_BUILDFLAGS)
  return()
endif()

# Only the hardening part: optimisation, debug information and paths stay the
# build type's.
foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                          ${QV_DPKG_BUILDFLAGS} --get ${kind}
                  OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  foreach(flag IN LISTS flags)
    if(flag MATCHES "^-D_FORTIFY_SOURCE")
      # Fortified functions need the optimiser.
      add_compile_options($<$<NOT:$<CONFIG:Debug>>:${flag}>)
    elseif(flag MATCHES "^-(fstack-protector|fstack-clash-protection|fcf-protection|Wformat|Werror=format-security)")
      add_compile_options(${flag})
    elseif(flag MATCHES "^-Wl,-z,")
      add_link_options(${flag})
    endif()
  endforeach()
endforeach()
