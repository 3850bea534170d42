# The shipped waveforms, the README, and the Debian package made by CPack
# (`make package`). The package depends only on Debian's own packages: the
# libraries found by dpkg-shlibdeps, omniNames (the launcher starts a private
# one) and gnuplot (for --plot).
install(DIRECTORY ${PROJECT_SOURCE_DIR}/waveforms/ DESTINATION ${CHAIN_INSTALL_DATADIR}/waveforms
        FILES_MATCHING PATTERN "*.sad.xml")
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "three-component SCA signal chain on omniORB")
set(CPACK_PACKAGE_DESCRIPTION
    "bitfeed sends bit frames, wavemold shapes every bit into 16-bit samples from two\n"
    "half-sine pulse tables, symdump prints the samples. Each is an SCA CF::Resource\n"
    "registered in a CORBA naming service; chainrun deploys the chain from its domain\n"
    "profiles and runs it.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "scachain developers <scachain@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "omniorb-nameserver, gnuplot-nox | gnuplot")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
include(CPack)
