// The ledger written: created under a name of its own, each write noted before it is
// made and confirmed after, flushed in batches, and ended saying how the run ended.
#include <importacao/diario.h>

#include <os/os.h>
#include <text/ascii.h>
#include <xbase/image.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <span>

#include <importacao/textos.h>

#include "diario_formato.h"

namespace importacao {

using namespace formato_diario;

std::uint64_t ImpressaoDigitalDoCampo(std::string_view bytes) { return xbase::TextPrint(bytes); }

// ---- writing ----------------------------------------------------------------------------

Diario::Diario(os::FileSystem& fs, std::unique_ptr<os::File> arquivo, std::string caminho)
    : fs_(fs), arquivo_(std::move(arquivo)), caminho_(std::move(caminho)) {}
Diario::~Diario() = default;

std::unique_ptr<Diario> Diario::Cria(os::FileSystem& fs, const std::string& pasta,
                                     const CabecalhoDiario& cabecalho) {
  if (!fs.MakeDirectories(pasta)) throw ErroDiario(textos::DiarioNaoCriado(pasta));
  // Named by the moment it starts (UTC, so that names sort as the imports ran), with a
  // number added when another ledger began in the same second.
  const auto segundos = std::chrono::sys_seconds(std::chrono::seconds(cabecalho.inicio));
  const auto dia = std::chrono::floor<std::chrono::days>(segundos);
  const std::chrono::year_month_day data(dia);
  const std::chrono::hh_mm_ss hora(segundos - dia);
  char nome[32];
  std::snprintf(nome, sizeof nome, "%04d%02u%02u-%02d%02d%02d", static_cast<int>(data.year()),
                static_cast<unsigned>(data.month()), static_cast<unsigned>(data.day()),
                static_cast<int>(hora.hours().count()), static_cast<int>(hora.minutes().count()),
                static_cast<int>(hora.seconds().count()));
  // Each name is taken in one step, so two imports that start in the same second (the
  // window's and the command line's) never share a ledger nor overwrite one.
  const std::string base = pasta + os::PathSeparator() + nome;
  std::string caminho = base + ".diario";
  os::OpenResult criado = fs.CreateNew(caminho);
  for (int n = 2; !criado.file && criado.exists && n <= kNomesPorSegundo; ++n) {
    caminho = base + "-" + std::to_string(n) + ".diario";
    criado = fs.CreateNew(caminho);
  }
  if (!criado.file) throw ErroDiario(textos::DiarioNaoCriado(caminho));
  std::unique_ptr<Diario> diario(new Diario(fs, std::move(criado.file), caminho));
  diario->pendente_.assign(kMarca, sizeof kMarca);
  diario->pendente_.push_back(static_cast<char>(kVersao & 0xFF));
  diario->pendente_.push_back(static_cast<char>(kVersao >> 8));
  diario->crc_ = Crc32(0, diario->pendente_);
  diario->Escreve(kInicio, CorpoInicio(cabecalho));
  const auto antes = std::chrono::steady_clock::now();
  try {
    diario->Sincroniza();
  } catch (const ErroDiario&) {
    diario->arquivo_.reset();
    fs.Remove(caminho);
    throw ErroDiario(textos::DiarioNaoCriado(caminho));
  }
  diario->microsPorSincronizacao_ =
      std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - antes).count();
  // Created for this run alone; from now on others may read it while it is written, and
  // an undo of it is refused until it is closed.
  diario->arquivo_.reset();
  os::OpenResult aberto = fs.Open(caminho, os::Access::ReadWrite, os::Share::DenyNone);
  if (!aberto.file) {
    fs.Remove(caminho);
    throw ErroDiario(textos::DiarioNaoCriado(caminho));
  }
  diario->arquivo_ = std::move(aberto.file);
  return diario;
}

void Diario::Escreve(char tipo, std::string_view corpo) {
  const std::size_t inicio = AbreEntrada(pendente_, tipo);
  pendente_.append(corpo);
  crc_ = FechaEntrada(pendente_, inicio, crc_);
}

void Diario::Pretende(const xbase::FieldWrite& escrita, std::string_view digitos) {
  const auto texto = [](std::span<const std::uint8_t> b) {
    return std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
  };
  Pretende(escrita.record, digitos, texto(escrita.before),
           ImpressaoDigitalDoCampo(texto(escrita.after)));
}

