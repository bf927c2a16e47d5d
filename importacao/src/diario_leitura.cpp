// The ledger read back: every byte checked by the running checksum, the writes about to
// be made told apart from the writes made, a file cut short by a killed run read up to its
// last complete entry, and an undo's mark appended to a ledger held for it alone.
#include <importacao/diario.h>

#include <os/os.h>

#include <algorithm>
#include <cstring>
#include <span>

#include <importacao/textos.h>

#include "diario_formato.h"

namespace importacao {

using namespace formato_diario;

namespace {

// Reads a body's fields in order; any read past its end marks the body as bad.
class Leitor {
 public:
  explicit Leitor(std::string_view corpo) : resto_(corpo) {}
  std::uint64_t Numero(int bytes) {
    if (resto_.size() < static_cast<std::size_t>(bytes)) {
      ruim_ = true;
      return 0;
    }
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i)
      v |= std::uint64_t{static_cast<unsigned char>(resto_[static_cast<std::size_t>(i)])}
           << (8 * i);
    resto_.remove_prefix(static_cast<std::size_t>(bytes));
    return v;
  }
  std::string_view Bytes(std::size_t n) {
    if (resto_.size() < n) {
      ruim_ = true;
      return {};
    }
    const std::string_view b = resto_.substr(0, n);
    resto_.remove_prefix(n);
    return b;
  }
  std::string Texto() { return std::string(Bytes(Numero(4))); }
  bool Bom() const { return !ruim_; }

 private:
  std::string_view resto_;
  bool ruim_ = false;
};

Contagem LeContagem(Leitor& l) {
  Contagem c;
  std::uint64_t* const campos[] = {&c.lidas,        &c.atualizados, &c.jaAtualizados,
                                   &c.semCadastro,  &c.semDigitos,  &c.naoGravados,
                                   &c.substituidos, &c.naoAplicadas};
  const std::uint64_t n = l.Numero(4);
  for (std::uint64_t i = 0; i < n && l.Bom(); ++i) {
    const std::uint64_t v = l.Numero(8);
    if (i < std::size(campos)) *campos[i] = v;
  }
  return c;
}

// What a check of a file's bytes found, with the operator's text.
struct Falha {
  ProblemaDiario problema = ProblemaDiario::Nenhum;
  std::string texto;
};

Falha Problema(ProblemaDiario p, const std::string& caminho, std::uint16_t versao = 0) {
  switch (p) {
    case ProblemaDiario::Ilegivel:
      return {p, textos::DiarioIlegivel(caminho)};
    case ProblemaDiario::EmUso:
      return {p, textos::DiarioEmUso(caminho)};
    case ProblemaDiario::NaoEhDiario:
      return {p, textos::DiarioNaoEhDiario(caminho)};
    case ProblemaDiario::VersaoDesconhecida:
      return {p, textos::DiarioVersaoDesconhecida(caminho, versao)};
    case ProblemaDiario::Danificado:
    case ProblemaDiario::Nenhum:
      break;
  }
  return {ProblemaDiario::Danificado, textos::DiarioDanificado(caminho)};
}

// Reads a ledger's bytes, entry by entry, every one checked. The writes are kept in
// d.lancamentos when lancamentos is set; only the start when soInicio is set. *crc gets the
// CRC of the bytes up to the end of the last complete entry (where an entry may be
// appended).
class Analise {
 public:
  Analise(std::string_view bytes, const std::string& caminho, bool lancamentos, bool soInicio)
      : s_(bytes), caminho_(caminho), lancamentos_(lancamentos), soInicio_(soInicio) {}

  Falha Le(LeituraDiario& d, std::uint32_t* crc, std::uint16_t* versao) {
    if (s_.size() < sizeof kMarca || std::memcmp(s_.data(), kMarca, sizeof kMarca) != 0)
      return Problema(ProblemaDiario::NaoEhDiario, caminho_);
    if (s_.size() < kTamanhoInicio) return Problema(ProblemaDiario::Danificado, caminho_);
    *versao = static_cast<std::uint16_t>(static_cast<unsigned char>(s_[8]) |
                                         static_cast<unsigned char>(s_[9]) << 8);
    encadeada_ = *versao != kVersaoEntradasSoltas;
    crc_ = encadeada_ ? Crc32(0, s_.substr(0, kTamanhoInicio)) : 0;
    if (*versao != kVersao && *versao != kVersaoEntradasSoltas) {
      // A version this program does not know, unless the version itself is damaged: every
      // later version keeps the start and the first entry's frame, and its check covers
      // the version.
      const bool confere = s_.size() >= kTamanhoInicio + kMolduraEntrada &&
                           PrimeiraConfere(Le32(s_, kTamanhoInicio));
      return Problema(confere ? ProblemaDiario::VersaoDesconhecida : ProblemaDiario::Danificado,
                      caminho_, *versao);
    }
    d_ = &d;
    if (!Entradas()) return Problema(ProblemaDiario::Danificado, caminho_);
    *crc = crc_;
    return {};
  }

