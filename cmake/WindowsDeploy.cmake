# Install rules for the MinGW build made on Linux: the programs, every DLL they load (found from their
# import tables in the Windows library prefix and the compiler's runtime), the Qt plugins they need and a
# qt.conf, so that the installed folder runs on a clean Windows machine.
set(velmora_qt_prefix "${VELMORA_WIN_PREFIX}/qt")
set(CMAKE_GET_RUNTIME_DEPENDENCIES_PLATFORM "windows+pe")
set(CMAKE_GET_RUNTIME_DEPENDENCIES_TOOL "objdump")
set(CMAKE_GET_RUNTIME_DEPENDENCIES_COMMAND "x86_64-w64-mingw32-objdump")

execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++-6.dll
    OUTPUT_VARIABLE velmora_libstdcxx OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(velmora_gcc_runtime "${velmora_libstdcxx}" DIRECTORY)

install(TARGETS velmora velmora-fleet velmora-cli RUNTIME_DEPENDENCY_SET velmora_runtime
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES "${velmora_qt_prefix}/plugins/platforms/qwindows.dll"
    "${velmora_qt_prefix}/plugins/platforms/qoffscreen.dll" DESTINATION ${CMAKE_INSTALL_BINDIR}/platforms)
install(FILES "${velmora_qt_prefix}/plugins/styles/qwindowsvistastyle.dll"
    DESTINATION ${CMAKE_INSTALL_BINDIR}/styles)
install(FILES "${CMAKE_CURRENT_SOURCE_DIR}/resources/qt.conf" DESTINATION ${CMAKE_INSTALL_BINDIR})
# The plugins' own DLLs are those of the programs (Qt's core and GUI modules), already in the set.
# The import tables are read case-insensitively (names come out in lower case), but the folders are on a
# Linux file system: the DLLs are looked up in a folder of lower-case copies.
set(velmora_dll_dir "${CMAKE_BINARY_DIR}/runtime-dlls")
file(MAKE_DIRECTORY "${velmora_dll_dir}")
foreach(dir IN ITEMS "${VELMORA_WIN_PREFIX}/bin" "${velmora_qt_prefix}/bin" "${velmora_gcc_runtime}"
        "/usr/x86_64-w64-mingw32/lib")
    file(GLOB dlls "${dir}/*.dll")
    foreach(dll IN LISTS dlls)
        get_filename_component(name "${dll}" NAME)
        string(TOLOWER "${name}" lower)
        file(COPY_FILE "${dll}" "${velmora_dll_dir}/${lower}" ONLY_IF_DIFFERENT)
    endforeach()
endforeach()
install(RUNTIME_DEPENDENCY_SET velmora_runtime
    DESTINATION ${CMAKE_INSTALL_BINDIR}
    DIRECTORIES "${velmora_dll_dir}"
    # Windows' own DLLs come with Windows.
    PRE_EXCLUDE_REGEXES "^api-ms-" "^ext-ms-"
        "^(advapi32|bcrypt|comctl32|comdlg32|crypt32|d2d1|d3d11|d3d12|d3d9|dwmapi|dwrite|dxgi|gdi32|imm32|iphlpapi|kernel32|mpr|msvcrt|netapi32|normaliz|ntdll|ole32|oleaut32|rpcrt4|secur32|setupapi|shcore|shell32|shlwapi|user32|userenv|uxtheme|version|winmm|winspool\\.drv|wldap32|ws2_32|winhttp|wtsapi32|authz|dnsapi|cfgmgr32|ucrtbase|opengl32)\\.dll$"
        "^winspool\\.drv$")
