# Installs TEMPLATE as DESTINATION/NAME (DESTINATION below the prefix),
# configured when `cmake --install` runs rather than when the build is
# configured: the paths it names are then those of the prefix the install
# goes to, whatever --prefix says. cmake/ConfigureAtInstall.cmake lists what
# a template may use.
function(kvgps_install_configured template destination name)
  install(CODE "
    set(KVGPS_TEMPLATE \"${CMAKE_CURRENT_SOURCE_DIR}/${template}\")
    set(KVGPS_STAGED \"${CMAKE_CURRENT_BINARY_DIR}/install-staged/${name}\")
    set(KVGPS_DESTINATION \"${destination}\")
    set(KVGPS_BINDIR_NAME \"${CMAKE_INSTALL_BINDIR}\")
    set(KVGPS_LIBDIR_NAME \"${CMAKE_INSTALL_LIBDIR}\")
    set(KVGPS_INCLUDEDIR_NAME \"${CMAKE_INSTALL_INCLUDEDIR}\")
    set(KVGPS_DATADIR_NAME \"${CMAKE_INSTALL_DATADIR}\")
    set(KVGPS_VERSION \"${PROJECT_VERSION}\")
    include(\"${PROJECT_SOURCE_DIR}/cmake/ConfigureAtInstall.cmake\")
  ")
endfunction()
