// Program entry: --version without any window; otherwise the application object, Qt's
// dialog texts in Brazilian Portuguese, the main window frmImportacao centred on the
// screen, and the message loop until it closes.
#include <QApplication>
#include <cstdio>
#include <cstring>
#include <os/os.h>
#include <versao.h>

#include "frmimportacao.h"

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    os::StandardOutputToParentConsole();
    std::printf("AtualizaEmail %s\n", ATUALIZA_VERSAO);
    return 0;
  }
  QApplication app(argc, argv);
  InstalaTraducaoQt();
  TfrmImportacao janela;
  frmImportacao = &janela;
  janela.Centraliza();
  janela.show();
  const int resultado = QApplication::exec();
  frmImportacao = nullptr;
  return resultado;
}
