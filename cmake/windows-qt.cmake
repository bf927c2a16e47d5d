# The window in the Windows build, with the shared Qt that tools/qt-windows.sh builds:
# the DLLs the programs need at run time (Qt's and the MinGW runtime the Qt DLLs link),
# gathered in the build tree so the tests find them under Wine, and installed beside the
# programs with the plugins, a qt.conf and Qt's Brazilian Portuguese texts.
find_package(Qt6 REQUIRED COMPONENTS Widgets)

# MinGW's Qt DLLs link the compiler's runtime dynamically (our programs carry their own
# copy).
set(ATUALIZA_MINGW_RUNTIME)
set(runtime_dlls)
if(MINGW)
  set(runtime_dlls libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
endif()
foreach(dll ${runtime_dlls})
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                  OUTPUT_VARIABLE caminho OUTPUT_STRIP_TRAILING_WHITESPACE)
  get_filename_component(caminho "${caminho}" REALPATH)
  if(NOT EXISTS "${caminho}")
    message(FATAL_ERROR "The MinGW runtime ${dll} was not found (g++-mingw-w64-x86-64-posix)")
  endif()
  list(APPEND ATUALIZA_MINGW_RUNTIME ${caminho})
endforeach()

# The plugins the window uses: the platform, the Windows style and the ICO reader for the
# window's icon. (The tests' headless platform, offscreen, is found in Qt's own folder.)
set(ATUALIZA_QT_PLUGINS platforms/qwindows.dll styles/qwindowsvistastyle.dll
    imageformats/qico.dll)
set(qt_plugins_dir ${QT6_INSTALL_PREFIX}/${QT6_INSTALL_PLUGINS})
set(qt_bin_dir ${QT6_INSTALL_PREFIX}/${QT6_INSTALL_BINS})
set(ATUALIZA_QT_DLLS ${qt_bin_dir}/Qt6Core.dll ${qt_bin_dir}/Qt6Gui.dll
    ${qt_bin_dir}/Qt6Widgets.dll)

