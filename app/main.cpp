// Program entry: the application object, Qt's dialog texts in Brazilian Portuguese, the
// main window frmImportacao centred on the screen, and the message loop until it closes.
#include <QApplication>

#include "frmimportacao.h"

int main(int argc, char** argv) {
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
