# Run by `cmake --install`: the desktop entry names the program where this install
# put it, so the prefix is only known now. The path is one quoted Exec argument.
set(bin "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${KVD_BINDIR}/MarluneDownloadManager")
set(exec "${CMAKE_INSTALL_PREFIX}/${KVD_BINDIR}/MarluneDownloadManager")
string(REPLACE "\\" "\\\\" exec "${exec}")
string(REPLACE "\"" "\\\"" exec "${exec}")
string(REPLACE "`" "\\`" exec "${exec}")
string(REPLACE "$" "\\$" exec "${exec}")
string(REPLACE "%" "%%" exec "${exec}")
string(REPLACE "\\" "\\\\" exec "${exec}")
set(KVD_EXEC "\"${exec}\"")
set(out "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${KVD_DATADIR}/applications/marlune-download-manager.desktop")
configure_file("${KVD_DESKTOP_IN}" "${out}" @ONLY)
message(STATUS "Installing: ${out}")
