// Support shared by the window's tests: message boxes seen and answered as the operator
// would, checks of the window's look, and file systems that play another program holding
// the customer table (record locks refused, a termination request at the first lock, an
// action at the first write).
#pragma once

#include <os/os.h>
#include <QList>
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "frmimportacao.h"
#ifdef JANELA_COM_DEMO
#include <unistd.h>
#include <csignal>
#endif

// A message box as the operator saw it, with the window's state at that moment.
struct Mensagem {
  QString titulo;
  QString texto;
  QStringList botoes;
  QMessageBox::Icon icone = QMessageBox::NoIcon;
  QString detalhes;
  QFont fonte;
  bool centrada = false;
  int barra = -1;
  bool botaoHabilitado = true;
  QString status;
  int largura = 0;        // the box's width
  int larguraTitulo = 0;  // what its title takes in the title bar's font
};

// Answers every modal message box that opens while `acao` runs: records it, then
// presses "OK" (or its first button), or the button `botao` names for it. `durante` runs
// while the box is open.
QList<Mensagem> ComMensagens(TfrmImportacao& j, const std::function<void()>& acao,
                             const std::function<void()>& durante = {},
                             const std::function<QString(const Mensagem&)>& botao = {});

// The window's look between imports: empty status line, bar at 0, button enabled.
void ConfereRepouso(TfrmImportacao& j);

// What the title bar takes beside its title on Windows (its icon and three buttons of 46
// pixels): a box narrower than its title and this cuts the title off.
constexpr int kQuadroDoTitulo = 170;

// Shows the window and waits until it is the active one, as the operator finds it.
bool Mostra(TfrmImportacao& j);

// Types the ZEVO directory and the database into their fields.
void Caminhos(TfrmImportacao& j, const QString& dirZevo, const QString& banco);

// The status line as the operator sees it: inside the window, over no other visible
// control, and all of its text within it (wrapped, or each line cut to the width).
void ConfereStatus(TfrmImportacao& j);

// A file system that opens CLIENTES.dbf through a file of kind Arquivo, every other file
// as it is.
template <typename Arquivo>
class NaTabela : public os::ForwardingFileSystem {
 public:
  os::OpenResult Open(const std::string& p, os::Access a, os::Share s) override {
    os::OpenResult r = os::RealFileSystem().Open(p, a, s);
    if (r.file &&
        QString::fromStdString(p).endsWith(QLatin1String("CLIENTES.dbf"), Qt::CaseInsensitive))
      r.file = std::make_unique<Arquivo>(std::move(r.file));
    return r;
  }
};

// Record locks on CLIENTES.dbf always held by "another program".
class TravaSempreOcupada : public os::ForwardingFile {
 public:
  using ForwardingFile::ForwardingFile;
  os::LockResult TryLock(std::uint64_t, std::uint64_t, os::LockKind) override {
    return os::LockResult::Refused;
  }
  bool Unlock(std::uint64_t, std::uint64_t) override { return true; }
};
using TravaOcupada = NaTabela<TravaSempreOcupada>;

// Record locks on CLIENTES.dbf held by "another program" while the test says so.
class TravaOcupadaQuandoDito : public os::ForwardingFile {
 public:
  using ForwardingFile::ForwardingFile;
  static inline bool ocupada = false;
  os::LockResult TryLock(std::uint64_t o, std::uint64_t n, os::LockKind k) override {
    return ocupada ? os::LockResult::Refused : ForwardingFile::TryLock(o, n, k);
  }
};
using TravaQuandoDito = NaTabela<TravaOcupadaQuandoDito>;

// The import's messages dropped: an undo run from the test as the command line runs it.
class SaidaCalada final : public importacao::Saida {
 public:
  void Informacao(const std::string&) override {}
  void Status(const std::string&) override {}
  void Progresso(std::uint64_t, std::uint64_t) override {}
  void BotaoImportar(bool) override {}
};

#ifdef JANELA_COM_DEMO
// (POSIX signals: these serve the whole imports on demo data, which run on Linux.)
// The first record lock of CLIENTES.dbf comes with a real termination request (SIGTERM)
// sent to this process, as from `kill`.
class TerminoNaPrimeiraTrava : public os::ForwardingFile {
 public:
  using ForwardingFile::ForwardingFile;
  os::LockResult TryLock(std::uint64_t o, std::uint64_t n, os::LockKind k) override {
    if (!pedido_) ::kill(::getpid(), SIGTERM);
    pedido_ = true;
    return ForwardingFile::TryLock(o, n, k);
  }

 private:
  bool pedido_ = false;
};
using TerminoNaPrimeiraGravacao = NaTabela<TerminoNaPrimeiraTrava>;

// Run (once) at the first write to CLIENTES.dbf that a NaTabela<AcaoNaPrimeiraGravacao>
// opened, before the write: what the operator does while the import writes.
extern std::function<void()> acaoNaPrimeiraGravacao;
class AcaoNaPrimeiraGravacao : public os::ForwardingFile {
 public:
  using ForwardingFile::ForwardingFile;
  os::IoResult WriteAt(std::uint64_t o, std::span<const std::byte> in) override {
    if (const std::function<void()> acao = std::exchange(acaoNaPrimeiraGravacao, nullptr)) acao();
    return ForwardingFile::WriteAt(o, in);
  }
};

// The handler now in charge of SIGTERM.
void* ManipuladorDeTermino();
#endif
