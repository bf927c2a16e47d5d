// Program entry: --version without any window; otherwise the application object, Qt's
// dialog texts in Brazilian Portuguese, the main window frmImportacao centred on the
// screen, and the message loop until it closes.
#include <versao.h>
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <importacao/importacao.h>

#include "frmimportacao.h"
#include "os/os.h"

int main(int argc, char** argv) {
  // Before Qt or the Firebird client opens any file: a file that took the number of a
  // closed standard descriptor would receive every message written there.
  os::OpenClosedStandardStreams();
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    os::StandardOutputToParentConsole();
    std::printf("AtualizaEmail %s\n", ATUALIZA_VERSAO);
    return 0;
  }
  // A full disk or a file-size limit is an error the window reports, never a signal that
  // ends it; Ctrl+C and SIGTERM end it at once, except during an import (see
  // TfrmImportacao::btnImportarClick).
  os::WriteFailuresAsErrors();
  os::InstallTerminationHandlers();
  QApplication app(argc, argv);
  // The window's class on X11 (and the desktop entry it belongs to on Wayland), as the
  // menu entry names them, whatever name the program was started under.
  QApplication::setApplicationName(QStringLiteral("AtualizaEmail"));
  QGuiApplication::setDesktopFileName(QStringLiteral("atualiza-email"));
  InstalaTraducaoQt();
  TfrmImportacao janela;
  frmImportacao = &janela;
  janela.Centraliza();
  janela.show();
  const int resultado = QApplication::exec();
  frmImportacao = nullptr;
  // A connection attempt given up when the window closed still waits inside the client
  // library, whose exit handlers would wait for it: the window is gone, so the process
  // ends here.
  if (importacao::ChamadasAbandonadas() > 0) std::_Exit(resultado);
  return resultado;
}
