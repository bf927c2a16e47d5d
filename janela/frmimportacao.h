// TfrmImportacao: the program's only window. It is built from its description
// (resources/frmImportacao.form), shows the five settings of an import, and drives the
// import logic (importacao.h), showing what it reports: messages, status line, progress.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include <importacao/importacao.h>

class QFileDialog;
class QLabel;
class QLineEdit;
class QProgressBar;
class QTimer;
class TButtonEdit;
class TGroupBox;
class TTabControl;
class TeBitBtn2;

namespace formdesc {
struct Object;
}
namespace importacao {
class Desfazimento;
}
namespace os {
class FileSystem;
}

// The dialogs the window opens. Tests replace them with functions of their own.
struct Dialogos {
  // Folder browser starting at `inicio`; the chosen folder, or "" when cancelled.
  std::function<QString(QWidget* pai, const QString& inicio)> escolheDiretorio;
  // File-open dialog; the chosen file's full path, or "" when cancelled.
  std::function<QString(QWidget* pai)> escolheArquivo;
  // Modal information message: title "Informação", one "OK" button, centred on the screen.
  std::function<void(QWidget* pai, const QString& texto)> informacao;
  // A message once a termination request has arrived, when no box may hold the program
  // up: written to standard error.
  std::function<void(const QString& texto)> semCaixa;
  // The result of an import, completed or interrupted, that left rows not applied or
  // wrote records: the information box, centred on the window, with a "Detalhes" part
  // listing the rows not applied in a table and a button that calls `salvar` to save them
  // as a report file, and (when `desfazer` is given) a button "Desfazer esta importação..."
  // that closes the box and calls it. Without it (or with nothing of that) the result is an
  // information box.
  std::function<void(QWidget* pai, const QString& texto,
                     const std::vector<importacao::Ocorrencia>& naoAplicadas,
                     const std::function<void()>& salvar, const std::function<void()>& desfazer)>
      conclusao;
  // A failure: the information box with the data source's own text under "Detalhes".
  // Without it the details follow the text in an information box.
  std::function<void(QWidget* pai, const QString& texto, const QString& detalhes)> falha;
  // Save dialog for the report, starting in the folder `inicio`; the chosen path, or ""
  // when cancelled.
  std::function<QString(QWidget* pai, const QString& inicio)> escolheRelatorio;
  // A question with the buttons "Sim" and "Não" under the title "Confirmar"; true for "Sim".
  std::function<bool(QWidget* pai, const QString& texto)> confirma;
  // An undo stopped by a record another program holds: the information box with "Tentar
  // novamente" beside "OK"; true when the operator asks to try again.
  std::function<bool(QWidget* pai, const QString& texto)> tentarDeNovo;
};
Dialogos DialogosPadrao();

// The window's font: "Tahoma" 8 points; where the system has none, Wine's Tahoma from
// /usr/share/wine/fonts when installed, otherwise the system's general font at 8 points.
QFont FonteJanela();

// Loads Qt's own dialog texts in Brazilian Portuguese (carried in the program's
// resources when the build found them, else from Qt's translations folder), the few the
// file dialogs need beyond them, and makes Brazilian Portuguese the default locale (sizes,
// dates and kinds of file in the dialogs).
bool InstalaTraducaoQt();

// Qt's own file dialog as the window shows it (Linux; Windows shows the system's): wide
// enough, its columns sized to their contents, sizes and dates in the Brazilian formats
// whatever the system's locale.
void PreparaDialogoDeArquivo(QFileDialog& dialogo);

class TfrmImportacao : public QWidget, private importacao::Saida {
  Q_OBJECT

 public:
  explicit TfrmImportacao(QWidget* parent = nullptr);
  ~TfrmImportacao() override;

  // Builds the controls of `descricao` on `janela` (its own properties included);
  // false with a message naming the object and property it cannot use.
  static bool Constroi(const formdesc::Object& descricao, TfrmImportacao* janela, QString* erro);

