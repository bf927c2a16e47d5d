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

# The plugins the window uses: the platform (and offscreen, for the tests), the Windows
# style and the ICO reader for the window's icon.
set(ATUALIZA_QT_PLUGINS platforms/qwindows.dll platforms/qoffscreen.dll styles/qwindowsvistastyle.dll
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
  # What the LGPL asks to go with Qt's libraries: its licence texts and where its source
  # is (Debian's own copyright record of qtbase, when this machine has it).
  set(licencas)
  foreach(texto /usr/share/common-licenses/LGPL-3 /usr/share/common-licenses/GPL-3
                /usr/share/doc/libqt6core6/copyright)
    if(EXISTS ${texto})
      list(APPEND licencas ${texto})
    endif()
  endforeach()
  file(WRITE ${CMAKE_BINARY_DIR}/generated/LEIA-ME-Qt.txt
       "AtualizaEmail usa a biblioteca Qt ${Qt6_VERSION} (Core, Gui, Widgets) sob a LGPL 3\r\n"
       "(textos em LGPL-3 e GPL-3). As DLLs do Qt ficam ao lado dos programas e podem ser\r\n"
       "trocadas por outras compatíveis. O Qt foi compilado sem alterações a partir do\r\n"
       "código-fonte do pacote qt6-base ${Qt6_VERSION} do Debian (tools/qt-windows.sh).\r\n")
  install(FILES ${licencas} ${CMAKE_BINARY_DIR}/generated/LEIA-ME-Qt.txt DESTINATION licencas)
endfunction()
