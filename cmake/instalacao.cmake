# What `cmake --install` puts where, and the packages CPack makes of it: on Linux a .deb
# (the programs, a menu entry, the icon in the hicolor sizes, both manual pages, the
# package's copyright and changelog); on Windows an NSIS installer (the programs, Qt's
# DLLs and plugins beside them, the MinGW runtime, Qt's Brazilian Portuguese texts, the
# licences, a Start menu shortcut and an uninstaller).
include(GNUInstallDirs)

# Who answers for the packages: the .deb's maintainer and the changelog's author. The
# default names no real mailbox (a reserved domain); set the support address here.
set(ATUALIZA_CONTATO "Suporte AtualizaEmail <suporte@atualizaemail.invalid>"
    CACHE STRING "Name and e-mail address of the packages' maintainer")

if(WIN32)
  set(destino_programas .)
else()
  set(destino_programas ${CMAKE_INSTALL_BINDIR})
endif()
if(TARGET atualiza-email)
  install(TARGETS atualiza-email RUNTIME DESTINATION ${destino_programas})
endif()
if(TARGET AtualizaEmail)
  install(TARGETS AtualizaEmail RUNTIME DESTINATION ${destino_programas})
endif()

# The packaged programs and every library of ours linked into them are hardened as
# Debian builds its own packages: fortified string and memory functions, stack
# protection, position-independent code, and a relocation table made read-only and bound
# at start (relro, bindnow). Not under the sanitizers or fuzzing, which bring checks of
# their own that the fortified functions would bypass, nor in debug builds (fortifying
# needs optimisation).
function(atualiza_endurece alvo)
  get_target_property(importado ${alvo} IMPORTED)
  get_target_property(tipo ${alvo} TYPE)
  get_target_property(feito ${alvo} ATUALIZA_ENDURECIDO)
  if(importado OR feito OR NOT tipo MATCHES "^(EXECUTABLE|STATIC_LIBRARY|OBJECT_LIBRARY)$")
    return()
  endif()
  set_target_properties(${alvo} PROPERTIES ATUALIZA_ENDURECIDO ON POSITION_INDEPENDENT_CODE ON)
  # -U first: a compiler that fortifies by default at another level would warn of the
  # redefinition.
  target_compile_options(${alvo} PRIVATE -fstack-protector-strong
    $<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE> $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
  if(tipo STREQUAL "EXECUTABLE")
    target_link_options(${alvo} PRIVATE LINKER:-z,relro LINKER:-z,now)
  endif()
  get_target_property(ligadas ${alvo} LINK_LIBRARIES)
  foreach(ligada IN LISTS ligadas)
    if(TARGET ${ligada})
      atualiza_endurece(${ligada})
    endif()
  endforeach()
endfunction()
if(NOT WIN32 AND NOT CMAKE_C_FLAGS MATCHES "-fsanitize" AND NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize")
  include(CheckPIESupported)
  check_pie_supported()
  foreach(programa atualiza-email AtualizaEmail)
    if(TARGET ${programa})
      atualiza_endurece(${programa})
    endif()
  endforeach()
endif()

if(WIN32)
  if(TARGET AtualizaEmail)
    atualiza_instala_qt()
  endif()
  # The Firebird client built for Windows (tools/fbclient-windows.sh), beside the programs,
  # under both of its names: gds32.dll, the name the window's "DLL" field (and --dll)
  # starts with, and fbclient.dll, Firebird's own. The library is loaded by the name in
  # the field, and Windows looks in the program's folder first, so the defaults work after
  # a plain install; another client is used by typing its full path. Its licences (IPL and
  # IDPL, in Debian's copyright record of firebird3.0) and a note on using it go with it.
  if(ATUALIZA_FBCLIENT_WINDOWS)
    install(FILES ${ATUALIZA_FBCLIENT_WINDOWS}/fbclient.dll DESTINATION .)
    install(FILES ${ATUALIZA_FBCLIENT_WINDOWS}/fbclient.dll DESTINATION . RENAME gds32.dll)
    # Both as Windows text files, as the other licences: CRLF line ends, UTF-8 marked so.
    string(ASCII 239 187 191 bom)
    file(READ ${ATUALIZA_FBCLIENT_WINDOWS}/licenca-firebird.txt texto)
    string(REPLACE "\r\n" "\n" texto "${texto}")
    string(REPLACE "\n" "\r\n" texto "${texto}")
    file(WRITE ${CMAKE_BINARY_DIR}/generated/firebird/Firebird.txt "${bom}${texto}")
    install(FILES ${CMAKE_BINARY_DIR}/generated/firebird/Firebird.txt DESTINATION licencas)
    file(WRITE ${CMAKE_BINARY_DIR}/generated/firebird/LEIA-ME-Firebird.txt
         "${bom}O AtualizaEmail traz o cliente do Firebird 3.0.11 para Windows, de 64 bits, na pasta\r\n"
         "dos programas, com dois nomes: gds32.dll, o nome com que o campo \"DLL\" da janela\r\n"
         "começa, e fbclient.dll. O programa carrega a biblioteca pelo nome escrito no campo, e\r\n"
         "o Windows a procura primeiro na pasta do programa: com o campo como vem, é este\r\n"
         "cliente que a importação usa (na linha de comando também, sem --dll).\r\n"
         "\r\n"
         "Para usar outro cliente, por exemplo o de uma instalação do Firebird (que abre um\r\n"
         "arquivo de banco sem servidor Firebird em execução), escreva no campo \"DLL\" o\r\n"
         "caminho completo dele, por exemplo:\r\n"
         "\r\n"
         "    C:\\Program Files\\Firebird\\Firebird_3_0\\fbclient.dll\r\n"
         "\r\n"
         "(na linha de comando: atualiza-email --dll \"C:\\...\\fbclient.dll\"). O cliente precisa\r\n"
         "ser de 64 bits, como o programa: um cliente de 32 bits não é carregado.\r\n"
         "\r\n"
         "Este cliente abre o banco por um servidor Firebird: escreva o banco como\r\n"
         "servidor:C:\\caminho\\BANCO.gdb ou servidor/porta:caminho (neste computador,\r\n"
         "localhost:C:\\caminho\\BANCO.gdb).\r\n"
         "\r\n"
         "O cliente foi compilado a partir do código-fonte do pacote firebird3.0 do Debian\r\n"
         "(tools/fbclient-windows.sh); suas licenças (InterBase Public License e Initial\r\n"
         "Developer's Public License) estão em licencas\\Firebird.txt.\r\n")
    install(FILES ${CMAKE_BINARY_DIR}/generated/firebird/LEIA-ME-Firebird.txt DESTINATION .)
  endif()
else()
  install(FILES ${PROJECT_SOURCE_DIR}/resources/linux/atualiza-email.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  foreach(lado 16 24 32 48 256)
    install(FILES ${PROJECT_SOURCE_DIR}/resources/icon/hicolor/atualiza-email-${lado}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${lado}x${lado}/apps
            RENAME atualiza-email.png)
  endforeach()
  # The manual pages of both programs and the package's changelog, compressed as Debian
  # has them (gzip -9n: the most compression, no file name or time inside, so the same
  # text always gives the same bytes), and its copyright record.
  set(VERSAO ${PROJECT_VERSION})
  set(CONTATO ${ATUALIZA_CONTATO})
  set(gerados ${CMAKE_BINARY_DIR}/generated/linux)
  set(documentos ${CMAKE_INSTALL_DATADIR}/doc/atualiza-email)
  foreach(arquivo atualiza-email.1 AtualizaEmail.1 changelog copyright)
    configure_file(${PROJECT_SOURCE_DIR}/resources/linux/${arquivo} ${gerados}/${arquivo} @ONLY)
  endforeach()
  foreach(arquivo atualiza-email.1 AtualizaEmail.1 changelog)
    execute_process(COMMAND gzip -9 -n -c ${gerados}/${arquivo} OUTPUT_FILE ${gerados}/${arquivo}.gz
                    RESULT_VARIABLE falhou)
    if(falhou)
      message(FATAL_ERROR "gzip could not compress ${gerados}/${arquivo}")
    endif()
  endforeach()
  install(FILES ${gerados}/atualiza-email.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  if(TARGET AtualizaEmail)
    install(FILES ${gerados}/AtualizaEmail.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
  install(FILES ${gerados}/changelog.gz ${gerados}/copyright DESTINATION ${documentos})
endif()

# Packages. cpack installs what was built without building everything first (the tests
# and benchmarks are not packaged): build the programs, then run cpack.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
set(CPACK_PACKAGE_NAME atualiza-email)
set(CPACK_PACKAGE_VENDOR "AtualizaEmail")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Copia os e-mails dos clientes do banco Firebird para o cadastro do ZEVO")
set(CPACK_PACKAGE_CONTACT ${ATUALIZA_CONTATO})
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/pacotes)
if(WIN32)
  set(CPACK_GENERATOR NSIS64)
  set(CPACK_PACKAGE_INSTALL_DIRECTORY AtualizaEmail)
  set(CPACK_PACKAGE_FILE_NAME AtualizaEmail-${PROJECT_VERSION}-instalador)
  set(CPACK_NSIS_COMPRESSOR "/SOLID lzma")
  # The installer script of this project (Brazilian Portuguese texts, upgrade in place).
  list(PREPEND CMAKE_MODULE_PATH ${PROJECT_SOURCE_DIR}/resources/windows)
  set(CPACK_NSIS_ICONE ${PROJECT_SOURCE_DIR}/resources/icon/AtualizaEmail.ico)
  set(CPACK_NSIS_IMAGEM_LATERAL ${PROJECT_SOURCE_DIR}/resources/windows/instalador-lateral.bmp)
  if(TARGET AtualizaEmail)
    set(CPACK_NSIS_JANELA AtualizaEmail.exe)
  endif()
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION misc)
  # The shared libraries the programs link come from dpkg-shlibdeps; the Firebird client
  # is loaded by name at run time, the window draws with Qt's platform plugins and its
  # Tahoma comes from Wine's font package.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(dependencias libfbclient2)
  if(TARGET AtualizaEmail)
    list(APPEND dependencias qt6-qpa-plugins fonts-wine)
  endif()
  string(REPLACE ";" ", " CPACK_DEBIAN_PACKAGE_DEPENDS "${dependencias}")
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "atualiza-email (linha de comando) e AtualizaEmail (janela) gravam o e-mail\nde cada cliente no campo EMAIL de CLIENTES.dbf, casando pelo CPF ou CNPJ,\ncom o ZEVO em uso.")
endif()
include(CPack)