void Diario::Pretende(std::uint32_t registro, std::string_view digitos, std::string_view antes,
                      std::uint64_t gravado) {
  // Straight into what is to be written: no copy of the texts on the way.
  antes = text::TrimTrailingBlanks(antes);
  const std::size_t inicio = AbreEntrada(pendente_, kPretendida);
  Poe32(pendente_, registro);
  PoeTexto(pendente_, digitos);
  PoeTexto(pendente_, antes);
  Poe64(pendente_, gravado);
  crc_ = FechaEntrada(pendente_, inicio, crc_);
  pretendidos_.push_back(registro);
  ++notadas_;
}

void Diario::Confirma(const std::function<bool(std::uint32_t registro)>& feito) {
  if (pretendidos_.empty()) return;
  std::string corpo;
  Poe32(corpo, static_cast<std::uint32_t>(pretendidos_.size()));
  corpo.append((pretendidos_.size() + 7) / 8, '\0');
  for (std::size_t i = 0; i < pretendidos_.size(); ++i) {
    if (!feito(pretendidos_[i])) continue;
    corpo[4 + i / 8] =
        static_cast<char>(static_cast<unsigned char>(corpo[4 + i / 8]) | 1U << (i % 8));
    ++feitos_;
  }
  Escreve(kConfirmacao, corpo);
  confirmadas_ += pretendidos_.size();
  // Kept until it is on the disk: should the ledger fail first, its end says it still.
  confirmacoes_.push_back(std::move(corpo));
  pretendidos_.clear();
}

void Diario::Falha() {
  // What was not written goes, and so does any part of it that reached the file: the
  // ledger ends with its last complete entry.
  falhou_ = true;
  pendente_.clear();
  crc_ = crcGravado_;
  pretendidos_.clear();
  notadas_ = confirmadas_ = 0;
  arquivo_->Truncate(tamanho_);
  throw ErroDiario(textos::DiarioNaoGravado(caminho_));
}

void Diario::Sincroniza() {
  if (falhou_) throw ErroDiario(textos::DiarioNaoGravado(caminho_));
  if (!pendente_.empty()) {
    const os::IoResult escrito = arquivo_->WriteAt(
        tamanho_, std::as_bytes(std::span<const char>(pendente_.data(), pendente_.size())));
    if (!escrito.ok() || escrito.bytes != pendente_.size()) Falha();
  }
  if (!arquivo_->Sync()) Falha();
  tamanho_ += pendente_.size();
  pendente_.clear();
  crcGravado_ = crc_;
  incertosNoArquivo_ += notadas_;
  incertosNoArquivo_ -= confirmadas_;
  notadas_ = confirmadas_ = 0;
  confirmacoes_.clear();
}

void Diario::Encerra(const FimDiario& fim) {
  if (falhou_) {
    EncerraSemHistorico(fim);
    return;
  }
  Escreve(kFim, CorpoFim(fim));
  try {
    Sincroniza();
    return;
  } catch (const ErroDiario&) {
    // The end itself could not be written: once more, shorter, saying why the run stops.
  }
  EncerraSemHistorico(fim);
  throw ErroDiario(textos::DiarioNaoGravado(caminho_));
}

void Diario::EncerraSemHistorico(const FimDiario& fim) {
  // The ledger failed: once more, the confirmations it could not write and an end that
  // says the run stopped because of it. A disk still full leaves it as it is.
  FimDiario parou = fim;
  parou.resultado = FimDiario::Resultado::SemHistorico;
  std::uint64_t confirmadas = 0;
  for (const std::string& corpo : confirmacoes_) {
    Escreve(kConfirmacao, corpo);
    confirmadas += Le32(corpo, 0);
  }
  Escreve(kFim, CorpoFim(parou));
  const os::IoResult escrito = arquivo_->WriteAt(
      tamanho_, std::as_bytes(std::span<const char>(pendente_.data(), pendente_.size())));
  if (escrito.ok() && escrito.bytes == pendente_.size() && arquivo_->Sync()) {
    tamanho_ += pendente_.size();
    incertosNoArquivo_ -= std::min(incertosNoArquivo_, confirmadas);
  } else {
    arquivo_->Truncate(tamanho_);
  }
  pendente_.clear();
  confirmacoes_.clear();
  crc_ = crcGravado_;
}

bool Diario::Fecha() {
  arquivo_.reset();
  if (feitos_ > 0 || incertosNoArquivo_ > 0) return true;
  fs_.Remove(caminho_);
  return false;
}

}  // namespace importacao