 private:
  bool PrimeiraConfere(std::uint32_t t) {
    if (t == 0 || t > kMaiorEntrada || s_.size() < kTamanhoInicio + t + kMolduraEntrada)
      return false;
    const std::string_view e = s_.substr(kTamanhoInicio, t + kMolduraEntrada);
    return Crc32(crc_, e.substr(0, 4 + t)) == Le32(e, 4 + t) && Le32(e, 8 + t) == t;
  }

  // False for damage.
  bool Entradas() {
    LeituraDiario& d = *d_;
    std::size_t em = kTamanhoInicio;
    bool inicio = false;
    while (em < s_.size()) {
      const std::string_view resto = s_.substr(em);
      // A run killed while writing: the end is torn, or (after a crash of the computer)
      // zeros the file system gave the file before the bytes reached it.
      if (resto.size() < 4 || resto.find_first_not_of('\0') == std::string_view::npos) {
        d.cortado = true;
        break;
      }
      const std::uint32_t tamanho = Le32(resto, 0);
      if (tamanho == 0 || tamanho > kMaiorEntrada) return false;
      const std::size_t total = tamanho + kMolduraEntrada;
      if (resto.size() < total) {
        // Killed while writing this entry, unless the file still ends with a whole entry
        // (this one or another after it): then this length was damaged.
        if (TerminaComEntrada(resto) ||
            (resto.size() >= kMolduraEntrada &&
             Le32(resto, resto.size() - 4) + kMolduraEntrada == resto.size()))
          return false;
        d.cortado = true;
        break;
      }
      const std::string_view entrada = resto.substr(0, total);
      // A whole entry that does not check is damage, the last one too: a run killed while
      // writing leaves an entry short of its closing length, never one with a wrong byte.
      const std::uint32_t soma = Crc32(encadeada_ ? crc_ : 0, entrada.substr(0, 4 + tamanho));
      if (soma != Le32(entrada, 4 + tamanho) || Le32(entrada, 8 + tamanho) != tamanho) return false;
      const char tipo = entrada[4];
      if ((tipo == kInicio) == inicio || !Aplica(tipo, entrada.substr(5, tamanho - 1)))
        return false;
      inicio = true;
      crc_ = encadeada_ ? Crc32(soma, entrada.substr(4 + tamanho)) : 0;
      em += total;
      d.tamanhoValido = em;
      if (soInicio_) return true;
    }
    if (!inicio) return false;
    d.escritas = feitas_ + pendentes_;
    return true;
  }

  // Whether bytes end with a whole entry that checks on its own (version 1) or has a
  // plausible frame (version 2, whose check needs every byte before it).
  bool TerminaComEntrada(std::string_view bytes) const {
    if (bytes.size() < kMolduraEntrada + 1) return false;
    const std::uint32_t t = Le32(bytes, bytes.size() - 4);
    if (t == 0 || t > kMaiorEntrada || bytes.size() < t + kMolduraEntrada) return false;
    const std::string_view e = bytes.substr(bytes.size() - t - kMolduraEntrada);
    if (Le32(e, 0) != t) return false;
    return encadeada_ || Crc32(0, e.substr(0, 4 + t)) == Le32(e, 4 + t);
  }

