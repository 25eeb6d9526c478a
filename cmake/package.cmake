# SPDX-License-Identifier: MIT
# make package: a Debian package of everything cmake --install puts in place.
# No maintainer scripts: the file triggers of shared-mime-info, desktop-file-utils
# and the icon cache update their databases when the package's files land.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quibo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the Quibo Team")
set(CPACK_PACKAGE_CONTACT "the Quibo Team <quibo-team@example.org>")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://quibo.example.org/")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "ROM patcher for cartridge game images")
# No line of it may start with a full stop but the paragraph break.
set(CPACK_PACKAGE_DESCRIPTION
  "Quibo is a workbench for people who modify cartridge game images for console
emulators: a patch editor, a patch maker and a patch applier around its own
patch format (.qpt), an iNES header viewer and cleaner, an SNES ROM expansion
kit and a binary/text detector. Every tool works in place on the files you
choose and checks everything before the first byte is written.
.
quibo-cli offers the same tools for scripts and batch work.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libarchive is loaded when an archive is first opened, so the programs do not
# name it for dpkg-shlibdeps to find: the package depends on it by name.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libarchive${QUIBO_LIBARCHIVE_SOVERSION_NUMBER}")
include(CPack)
