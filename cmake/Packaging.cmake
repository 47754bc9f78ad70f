# Debian packages with CPack (`make package`): velmora-agent (the desktop app, its desktop entry,
# metainfo and icons) and velmora-server (the server, its systemd unit, the default options).
# Dependencies come from the binaries (dpkg-shlibdeps); the packaged binaries are stripped and
# their debug information goes into velmora-*-dbgsym .ddeb packages beside them.
# `make package` builds everything first; cpack itself then only installs.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
set(VELMORA_PACKAGING_DIR "${CMAKE_SOURCE_DIR}/packaging")
set(VELMORA_DEB_RELEASE 1)
set(VELMORA_DEB_VERSION "${PROJECT_VERSION}-${VELMORA_DEB_RELEASE}")

# Files only the packages carry: EXCLUDE_FROM_ALL keeps them out of `make install`.
function(velmora_package_docs component package)
  set(PKG "${package}")
  set(VERSION "${VELMORA_DEB_VERSION}")
  set(out "${CMAKE_BINARY_DIR}/packaging/${package}")
  configure_file("${VELMORA_PACKAGING_DIR}/changelog.Debian.in" "${out}/changelog.Debian" @ONLY)
  execute_process(COMMAND gzip -9nf "${out}/changelog.Debian")
  install(FILES "${out}/changelog.Debian.gz" "${VELMORA_PACKAGING_DIR}/copyright"
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component} EXCLUDE_FROM_ALL)
endfunction()

velmora_package_docs(agent velmora-agent)
velmora_package_docs(server velmora-server)
install(FILES "${VELMORA_PACKAGING_DIR}/velmora-server.service" DESTINATION /lib/systemd/system
        COMPONENT server EXCLUDE_FROM_ALL)
install(FILES "${VELMORA_PACKAGING_DIR}/velmora-server.default" DESTINATION /etc/default RENAME velmora-server
        COMPONENT server EXCLUDE_FROM_ALL)
install(FILES "${VELMORA_PACKAGING_DIR}/secrets.env" DESTINATION ${CMAKE_INSTALL_DATADIR}/velmora-server
        COMPONENT server EXCLUDE_FROM_ALL)
install(FILES "${VELMORA_PACKAGING_DIR}/README.Debian" DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/velmora-server
        COMPONENT server EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velmora)
set(CPACK_PACKAGE_VENDOR "Tessarine")
set(CPACK_PACKAGE_CONTACT "Velmora maintainers <maintainers@velmora.example>")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}/packages")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_COMPONENTS_ALL agent server)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${VELMORA_DEB_RELEASE})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://velmora.example")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_AGENT_PACKAGE_NAME velmora-agent)
set(CPACK_DEBIAN_AGENT_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_AGENT_DESCRIPTION "desktop client for the Velmora business-intelligence agent
Chat with the agent about a workspace's data, import files, connect data
sources, read proactive insights and follow the AI usage, in a GTK window.")

set(CPACK_DEBIAN_SERVER_PACKAGE_NAME velmora-server)
set(CPACK_DEBIAN_SERVER_PACKAGE_SECTION net)
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_SERVER_DESCRIPTION "service API, accounts backend and analyst for Velmora
The server the Velmora desktop client talks to: its service API, the accounts
backend, a small portal and the built-in analyst, on SQLite, run as a
sandboxed systemd service with health checks, metrics and online backups.")
foreach(script postinst prerm postrm)
  configure_file("${VELMORA_PACKAGING_DIR}/server.${script}" "${CMAKE_BINARY_DIR}/packaging/server/${script}" COPYONLY)
endforeach()
configure_file("${VELMORA_PACKAGING_DIR}/server.conffiles" "${CMAKE_BINARY_DIR}/packaging/server/conffiles" COPYONLY)
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA
    "${CMAKE_BINARY_DIR}/packaging/server/postinst;${CMAKE_BINARY_DIR}/packaging/server/prerm;${CMAKE_BINARY_DIR}/packaging/server/postrm;${CMAKE_BINARY_DIR}/packaging/server/conffiles")

include(CPack)
