# A release is built with the flags Debian builds its own packages with, hardening included: the
# sidecar parses service replies, PDFs and images and can listen on the network, so stack
# protection, fortified string and memory functions and immediate binding (read-only
# relocations) all apply. dpkg-buildflags is asked rather than copied, so the flags follow the
# distribution. Its -g and -O2 are left out: the package is stripped, and the build type
# sets the optimisation.
find_program(DPKG_BUILDFLAGS dpkg-buildflags REQUIRED)
set(quorvel_buildflags_env
  DEB_BUILD_MAINT_OPTIONS=hardening=+all
  "DEB_CFLAGS_MAINT_STRIP=-g -O2"
  "DEB_CXXFLAGS_MAINT_STRIP=-g -O2")
foreach(kind CPPFLAGS CFLAGS CXXFLAGS LDFLAGS)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env ${quorvel_buildflags_env} ${DPKG_BUILDFLAGS} --get ${kind}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE
    COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(quorvel_${kind} UNIX_COMMAND "${flags}")
endforeach()
add_compile_options(${quorvel_CPPFLAGS}
  "$<$<COMPILE_LANGUAGE:C>:${quorvel_CFLAGS}>"
  "$<$<COMPILE_LANGUAGE:CXX>:${quorvel_CXXFLAGS}>")
add_link_options(${quorvel_LDFLAGS})
message(STATUS "Release hardening: ${quorvel_CPPFLAGS} ${quorvel_CXXFLAGS} ${quorvel_LDFLAGS}")
