# Installation and the Debian package. The program and its sidecar share one private folder
# (the sidecar is found beside the program); /usr/bin/quorvel links to the program, and the
# program's "shared" folder links to the installation-wide settings in /var/lib/quorvel, which
# the package's postinst creates for the group "quorvel".
if(NOT QUORVEL_BUILD_SHELL)
  return()
endif()

set(QUORVEL_ID com.brightwell.quorvel)
set(QUORVEL_PACKAGE_MAINTAINER "Brightwell Labs LLC <packages@brightwell-labs.invalid>"
  CACHE STRING "Maintainer field of the Debian package")
set(PKG_SRC ${PROJECT_SOURCE_DIR}/packaging)
set(PKG_GEN ${CMAKE_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${PKG_GEN}/links)

install(TARGETS quorvel fax-sidecar RUNTIME DESTINATION lib/quorvel)
file(CREATE_LINK ../lib/quorvel/quorvel ${PKG_GEN}/links/quorvel SYMBOLIC)
file(CREATE_LINK /var/lib/quorvel ${PKG_GEN}/links/shared SYMBOLIC)
install(FILES ${PKG_GEN}/links/quorvel DESTINATION bin)
install(FILES ${PKG_GEN}/links/shared DESTINATION lib/quorvel)

install(FILES ${PKG_SRC}/${QUORVEL_ID}.desktop DESTINATION share/applications)
configure_file(${PKG_SRC}/${QUORVEL_ID}.metainfo.xml.in ${PKG_GEN}/${QUORVEL_ID}.metainfo.xml @ONLY)
install(FILES ${PKG_GEN}/${QUORVEL_ID}.metainfo.xml DESTINATION share/metainfo)
foreach(icon IN ITEMS "32x32:32x32" "128x128:128x128" "128x128@2x:256x256")
  string(REPLACE ":" ";" parts ${icon})
  list(GET parts 0 source)
  list(GET parts 1 size)
  install(FILES ${PROJECT_SOURCE_DIR}/icons/${source}.png DESTINATION share/icons/hicolor/${size}/apps
    RENAME ${QUORVEL_ID}.png)
endforeach()

# The Debian copyright file carries the licence text, indented as the format asks.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE license_text)
string(REGEX REPLACE "\n$" "" license_text "${license_text}")
string(REPLACE "\n\n" "\n.\n" license_text "${license_text}")
string(REPLACE "\n" "\n " license_text " ${license_text}")
file(READ ${PKG_SRC}/copyright.in copyright_head)
file(WRITE ${PKG_GEN}/copyright "${copyright_head}${license_text}\n")
install(FILES ${PKG_GEN}/copyright DESTINATION share/doc/quorvel)

# Compressed without names or times, so the package's bytes depend only on its inputs.
configure_file(${PKG_SRC}/changelog.in ${PKG_GEN}/changelog @ONLY)
add_custom_command(OUTPUT ${PKG_GEN}/changelog.gz ${PKG_GEN}/quorvel.1.gz
  COMMAND gzip -9nc ${PKG_GEN}/changelog > ${PKG_GEN}/changelog.gz
  COMMAND gzip -9nc ${PKG_SRC}/quorvel.1 > ${PKG_GEN}/quorvel.1.gz
  DEPENDS ${PKG_GEN}/changelog ${PKG_SRC}/quorvel.1)
add_custom_target(package_docs ALL DEPENDS ${PKG_GEN}/changelog.gz ${PKG_GEN}/quorvel.1.gz)
install(FILES ${PKG_GEN}/changelog.gz DESTINATION share/doc/quorvel)
install(FILES ${PKG_GEN}/quorvel.1.gz DESTINATION share/man/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvel)
set(CPACK_PACKAGE_VERSION ${QUORVEL_PACKAGE_VERSION})
set(CPACK_PACKAGE_VENDOR "Brightwell Labs, LLC")
set(CPACK_PACKAGE_CONTACT ${QUORVEL_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Pharmacy fax management")
set(CPACK_PACKAGE_DESCRIPTION "Quorvel retrieves, shows and sends the faxes of a pharmacy through its\n\
hosted fax service: received faxes are saved, printed and listed as they\n\
arrive, and faxes are sent from files, scans or the pharmacy system.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Used at run time without being linked: CUPS's client for printing, the fonts of the cover
# sheet, adduser for the group. The scanner library (libsane1) is linked, so the shared-library
# dependencies name it already, with its version.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser, cups-client, fonts-dejavu-core")
# pkexec installs updates. Nothing that runs a network service: sane-airscan, for network
# scanners, brings ipp-usb and with it avahi-daemon, which a pharmacy workstation should only
# get when someone asks for it.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pkexec")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "sane-airscan, printer-driver-cups-pdf, libreoffice-writer")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${PKG_SRC}/postinst;${PKG_SRC}/postrm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
