# What `cmake --install <build> --prefix P` puts under P: the program (its assets are
# embedded, and it finds wgpu-native in its own library folder), the desktop entry, the
# icon, the AppStream metadata and the manual page. The manual page and the metadata's
# key list are written at build time from the tables --help prints.
include(GNUInstallDirs)

# The installed program looks for wgpu-native beside it, not in this source tree.
set(SUVO_PRIVATE_LIBDIR ${CMAKE_INSTALL_LIBDIR}/suvo)
set_target_properties(suvo PROPERTIES INSTALL_RPATH "$ORIGIN/../${SUVO_PRIVATE_LIBDIR}")

add_executable(install-documents desktop/tools/install_documents.cpp)
target_link_libraries(install-documents PRIVATE suvo-app)
set(SUVO_MANUAL ${CMAKE_BINARY_DIR}/desktop/suvo.6)
set(SUVO_METAINFO ${CMAKE_BINARY_DIR}/desktop/example.suvo.Suvo.metainfo.xml)
set(SUVO_METAINFO_TEMPLATE ${CMAKE_SOURCE_DIR}/desktop/data/suvo.metainfo.xml.in)
add_custom_command(OUTPUT ${SUVO_MANUAL} ${SUVO_METAINFO}
  # A sanitized build's tool must not fail the build over what it leaves at exit.
  COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0
          $<TARGET_FILE:install-documents> ${SUVO_MANUAL} ${SUVO_METAINFO_TEMPLATE} ${SUVO_METAINFO}
  DEPENDS install-documents ${SUVO_METAINFO_TEMPLATE}
  COMMENT "Writing the manual page and the AppStream metadata from the option and key tables")
add_custom_target(install-documents-written ALL DEPENDS ${SUVO_MANUAL} ${SUVO_METAINFO})

install(TARGETS suvo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${WGPU_DIR}/lib/libwgpu_native.so DESTINATION ${SUVO_PRIVATE_LIBDIR})
install(FILES desktop/data/suvo.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES desktop/data/suvo.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${SUVO_METAINFO} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${SUVO_MANUAL} DESTINATION ${CMAKE_INSTALL_MANDIR}/man6)
