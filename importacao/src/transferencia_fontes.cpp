// The transfer's ports on the real data sources: the DBF table through the xBase engine
// (search through the field's index, edit under the record lock) and the Firebird query.
#include "transferencia_fontes.h"

#include <text/ascii.h>

#include <charconv>
#include <span>

#include <importacao/diario.h>
#include "transferencia_lote.h"

namespace importacao {
namespace {

// The field's position; a table without it fails with the engine's own message.
int Indice(xbase::Table& tabela, const char* nome) {
  tabela.FieldByName(nome);
  return tabela.FieldIndex(nome);
}

}  // namespace

std::string LinhaRegistroTravado(xbase::Table& tabela, std::uint32_t registro) {
  std::string documento, nome;
  try {
    tabela.Go(registro);
    documento = tabela.FieldByName(kCampoCpf).AsString();
    if (documento.empty()) documento = tabela.FieldByName(kCampoCgc).AsString();
    if (tabela.FieldIndex(kCampoNome) >= 0) nome = tabela.FieldByName(kCampoNome).AsString();
  } catch (const xbase::DataError&) {
    // The record cannot be read now: it is named by its number alone.
  }
  return textos::RegistroTravado(kTabelaClientes, registro, documento, nome);
}

TabelaXbase::TabelaXbase(xbase::Table& tabela, LoteDeGravacoes* lote)
    : tabela_(tabela),
      lote_(lote),
      cpf_(Indice(tabela, kCampoCpf)),
      cgc_(Indice(tabela, kCampoCgc)),
      email_(Indice(tabela, kCampoEmail)) {}

void TabelaXbase::Proximo() {
  // A record found under its lock and not written is let go before the walk moves on.
  if (tabela_.Editing()) tabela_.Cancel();
  gravaAoAchar_ = gravou_;
  gravou_ = false;
  tabela_.Next();
}
std::uint32_t TabelaXbase::Registro() { return tabela_.RecNo(); }

bool TabelaXbase::Localiza(Campo campo, std::string_view digitos) {
  // While rows are written (a first import), the record found is locked before it is read,
  // so that its write reads it once; while they are not (a re-run), it is only read.
  return tabela_.Locate(
      campo == Campo::Cpf ? kCampoCpf : kCampoCgc, digitos,
      gravaAoAchar_ ? xbase::Table::LocateFor::Editing : xbase::Table::LocateFor::Reading);
}

bool TabelaXbase::CarregaAtual(std::string_view digitos) {
  if (digitos.empty() || tabela_.RecNo() == 0) return false;
  return tabela_.Fields(cpf_).AsString() == digitos || tabela_.Fields(cgc_).AsString() == digitos;
}

bool TabelaXbase::Carrega(std::string_view digitos) {
  if (CarregaAtual(digitos)) return true;
  if (tabela_.Editing()) tabela_.Cancel();
  return false;
}

bool TabelaXbase::MesmoEmail(std::string_view email) {
  return tabela_.Fields(email_).AsString() == text::TrimTrailingBlanks(email);
}

Encaixe EncaixeNoCampo(const xbase::Field& campo, std::string_view email) {
  // Trailing blanks are the field's own padding: they never make an e-mail too long.
  switch (campo.Fits(text::TrimTrailingBlanks(email))) {
    case xbase::Fit::Stored:
      return Encaixe::Cabe;
    case xbase::Fit::TooLong:
      return Encaixe::LongoDemais;
    case xbase::Fit::NotInCodePage:
      break;
  }
  return Encaixe::SemEquivalente;
}

Encaixe TabelaXbase::Cabe(std::string_view email) {
  return EncaixeNoCampo(tabela_.Fields(email_), email);
}

std::uint64_t TabelaXbase::ImpressaoDigitalEmail() {
  return xbase::TextPrint(tabela_.Fields(email_).AsString());
}

Gravacao TabelaXbase::Grava(std::string_view digitos, std::string_view email) {
  // Locks and reloads the record from the file (found under its lock already: as it is).
  // Should another program hold it, the records held by this import are written and let
  // go first, so that neither program waits on the other.
  if (lote_)
    tabela_.Edit([this] { lote_->Descarrega(); });
  else
    tabela_.Edit();
  // Another program may have deleted the record or changed its document since it was
  // found: then nothing is written and the row is searched again.
  if (tabela_.IsDeleted() || !CarregaAtual(digitos)) {
    tabela_.Cancel();
    return Gravacao::Alterado;
  }
  if (MesmoEmail(email)) {
    tabela_.Cancel();
    return Gravacao::JaAtualizado;
  }
  xbase::Field campo = tabela_.Fields(email_);
  const std::string antes = campo.AsBytes();
  if (campo.SetAsString(text::TrimTrailingBlanks(email)) != xbase::Fit::Stored) {
    tabela_.Cancel();
    return Gravacao::NaoCoube;
  }
  // With a batch, held with its lock until the batch is noted in the ledger and written.
  tabela_.Post();
  if (lote_)
    lote_->Retida(tabela_.RecNo(), digitos, antes, ImpressaoDigitalDoCampo(campo.AsBytes()));
  gravou_ = true;
  return Gravacao::Atualizado;
}

std::uint64_t ContaClientes(const Configuracao& configuracao, int tempoConexao,
                            int esperaRespostaMs, const std::function<bool()>& parar) {
  firebird::Connection outra;
  outra.SetDatabase(configuracao.bancoDados);
  outra.SetUsername(configuracao.usuario);
  outra.SetPassword(configuracao.senha);
  outra.SetSpecificOption("ClientLibrary", configuracao.dll);
  outra.SetConnectTimeout(tempoConexao);
  outra.SetAnswerTimeoutMs(esperaRespostaMs);
  outra.SetWaitCallback(parar);
  outra.SetConnected(true);
  std::uint64_t total = 0;
  {
    firebird::Query conta(outra);
    conta.SetSQL(kContaClientes);
    conta.Open();
    conta.First();
    if (!conta.Eof()) {
      const std::string texto = conta.AsString(0);
      std::from_chars(texto.data(), texto.data() + texto.size(), total);
    }
    conta.Close();
  }
  outra.SetConnected(false);
  return total;
}

ConsultaFirebird::ConsultaFirebird(firebird::Connection& conexao, firebird::Query& consulta)
    : conexao_(conexao), consulta_(consulta) {}

ConsultaFirebird::~ConsultaFirebird() { ParaDeContar(); }

void ConsultaFirebird::ParaDeContar() {
  if (!contagem_.joinable()) return;
  pararContagem_ = true;
  contagem_.join();
  contagem_ = std::jthread();
}

void ConsultaFirebird::Abre() {
  ParaDeContar();
  consulta_.Close();
  consulta_.ClearSQL();
  consulta_.SetSQL(kSelectClientes);
  consulta_.Open();
  colunaEmail_ = consulta_.FieldIndex(kColunaEmail);
  colunaDocumento_ = consulta_.FieldIndex(kColunaDocumento);
  total_ = 0;
  if (contarTotal && contarAParte) {
    // The rows are fetched while another connection counts them: the count, which only
    // ends the progress bar, no longer comes before the first row.
    pararContagem_ = false;
    contando_ = true;
    contagem_ = std::jthread([this] {
      try {
        total_ = contarAParte(pararContagem_);
      } catch (const firebird::Error&) {
        // No count: the bar goes on without an end, as with contarTotal off.
      }
      contando_ = false;
    });
  } else if (contarTotal) {
    // Same connection, same read-only snapshot: the count matches the rows walked.
    firebird::Query conta(conexao_);
    conta.SetSQL(kContaClientes);
    conta.Open();
    conta.First();
    if (!conta.Eof()) {
      const std::string texto = conta.AsString(0);
      std::uint64_t contadas = 0;
      std::from_chars(texto.data(), texto.data() + texto.size(), contadas);
      total_ = contadas;
    }
    conta.Close();
  }
  consulta_.First();
}

bool ConsultaFirebird::Fim() { return consulta_.Eof(); }
void ConsultaFirebird::Proxima() { consulta_.Next(); }
void ConsultaFirebird::Fecha() {
  ParaDeContar();
  consulta_.Close();
}
std::string_view ConsultaFirebird::Documento() { return consulta_.AsStringView(colunaDocumento_); }
std::string_view ConsultaFirebird::Email() { return consulta_.AsStringView(colunaEmail_); }

}  // namespace importacao
