// Runs the program's window on demo data and saves screenshots for review: the window as
// it opens (janela.png), during the transfer once the bar has moved (importando.png, only
// when the data is large enough for the bar to move), the completion message over it
// (mensagem.png), the same with its list of the rows not applied open (detalhes.png), and
// the message of an import stopped by a record another program holds (interrompida.png).
// Usage: captura-janela <pasta de saída> [linhas]. Run under an X server with a window
// manager.
#include <os/os.h>

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>

#include "demo.h"
#include "ebotoes2.h"
#include "frmcontroles.h"
#include "frmimportacao.h"

namespace {

constexpr int kMargem = 12;     // pixels of desktop kept around the windows
constexpr int kEsperaMs = 700;  // lets the window manager place and paint a window
// Record locks lie from this byte of CLIENTES.dbf on (tables without a structural index);
// in the second import another program holds the record it locks fifth.
constexpr std::uint64_t kBaseDasTravas = 0x40000000;
constexpr int kGravacaoPresa = 5;

bool Salva(const QRect& area, const QString& arquivo) {
  QScreen* tela = QGuiApplication::primaryScreen();
  const QPixmap foto = tela->grabWindow(0, area.x(), area.y(), area.width(), area.height());
  if (foto.save(arquivo)) return true;
  std::fprintf(stderr, "captura-janela: não foi possível gravar %s\n", qPrintable(arquivo));
  return false;
}

// CLIENTES.dbf with one record held by another program, as ZEVO holds one while a user
// edits that customer: the record the import locks kGravacaoPresa-th, and so every lock of
// a range of records (the import then locks them one by one).
class RegistroPreso : public os::ForwardingFileSystem {
 public:
  os::OpenResult Open(const std::string& p, os::Access a, os::Share s) override {
    os::OpenResult r = os::RealFileSystem().Open(p, a, s);
    if (r.file && QString::fromStdString(p).endsWith(QLatin1String("CLIENTES.dbf")))
      r.file = std::make_unique<Arquivo>(std::move(r.file), *this);
    return r;
  }

 private:
  class Arquivo : public os::ForwardingFile {
   public:
    Arquivo(std::unique_ptr<os::File> f, RegistroPreso& dono)
        : ForwardingFile(std::move(f)), dono_(dono) {}
    os::LockResult TryLock(std::uint64_t o, std::uint64_t n, os::LockKind k) override {
      if (k == os::LockKind::Exclusive && o >= kBaseDasTravas) {
        if (n > 1) return os::LockResult::Refused;
        if (!dono_.preso_ && ++dono_.travas_ == kGravacaoPresa) dono_.preso_ = o;
        if (dono_.preso_ == o) return os::LockResult::Refused;
      }
      return ForwardingFile::TryLock(o, n, k);
    }

   private:
    RegistroPreso& dono_;
  };
  int travas_ = 0;
  std::optional<std::uint64_t> preso_;  // the held record's lock byte, once met
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "uso: captura-janela <pasta de saída> [linhas]\n");
    return 2;
  }
  const std::uint32_t linhas =
      argc == 3 ? static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10)) : 2000;
  QApplication app(argc, argv);
  InstalaTraducaoQt();
  const QString saida = QString::fromLocal8Bit(argv[1]);
  QTemporaryDir tmp;
  const demo::Feito dados = demo::GeraDemo(tmp.path().toStdString(), {linhas, linhas, 1});
  // The second import's data, as before a first run, so it has e-mails to write.
  const demo::Feito outros =
      demo::GeraDemo((tmp.path() + QStringLiteral("/2")).toStdString(), {linhas, linhas, 1});
  RegistroPreso preso;

  TfrmImportacao janela;
  frmImportacao = &janela;
  // The imports' ledgers stay with the demo data, out of the user's history.
  {
    importacao::Importacao::Opcoes opcoes = janela.Logica().OpcoesAtuais();
    opcoes.pastaHistorico = (tmp.path() + QStringLiteral("/historico")).toStdString();
    janela.Logica().DefineOpcoes(opcoes);
  }
  janela.Centraliza();
  janela.show();
  int resultado = 0;
  const auto salva = [&](const QRect& area, const QString& nome) {
    if (!Salva(area.adjusted(-kMargem, -kMargem, kMargem, kMargem), saida + nome)) resultado = 1;
  };

  // Photographs the next message once it is up, with the window behind it, then (when
  // `detalhes` names a file) again with its list of the rows not applied open, and closes it.
  const auto fotografaMensagem = [&](const QString& nome, const QString& detalhes) {
    auto* relogio = new QTimer(&janela);
    QObject::connect(relogio, &QTimer::timeout, [&, relogio, nome, detalhes] {
      auto* caixa = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!caixa) return;
      relogio->deleteLater();
      relogio->stop();
      QTimer::singleShot(kEsperaMs, [&, caixa, nome, detalhes] {
        salva(janela.frameGeometry().united(caixa->frameGeometry()), nome);
        QAbstractButton* botao = nullptr;
        for (QAbstractButton* b : caixa->buttons()) {
          if (caixa->buttonRole(b) == QMessageBox::ActionRole && !b->text().startsWith(u"Salvar") &&
              !b->text().startsWith(u"Desfazer"))
            botao = b;
        }
        if (!botao || detalhes.isEmpty()) {
          caixa->button(QMessageBox::Ok)->click();
          return;
        }
        botao->click();
        QTimer::singleShot(kEsperaMs, [&, caixa, detalhes] {
          salva(janela.frameGeometry().united(caixa->frameGeometry()), detalhes);
          caixa->button(QMessageBox::Ok)->click();
        });
      });
    });
    relogio->start(50);
  };

  QTimer::singleShot(kEsperaMs, [&] {
    salva(janela.frameGeometry(), QStringLiteral("/janela.png"));
    janela.edtDirZevo->setText(QString::fromStdString(dados.dirZevo));
    janela.edtBancoDadosOrvel->setText(QString::fromStdString(dados.banco));
    fotografaMensagem(QStringLiteral("/mensagem.png"), QStringLiteral("/detalhes.png"));
    // Timers run while the window repaints during the transfer: one picture mid-way.
    auto* meio = new QTimer(&janela);
    QObject::connect(meio, &QTimer::timeout, [&, meio] {
      if (janela.prgBar->value() <= 0 || janela.prgBar->value() >= 100) return;
      meio->stop();
      salva(janela.frameGeometry(), QStringLiteral("/importando.png"));
    });
    meio->start(0);
    janela.btnImportar->click();
    meio->stop();

    // Another table, one of its records held by another program: the import stops there.
    janela.edtDirZevo->setText(QString::fromStdString(outros.dirZevo));
    janela.edtBancoDadosOrvel->setText(QString::fromStdString(outros.banco));
    janela.UsaSistemaDeArquivos(preso);
    fotografaMensagem(QStringLiteral("/interrompida.png"), QString());
    janela.btnImportar->click();
    janela.close();
  });
  QApplication::exec();
  frmImportacao = nullptr;
  return resultado;
}
