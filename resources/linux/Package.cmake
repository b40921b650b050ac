# The Debian package of an installation (`make package`): CPack's DEB generator over the install rules,
# its Depends worked out by dpkg-shlibdeps from the libraries the installed binaries link.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vortaki)
set(CPACK_PACKAGE_VENDOR Vortaki)
set(CPACK_PACKAGE_CONTACT "Vortaki <vortaki@vortaki.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "drum-machine instrument: VST3 and LV2 plug-ins, standalone and tool")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}
 Vortaki plays kits of up to eight synthesised or sampled drum pads, with ten
 live controls per pad, two tempo-synced LFOs and an alien effect, on nine
 stereo outputs. The package holds the VST3 and LV2 plug-ins, the standalone
 application, the vortaki command-line tool and the factory kits.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE http://vortaki.invalid)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# JUCE opens the X libraries when the standalone or an editor starts, and libjack when the standalone plays
# through JACK, rather than linking them, so dpkg-shlibdeps cannot see them; CPack adds its list to these.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libx11-6, libxext6, libxrandr2, libxinerama1, libxcursor1")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libjack-jackd2-0 | libjack0, libxss1")
include(CPack)
