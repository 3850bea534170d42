# Where an installed scachain puts its files, and the one-line install rule of
# a program:
#   bin/                      the programs
#   share/scachain/waveforms/ the shipped SADs
#   share/scachain/<component>/profile/  each component's SPD, SCD and PRF
#   share/man/man1/           a manual page per program
# share/scachain/ mirrors the profile folders of the source tree, so a SAD's
# references to its components hold in both places.
include(GNUInstallDirs)

set(CHAIN_INSTALL_DATADIR ${CMAKE_INSTALL_DATADIR}/${PROJECT_NAME})
# The tools find the installed profiles from their own location, so an
# installed tree can be moved whole.
file(RELATIVE_PATH CHAIN_PROFILES_FROM_PROGRAMS ${CMAKE_INSTALL_FULL_BINDIR}
     ${CMAKE_INSTALL_FULL_DATADIR}/${PROJECT_NAME})

# A package's programs must name no path of the machine that built them: they
# do not fall back on this source tree, and the file names compiled into them
# (omniORB's exception macros use __FILE__) are made relative.
option(CHAIN_PACKAGE_BUILD "Build for a package: no path of this source or build tree in the programs" OFF)
if(CHAIN_PACKAGE_BUILD)
  add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=
                      -ffile-prefix-map=${PROJECT_BINARY_DIR}/=)
endif()

find_program(HELP2MAN help2man)
if(NOT HELP2MAN)
  message(WARNING "help2man not found: no manual pages (install the Debian package help2man)")
endif()
add_custom_target(manpages ALL)

# chain_install_program(TARGET "what it is, in a few words")
# Installs the program into bin/ and a manual page made by help2man from its
# --help and --version.
function(chain_install_program target description)
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  if(NOT HELP2MAN)
    return()
  endif()
  set(page ${CMAKE_BINARY_DIR}/man/${target}.1)
  add_custom_command(
    OUTPUT ${page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND ${HELP2MAN} --no-info --section=1 --name=${description}
            --version-string=${PROJECT_VERSION} --output=${page}
            $<TARGET_FILE:${target}>
    COMMAND gzip -9nf ${page}
    DEPENDS ${target}
    COMMENT "manual page ${target}.1"
    VERBATIM)
  add_custom_target(${target}_manpage DEPENDS ${page}.gz)
  add_dependencies(manpages ${target}_manpage)
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()

# chain_install_component(TARGET "what it is")
# A component program: installed as above, with its profile/ folder.
function(chain_install_component target description)
  chain_install_program(${target} "${description}")
  install(DIRECTORY profile/ DESTINATION ${CHAIN_INSTALL_DATADIR}/${target}/profile
          FILES_MATCHING PATTERN "*.xml")
endfunction()
