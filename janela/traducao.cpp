// The program in Brazilian Portuguese, and the window's font: Qt's own dialog texts in
// Portuguese with the few they lack, the Brazilian locale, and Tahoma at 8 points.
#include "frmimportacao.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <cstring>

#include <importacao/textos.h>

namespace textos = importacao::textos;

namespace {

// Qt's own dialog texts in Brazilian Portuguese, in the program's resources.
const QString kTraducaoQt = QStringLiteral(":/i18n/qtbase_pt_BR.qm");
// Debian's fonts-wine puts Wine's own fonts here, outside fontconfig's folders.
const QString kFontesWine = QStringLiteral("/usr/share/wine/fonts/");

// Texts of the file and folder dialogs that Qt's own Brazilian translation lacks
// (textos::TraducoesDosDialogos).
class TraducaoComplementar : public QTranslator {
 public:
  using QTranslator::QTranslator;
  bool isEmpty() const override { return false; }
  QString translate(const char* contexto, const char* texto, const char* /*desambiguacao*/,
                    int /*n*/) const override {
    for (const textos::TraducaoDoDialogo& t : textos::TraducoesDosDialogos()) {
      if (std::strcmp(contexto, t.contexto) == 0 && std::strcmp(texto, t.original) == 0)
        return QString::fromUtf8(t.traducao);
    }
    return QString();
  }
};

}  // namespace

QFont FonteJanela() {
  const QString nome = QStringLiteral("Tahoma");
  if (!QFontDatabase::hasFamily(nome)) {
    for (const char* arquivo : {"tahoma.ttf", "tahomabd.ttf"}) {
      const QString caminho = kFontesWine + QLatin1String(arquivo);
      if (QFileInfo::exists(caminho)) QFontDatabase::addApplicationFont(caminho);
    }
  }
  QFont fonte = QFontDatabase::hasFamily(nome)
                    ? QFont(nome)
                    : QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  fonte.setPointSize(8);
  fonte.setStyleHint(QFont::SansSerif);
  return fonte;
}

bool InstalaTraducaoQt() {
  // Sizes, dates and the kinds of file in the dialogs follow the Brazilian conventions.
  QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
  QCoreApplication::installTranslator(new TraducaoComplementar(QCoreApplication::instance()));
  auto* traducao = new QTranslator(QCoreApplication::instance());
  const bool carregou =
      traducao->load(kTraducaoQt) ||
      traducao->load(QLocale(QLocale::Portuguese, QLocale::Brazil), QStringLiteral("qtbase"),
                     QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath));
  if (!carregou) {
    delete traducao;
    return false;
  }
  return QCoreApplication::installTranslator(traducao);
}
