# The shipped waveforms, the README, the copyright file and the changelog, and
# the Debian package made by CPack
# (`make package`). The package depends only on Debian's own packages: the
# libraries found by dpkg-shlibdeps, omniNames (the launcher starts a private
# one) and gnuplot (for --plot).
install(DIRECTORY ${PROJECT_SOURCE_DIR}/waveforms/ DESTINATION ${CHAIN_INSTALL_DATADIR}/waveforms
        FILES_MATCHING PATTERN "*.sad.xml")
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

# No project domain exists yet: the address uses the reserved .invalid domain,
# so that no mail goes astray until the project has a real one.
set(CHAIN_PACKAGE_MAINTAINER "scachain maintainers <maintainers@scachain.invalid>")

# The package's copyright file and its changelog (a native package's is
# changelog.gz), beside the README.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${CMAKE_BINARY_DIR}/debian/changelog
               @ONLY)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/debian/changelog.gz
  COMMAND gzip -9nkf ${CMAKE_BINARY_DIR}/debian/changelog
  DEPENDS ${CMAKE_BINARY_DIR}/debian/changelog
  COMMENT "debian/changelog.gz"
  VERBATIM)
add_custom_target(package_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/debian/changelog.gz)
install(FILES ${CMAKE_BINARY_DIR}/debian/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "SCA signal chain of three CORBA components on omniORB")
# Paragraphs apart by an empty line; a line that begins with a space is shown
# as it stands (the list). No line reaches 80 columns with dpkg's leading space.
set(CPACK_PACKAGE_DESCRIPTION [=[
A small Software Communications Architecture (SCA) waveform: three programs,
each a CF::Resource registered in a CORBA naming service and driven only
through the standard CF operations, passing packets over CORBA ports.

 * bitfeed sends frames of 5060 bits, one bit per byte, each followed by a
   configurable pause, or unpaced 68-bit zero packets.
 * wavemold shapes every bit into 16-bit samples from two half-sine pulse
   tables, mapped onto configurable levels.
 * symdump prints every sample as one text line.
 * sigmfsource replays a SigMF recording of bits or samples in the packets
   it was recorded in.
 * zmqbits feeds the shaper from a GNU Radio flowgraph over ZeroMQ; chainrun
   --zmq-pub publishes the samples to one.

With them come chainrun, which deploys the chain from its SCA domain
profiles (on this host or across hosts running chainnode) and tears it down
again, and records the printed samples as SigMF with --record; chainctl,
which lists, inspects and steers running components; and chainscope, which
shows the signal, its eye diagram and its spectrum live in a browser. The
Python module scachain drives the components from a script or a notebook,
with numpy arrays in and out.]=])
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CHAIN_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "omniorb-nameserver, gnuplot-nox | gnuplot")
# The Python module (import scachain) is built for one python3 version and
# needs numpy; matplotlib only for scachain.plot.
if(CHAIN_PYTHON_VERSION AND TARGET scachain_core)
  string(REPLACE "." ";" chain_python_parts ${CHAIN_PYTHON_VERSION})
  list(GET chain_python_parts 0 chain_python_major)
  list(GET chain_python_parts 1 chain_python_minor)
  math(EXPR chain_python_next "${chain_python_minor} + 1")
  string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS
         ", python3 (>= ${CHAIN_PYTHON_VERSION}~), python3 (<< ${chain_python_major}.${chain_python_next})"
         ", python3-numpy")
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "python3-matplotlib")
endif()
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
include(CPack)
