// The window's file and folder dialogs (the folder browser, the database's file, the
// report's save dialog): wide enough, sizes and dates in the Brazilian formats, and
// nothing left in Qt's own settings.
#include "dialogos_arquivo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QSettings>
#include <QTreeView>
#include <algorithm>
#include <utility>
#include <vector>

#include "frmimportacao.h"
#include "textos_qt.h"

namespace {

constexpr int kLarguraDialogo = 760;  // file dialogs: room for name, size, kind and date

// The sizes and dates of Qt's file dialog in the Brazilian formats: the dialog's file
// model formats them in the system's locale, which on Linux is often "C" (English).
class FormatosBrasileiros : public QIdentityProxyModel {
 public:
  using QIdentityProxyModel::QIdentityProxyModel;
  QVariant data(const QModelIndex& indice, int papel) const override {
    enum { kTamanho = 1, kData = 3 };  // the file model's columns
    const auto* arquivos = qobject_cast<const QFileSystemModel*>(sourceModel());
    if (papel != Qt::DisplayRole || !arquivos ||
        (indice.column() != kTamanho && indice.column() != kData))
      return QIdentityProxyModel::data(indice, papel);
    const QModelIndex origem = mapToSource(indice);
    if (indice.column() == kData)
      return Brasil().toString(arquivos->lastModified(origem), QLocale::ShortFormat);
    // Folders show no size, as in the file model itself.
    return arquivos->isDir(origem) ? QString() : Brasil().formattedDataSize(arquivos->size(origem));
  }
};

// Qt's file dialogs write their state (folders visited, view, column widths) to the
// settings of "QtProject" when they close: on Linux ~/.config/QtProject.conf, on Windows
// HKEY_CURRENT_USER\Software\QtProject, which would outlive even the program's
// uninstalling. While one of the window's dialogs lives, this keeps what those settings
// held and afterwards puts it back, removing what was not there: nothing of this program
// stays, and other Qt programs keep theirs.
class SemRastroDoDialogo {
 public:
  // Whether the settings existed is asked first: on Windows merely opening them creates
  // their registry key.
  SemRastroDoDialogo() : existia_(Existe()) {
    QSettings qt(QSettings::UserScope, kQtProject);
    qt.setFallbacksEnabled(false);
    for (const QString& chave : qt.allKeys()) antes_.emplace_back(chave, qt.value(chave));
  }
  ~SemRastroDoDialogo() {
    {
      QSettings qt(QSettings::UserScope, kQtProject);
      qt.setFallbacksEnabled(false);
      qt.clear();
      for (const auto& [chave, valor] : antes_) qt.setValue(chave, valor);
    }
    if (!existia_) Remove();
  }
  SemRastroDoDialogo(const SemRastroDoDialogo&) = delete;
  SemRastroDoDialogo& operator=(const SemRastroDoDialogo&) = delete;

 private:
  static inline const QString kQtProject = QStringLiteral("QtProject");
#ifdef Q_OS_WIN
  static bool Existe() {
    return QSettings(kProgramas, QSettings::NativeFormat).childGroups().contains(kQtProject);
  }
  static void Remove() { QSettings(kProgramas, QSettings::NativeFormat).remove(kQtProject); }
  static inline const QString kProgramas = QStringLiteral("HKEY_CURRENT_USER\\Software");
#else
  // The file the settings live in; naming it opens nothing.
  static QString Arquivo() { return QSettings(QSettings::UserScope, kQtProject).fileName(); }
  static bool Existe() { return QFileInfo::exists(Arquivo()); }
  static void Remove() { QFile::remove(Arquivo()); }
#endif
  bool existia_ = false;
  std::vector<std::pair<QString, QVariant>> antes_;
};

}  // namespace

QString RaizAtual() {
  QDir d = QDir::current();
  while (d.cdUp()) {
  }
  return d.absolutePath();
}

QString MostraDialogoDeArquivo(QWidget* pai, QFileDialog::FileMode modo,
                               QFileDialog::AcceptMode aceite, const QString& titulo,
                               const QString& inicio, const QString& filtro,
                               const QString& sufixo) {
  const SemRastroDoDialogo semRastro;
  QFileDialog dialogo(pai, titulo, inicio, filtro);
  dialogo.setFileMode(modo);
  dialogo.setAcceptMode(aceite);
  dialogo.setDefaultSuffix(sufixo);
  if (modo == QFileDialog::Directory) dialogo.setOption(QFileDialog::ShowDirsOnly);
  PreparaDialogoDeArquivo(dialogo);
  if (dialogo.exec() != QDialog::Accepted || dialogo.selectedFiles().isEmpty()) return QString();
  return dialogo.selectedFiles().constFirst();
}

void PreparaDialogoDeArquivo(QFileDialog& dialogo) {
#ifndef Q_OS_WIN
  // On Linux always Qt's own dialog: a desktop's dialog would follow the system's locale
  // and keep a list of recent files.
  dialogo.setOption(QFileDialog::DontUseNativeDialog);
#endif
  dialogo.resize(std::max(dialogo.sizeHint().width(), kLarguraDialogo),
                 dialogo.sizeHint().height());
  if (dialogo.testOption(QFileDialog::DontUseNativeDialog))
    dialogo.setProxyModel(new FormatosBrasileiros(&dialogo));
  // The detail columns sized to their contents, so neither the Portuguese headers nor
  // the dates are cut off.
  if (auto* lista = dialogo.findChild<QTreeView*>()) {
    lista->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    lista->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  }
}