  // Applies one entry to what was read; false when its body does not parse.
  bool Aplica(char tipo, std::string_view corpo) {
    LeituraDiario& d = *d_;
    Leitor l(corpo);
    switch (tipo) {
      case kInicio: {
        CabecalhoDiario& c = d.cabecalho;
        const auto t = static_cast<std::uint8_t>(l.Numero(1));
        if (t < 1 || t > 3) return false;
        c.tipo = static_cast<CabecalhoDiario::Tipo>(t);
        c.inicio = static_cast<std::int64_t>(l.Numero(8));
        c.paginaDeCodigo = static_cast<int>(l.Numero(4));
        c.tabela = l.Texto();
        c.banco = l.Texto();
        c.desfeito = l.Texto();
        break;
      }
      case kPretendida:
      case kEscrita: {
        if (tipo == kPretendida && !encadeada_) return false;
        Lancamento e;
        e.registro = static_cast<std::uint32_t>(l.Numero(4));
        e.digitos = l.Texto();
        e.antes = l.Texto();
        e.gravado = l.Numero(8);
        if (!l.Bom() || e.registro == 0) return false;
        e.incerto = tipo == kPretendida;
        (e.incerto ? pendentes_ : feitas_) += 1;
        if (lancamentos_) d.lancamentos.push_back(std::move(e));
        break;
      }
      case kConfirmacao: {
        const std::uint64_t n = l.Numero(4);
        if (n > pendentes_) return false;
        const std::string_view mapa = l.Bytes((n + 7) / 8);
        if (!l.Bom()) return false;
        // The n oldest writes not yet confirmed: made ones stay, the others never happened.
        const std::size_t primeira = d.lancamentos.size() - (lancamentos_ ? pendentes_ : 0);
        for (std::uint64_t i = 0; i < n; ++i) {
          const bool feita = (static_cast<unsigned char>(mapa[i / 8]) >> (i % 8)) & 1U;
          feitas_ += feita ? 1 : 0;
          if (!lancamentos_) continue;
          Lancamento& e = d.lancamentos[primeira + i];
          e.incerto = false;
          if (!feita) e.registro = 0;  // dropped below
        }
        pendentes_ -= n;
        if (lancamentos_)
          d.lancamentos.erase(
              std::remove_if(d.lancamentos.begin() + static_cast<std::ptrdiff_t>(primeira),
                             d.lancamentos.begin() + static_cast<std::ptrdiff_t>(primeira + n),
                             [](const Lancamento& e) { return e.registro == 0; }),
              d.lancamentos.begin() + static_cast<std::ptrdiff_t>(primeira + n));
        break;
      }
      case kFim: {
        FimDiario f;
        const auto r = static_cast<std::uint8_t>(l.Numero(1));
        if (r < 1 || r > 3) return false;
        f.resultado = static_cast<FimDiario::Resultado>(r);
        f.fim = static_cast<std::int64_t>(l.Numero(8));
        f.contagem = LeContagem(l);
        if (l.Bom()) d.fim = f;
        break;
      }
      case kDesfeito: {
        DesfeitoDiario x;
        x.quando = static_cast<std::int64_t>(l.Numero(8));
        x.por = l.Texto();
        if (l.Bom()) d.desfeito = x;
        break;
      }
      default:
        return false;
    }
    return l.Bom();
  }

  std::string_view s_;
  const std::string& caminho_;
  bool lancamentos_;
  bool soInicio_;
  bool encadeada_ = true;
  std::uint32_t crc_ = 0;
  LeituraDiario* d_ = nullptr;
  std::uint64_t feitas_ = 0;
  std::uint64_t pendentes_ = 0;  // writes noted and not yet confirmed, the last ones read
};

// Up to maximo bytes of the file from its start; nullopt with the failure.
std::optional<std::string> LeBytes(os::File& arquivo, std::uint64_t maximo) {
  const auto total = arquivo.Size();
  if (!total) return std::nullopt;
  const std::uint64_t n = std::min(*total, maximo);
  std::string bytes(n, '\0');
  const os::IoResult lido =
      arquivo.ReadAt(0, std::as_writable_bytes(std::span<char>(bytes.data(), bytes.size())));
  if (!lido.ok() || lido.bytes != n) return std::nullopt;
  return bytes;
}

// Opens a ledger to read it; nullptr with the failure.
std::unique_ptr<os::File> AbreParaLer(os::FileSystem& fs, const std::string& caminho,
                                      Falha* falha) {
  os::OpenResult aberto = fs.Open(caminho, os::Access::ReadOnly, os::Share::DenyNone);
  if (!aberto.file)
    *falha = Problema(aberto.share_violation ? ProblemaDiario::EmUso : ProblemaDiario::Ilegivel,
                      caminho);
  return std::move(aberto.file);
}

// The whole ledger read from an open file.
std::optional<LeituraDiario> LeDoArquivo(os::File& arquivo, const std::string& caminho,
                                         bool lancamentos, Falha* falha, std::uint32_t* crc,
                                         std::uint16_t* versao) {
  const auto bytes = LeBytes(arquivo, UINT64_MAX);
  if (!bytes) {
    *falha = Problema(ProblemaDiario::Ilegivel, caminho);
    return std::nullopt;
  }
  LeituraDiario d;
  *falha = Analise(*bytes, caminho, lancamentos, false).Le(d, crc, versao);
  if (falha->problema != ProblemaDiario::Nenhum) return std::nullopt;
  return d;
}

void Informa(const Falha& falha, std::string* erro, ProblemaDiario* problema) {
  if (erro) *erro = falha.texto;
  if (problema) *problema = falha.problema;
}

}  // namespace

// ---- reading ----------------------------------------------------------------------------