  void SetDialogos(Dialogos dialogos);
  // Places the window in the centre of its screen (done before it is first shown).
  void Centraliza();
  bool Importando() const { return importando_; }
  importacao::Importacao& Logica() { return *importacao_; }
  // The window as the import sees it (tests drive the status line and bar this way).
  importacao::Saida& ComoSaida() { return *this; }
  // Runs the imports on another file system (tests inject faults this way), with the
  // options they had.
  void UsaSistemaDeArquivos(os::FileSystem& fs);

  // The import command: runs the import on the fields' current texts.
  void btnImportarClick();
  // Field events: leaving the directory field, the database field's ellipsis button,
  // the directory field's browse button.
  void edtDirZevoExit();
  void cxButtonEdit1PropertiesButtonClick(int aButtonIndex);
  void edtDirZevoButtonClick();

  // The window's components, in the order of its description.
  TTabControl* cxTabControl1 = nullptr;
  TGroupBox* cxGroupBox1 = nullptr;
  TButtonEdit* edtDirZevo = nullptr;
  TGroupBox* cxGroupBox3 = nullptr;
  QLabel* cxLabel3 = nullptr;
  TButtonEdit* edtBancoDadosOrvel = nullptr;
  TeBitBtn2* btnImportar = nullptr;
  QLabel* lblDescricao = nullptr;
  QProgressBar* prgBar = nullptr;
  QLineEdit* edtDll = nullptr;
  QLineEdit* edtUsuario = nullptr;
  QLineEdit* edtSenha = nullptr;
  QLabel* cxLabel1 = nullptr;
  QLabel* cxLabel2 = nullptr;
  QLabel* cxLabel4 = nullptr;

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // importacao::Saida: how the import reaches the operator.
  void Informacao(const std::string& texto) override;
  void Status(const std::string& texto) override;
  void Progresso(std::uint64_t feitos, std::uint64_t total) override;
  void BotaoImportar(bool habilitado) override;
  void Ocorrencia(const importacao::Ocorrencia& ocorrencia) override;
  void Falhou(const importacao::FalhaDaImportacao& falha) override;
  void Concluida(const importacao::Contagem& contagem,
                 const std::vector<std::string>& indices) override;
  void FimDoDesfazimento(const importacao::FimDesfazimento& fim) override;
  bool AguardandoServidor() override;
  bool ParadaPedida() const override;
  void SalvaRelatorio();  // the rows not applied of the last import, to a file the operator names
  QString PastaDoRelatorio() const;  // where the report's save dialog starts
  // The result of an import or an undo, as the box says it: with rows not applied, or an
  // import to undo, the box that lists them.
  void MostraResultado(const std::string& texto);
  bool PodeDesfazer() const;  // the import running wrote records: its result offers an undo
  void Desfaz();              // the last import undone, once the operator confirms
  void CaixaDeInformacao(const std::string& texto);

  void MostraStatus();  // the status line from status_ and a pending close; hidden when empty
  void CopiaCampos();
  void Repinta();
  void RestauraAparencia();

  Dialogos dialogos_;
  std::unique_ptr<importacao::Importacao> importacao_;
  QString ultimoDiretorio_;     // the folder last chosen in the browser during this run
  QString pastaRelatorio_;      // the folder a report was last saved to during this run
  QString status_;              // the import's status line, "" when it has none
  bool importando_ = false;     // an import command is running
  bool fechaPendente_ = false;  // a close request arrived during the import
  bool pararPedido_ = false;    // and the operator chose to stop the import for it
  // The operator asked, in the import's result box, to undo it: done once the import ends.
  bool desfazerPedido_ = false;
  bool desfazendo_ = false;  // an undo is running (its result offers no undo)
  // The undo running, while it runs; and whether the operator asked to run it again.
  const importacao::Desfazimento* desfazimento_ = nullptr;
  bool tentarDeNovo_ = false;
  os::FileSystem* sistema_ = nullptr;  // the table's files, for the import and its undo
  QTimer* vigia_ = nullptr;            // during an import: answers a termination request
  std::vector<importacao::Ocorrencia> ocorrencias_;  // rows the last import did not apply
};

// The program's single window.
extern TfrmImportacao* frmImportacao;