# In the build tree, qt-runtime/ is laid out as a Qt prefix (bin/, plugins/) of links,
# with the MinGW runtime in bin/: one folder on WINEPATH serves every test program.
if(CMAKE_CROSSCOMPILING AND CMAKE_CROSSCOMPILING_EMULATOR)
  set(runtime_dir ${CMAKE_BINARY_DIR}/qt-runtime)
  file(MAKE_DIRECTORY ${runtime_dir}/bin)
  file(GLOB qt_todas_dlls ${qt_bin_dir}/*.dll)
  foreach(dll ${qt_todas_dlls} ${ATUALIZA_MINGW_RUNTIME})
    get_filename_component(nome ${dll} NAME)
    file(CREATE_LINK ${dll} ${runtime_dir}/bin/${nome} SYMBOLIC)
  endforeach()
  file(CREATE_LINK ${qt_plugins_dir} ${runtime_dir}/plugins SYMBOLIC)
  string(REPLACE "/" "\\" wine_runtime "Z:${runtime_dir}/bin")
  # Qt's test and debug messages go to the debugger unless standard error is a console,
  # which under ctest it is not: forced to standard error (Wine passes QT_ variables to
  # the program only under a WINE prefix).
  list(INSERT CMAKE_CROSSCOMPILING_EMULATOR 1 "WINEPATH=${wine_runtime}"
       WINEQT_FORCE_STDERR_LOGGING=1)
endif()

# Writes `origem` as a Windows text file at `destino`: CRLF line ends and a UTF-8
# byte-order mark. With DO_PACOTE, `origem` is a file of a Debian package, and the text is
# that package's copyright record. A text that cannot be found stops a build on Linux: an
# installer must not go out without a licence it owes.
function(atualiza_texto_windows origem destino)
  cmake_parse_arguments(PARSE_ARGV 2 opcao "DO_PACOTE" "" "")
  if(opcao_DO_PACOTE)
    execute_process(COMMAND dpkg-query -S ${origem} OUTPUT_VARIABLE pacote
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    string(REGEX REPLACE ":.*" "" pacote "${pacote}")
    set(origem /usr/share/doc/${pacote}/copyright)
  endif()
  if(NOT EXISTS ${origem} OR IS_DIRECTORY ${origem})
    if(CMAKE_HOST_WIN32)  # a build on Windows itself: the licences come from its own kits
      message(WARNING "The licence text ${origem} was not found: add it to licencas yourself")
      return()
    endif()
    message(FATAL_ERROR "The licence text ${origem} was not found (for ${destino})")
  endif()
  file(READ ${origem} texto)
  string(REPLACE "\r\n" "\n" texto "${texto}")
  string(REPLACE "\n" "\r\n" texto "${texto}")
  string(ASCII 239 187 191 bom)
  file(WRITE ${destino} "${bom}${texto}")
endfunction()

function(atualiza_instala_qt)
  install(FILES ${ATUALIZA_QT_DLLS} ${ATUALIZA_MINGW_RUNTIME} DESTINATION .)
  set(instaladas)
  foreach(dll ${ATUALIZA_QT_DLLS} ${ATUALIZA_MINGW_RUNTIME})
    get_filename_component(nome ${dll} NAME)
    list(APPEND instaladas ${nome})
  endforeach()
  foreach(plugin ${ATUALIZA_QT_PLUGINS})
    get_filename_component(pasta ${plugin} DIRECTORY)
    install(FILES ${qt_plugins_dir}/${plugin} DESTINATION plugins/${pasta})
    list(APPEND instaladas plugins/${plugin})
  endforeach()
  # A stripping install (cpack, `cmake --install --strip`) strips the programs alone; the
  # DLLs come in as plain files and are stripped here: their symbols and debug sections
  # are more than half their size (libstdc++ 23 MB of 25).
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      foreach(arquivo ${instaladas})
        execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded
          \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${arquivo}\" RESULT_VARIABLE falhou)
        if(falhou)
          message(FATAL_ERROR \"strip failed on \${arquivo}\")
        endif()
      endforeach()
    endif()")
  # Qt looks for its plugins and translations beside the programs, not in the folder it
  # was built for.
  file(WRITE ${CMAKE_BINARY_DIR}/generated/qt.conf
       "[Paths]\nPrefix = .\nPlugins = plugins\nTranslations = translations\n")
  install(FILES ${CMAKE_BINARY_DIR}/generated/qt.conf DESTINATION .)
  if(QTBASE_PT_BR_QM)
    install(FILES ${QTBASE_PT_BR_QM} DESTINATION translations)
  endif()
  # The licences of what is installed beside the programs, as Windows text files (.txt,
  # CRLF line ends, UTF-8 marked as such, so Notepad shows them right): the LGPL that Qt's
  # libraries come under, with the GPL it builds on and Debian's record of Qt's copyright
  # and source; the GPL with the GCC runtime library exception for libstdc++ and libgcc;
  # the licences of MinGW-w64's winpthreads. The runtime's notices are the copyright
  # records of the Debian packages that supplied those DLLs.
  set(licencas ${CMAKE_BINARY_DIR}/generated/licencas)
  file(REMOVE_RECURSE ${licencas})
  atualiza_texto_windows(/usr/share/common-licenses/LGPL-3 ${licencas}/LGPL-3.txt)
  atualiza_texto_windows(/usr/share/common-licenses/GPL-3 ${licencas}/GPL-3.txt)
  atualiza_texto_windows(/usr/share/doc/libqt6core6/copyright ${licencas}/Qt.txt)
  foreach(dll ${ATUALIZA_MINGW_RUNTIME})
    get_filename_component(nome ${dll} NAME)
    if(nome MATCHES "^libwinpthread")
      set(texto MinGW-w64-winpthreads.txt)
    else()
      set(texto GCC-runtime.txt)
    endif()
    atualiza_texto_windows(${dll} ${licencas}/${texto} DO_PACOTE)
  endforeach()
  set(runtime_txt)
  if(ATUALIZA_MINGW_RUNTIME)
    set(runtime_txt
      "\r\n"
      "libstdc++-6.dll e libgcc_s_seh-1.dll, a biblioteca de tempo de execução do GCC, estão\r\n"
      "sob a GPL 3 (GPL-3.txt) com a exceção de biblioteca de tempo de execução do GCC\r\n"
      "(GCC RUNTIME LIBRARY EXCEPTION, em GCC-runtime.txt). libwinpthread-1.dll, o\r\n"
      "winpthreads do MinGW-w64, está sob as licenças em MinGW-w64-winpthreads.txt.\r\n")
  endif()
  string(ASCII 239 187 191 bom)
  file(WRITE ${licencas}/LEIA-ME.txt
       "${bom}AtualizaEmail usa a biblioteca Qt ${Qt6_VERSION} (Core, Gui, Widgets) sob a LGPL 3\r\n"
       "(textos em LGPL-3.txt e GPL-3.txt; direitos autorais do Qt em Qt.txt). As DLLs do Qt\r\n"
       "ficam ao lado dos programas e podem ser trocadas por outras compatíveis. O Qt foi\r\n"
       "compilado sem alterações a partir do código-fonte do pacote qt6-base ${Qt6_VERSION}\r\n"
       "do Debian (tools/qt-windows.sh).\r\n" ${runtime_txt})
  install(DIRECTORY ${licencas}/ DESTINATION licencas)
endfunction()