std::optional<LeituraDiario> LeDiario(os::FileSystem& fs, const std::string& caminho,
                                      std::string* erro, bool lancamentos,
                                      ProblemaDiario* problema) {
  Falha falha;
  const std::unique_ptr<os::File> arquivo = AbreParaLer(fs, caminho, &falha);
  std::optional<LeituraDiario> d;
  std::uint32_t crc = 0;
  std::uint16_t versao = 0;
  if (arquivo) d = LeDoArquivo(*arquivo, caminho, lancamentos, &falha, &crc, &versao);
  Informa(falha, erro, problema);
  return d;
}

std::optional<CabecalhoDiario> LeInicioDoDiario(os::FileSystem& fs, const std::string& caminho,
                                                std::string* erro, ProblemaDiario* problema) {
  Falha falha;
  const std::unique_ptr<os::File> arquivo = AbreParaLer(fs, caminho, &falha);
  std::optional<CabecalhoDiario> c;
  if (arquivo) {
    std::optional<std::string> bytes = LeBytes(*arquivo, kLidoParaOInicio);
    // A start entry longer than what was read: all of it that can be.
    if (bytes && bytes->size() >= kTamanhoInicio + 4 &&
        Le32(*bytes, kTamanhoInicio) + kTamanhoInicio + kMolduraEntrada > bytes->size())
      bytes = LeBytes(*arquivo, std::uint64_t{kMaiorEntrada} + kTamanhoInicio + kMolduraEntrada);
    if (!bytes) {
      falha = Problema(ProblemaDiario::Ilegivel, caminho);
    } else {
      LeituraDiario d;
      std::uint32_t crc = 0;
      std::uint16_t versao = 0;
      falha = Analise(*bytes, caminho, false, true).Le(d, &crc, &versao);
      if (falha.problema == ProblemaDiario::Nenhum) c = d.cabecalho;
    }
  }
  Informa(falha, erro, problema);
  return c;
}

DiarioTravado::DiarioTravado(std::unique_ptr<os::File> arquivo, std::string caminho)
    : arquivo_(std::move(arquivo)), caminho_(std::move(caminho)) {}
DiarioTravado::~DiarioTravado() = default;

std::unique_ptr<DiarioTravado> DiarioTravado::Abre(os::FileSystem& fs, const std::string& caminho,
                                                   std::string* erro, ProblemaDiario* problema) {
  os::OpenResult aberto = fs.Open(caminho, os::Access::ReadWrite, os::Share::Exclusive);
  if (!aberto.file) {
    Informa(Problema(aberto.share_violation ? ProblemaDiario::EmUso : ProblemaDiario::Ilegivel,
                     caminho),
            erro, problema);
    return nullptr;
  }
  return std::unique_ptr<DiarioTravado>(new DiarioTravado(std::move(aberto.file), caminho));
}

std::optional<LeituraDiario> DiarioTravado::Le(std::string* erro, ProblemaDiario* problema) {
  Falha falha;
  std::uint32_t crc = 0;
  std::uint16_t versao = 0;
  auto d = LeDoArquivo(*arquivo_, caminho_, true, &falha, &crc, &versao);
  Informa(falha, erro, problema);
  return d;
}

bool DiarioTravado::MarcaDesfeito(const DesfeitoDiario& desfeito, std::string* erro) {
  // After the last complete entry: a ledger cut short by a killed run loses its torn end.
  Falha falha;
  std::uint32_t crc = 0;
  std::uint16_t versao = 0;
  const auto lido = LeDoArquivo(*arquivo_, caminho_, false, &falha, &crc, &versao);
  if (!lido) {
    *erro = falha.texto;
    return false;
  }
  std::string e;
  const std::size_t inicio = AbreEntrada(e, kDesfeito);
  e += CorpoDesfeito(desfeito);
  FechaEntrada(e, inicio, versao == kVersaoEntradasSoltas ? 0 : crc);
  const os::IoResult escrito = arquivo_->WriteAt(
      lido->tamanhoValido, std::as_bytes(std::span<const char>(e.data(), e.size())));
  if (!escrito.ok() || escrito.bytes != e.size() ||
      !arquivo_->Truncate(lido->tamanhoValido + e.size()) || !arquivo_->Sync()) {
    arquivo_->Truncate(lido->tamanhoValido);
    *erro = textos::DiarioNaoGravado(caminho_);
    return false;
  }
  return true;
}

bool MarcaDesfeito(os::FileSystem& fs, const std::string& caminho, const DesfeitoDiario& desfeito,
                   std::string* erro) {
  const auto travado = DiarioTravado::Abre(fs, caminho, erro);
  return travado && travado->MarcaDesfeito(desfeito, erro);
}

}  // namespace importacao
