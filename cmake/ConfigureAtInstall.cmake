# Runs inside `cmake --install` for one file of kvgps_install_configured
# (cmake/InstallConfigured.cmake), which sets KVGPS_TEMPLATE, KVGPS_STAGED,
# KVGPS_DESTINATION, the folders' names below the prefix (KVGPS_*DIR_NAME)
# and KVGPS_VERSION. A template may use:
#   @KVGPS_BINDIR@ @KVGPS_LIBDIR@ @KVGPS_INCLUDEDIR@ @KVGPS_DATADIR@  full paths
#   @KVGPS_PC_LIBDIR@ @KVGPS_PC_INCLUDEDIR@  the same for a pkg-config file,
#       whose values end at a space unless it is escaped
#   @KVGPS_VERSION@
foreach(kind BINDIR LIBDIR INCLUDEDIR DATADIR)
  set(KVGPS_${kind} "${CMAKE_INSTALL_PREFIX}/${KVGPS_${kind}_NAME}")
  string(REPLACE " " "\\ " KVGPS_PC_${kind} "${KVGPS_${kind}}")
endforeach()
configure_file("${KVGPS_TEMPLATE}" "${KVGPS_STAGED}" @ONLY)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${KVGPS_DESTINATION}" TYPE FILE
     FILES "${KVGPS_STAGED}")
