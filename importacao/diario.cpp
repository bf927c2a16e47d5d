// The ledger file: its entries written and read back, checked by their checksums, and
// read up to the last complete entry when a killed run cut it short.
#include "diario.h"

#include <os/os.h>
#include <xbase/image.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <span>

#include "textos.h"

namespace importacao {

namespace {

// The file begins with these bytes and its format's version.
constexpr char kMarca[8] = {'A', 'E', 'D', 'I', 'A', 'R', 'I', 'O'};
constexpr std::uint16_t kVersao = 1;
constexpr std::size_t kTamanhoInicio = sizeof(kMarca) + 2;
// Each entry: its length (type and body), its type, its body, a CRC-32 of the length,
// the type and the body, and the length again, so that the file can also be read from
// its end backwards.
constexpr std::size_t kMolduraEntrada = 4 + 4 + 4;
// No entry is longer: a length past it is damage, not a long entry.
constexpr std::uint32_t kMaiorEntrada = 1U << 20;
// A listing reads this much of a ledger's end for its end and undone entries.
constexpr std::size_t kFimLidoNoResumo = std::size_t{64} * 1024;
// Ledgers begun in one second that get names of their own (the first, then -2, -3...).
constexpr int kNomesPorSegundo = 1000;

// Entry types.
constexpr char kInicio = 'I';
constexpr char kEscrita = 'E';
constexpr char kFim = 'F';
constexpr char kDesfeito = 'D';

// CRC-32 (the polynomial of zip and PNG), eight bytes at a step: a large import notes
// hundreds of thousands of entries, and a byte at a time would cost it a visible share.
std::uint32_t Crc32(std::string_view bytes) {
  static const auto tabelas = [] {
    std::array<std::array<std::uint32_t, 256>, 8> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320U ^ (c >> 1) : c >> 1;
      t[0][i] = c;
    }
    for (std::size_t n = 1; n < 8; ++n)
      for (std::uint32_t i = 0; i < 256; ++i)
        t[n][i] = (t[n - 1][i] >> 8) ^ t[0][t[n - 1][i] & 0xFF];
    return t;
  }();
  const auto byte = [&](std::size_t k) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k]));
  };
  std::uint32_t c = 0xFFFFFFFFU;
  std::size_t k = 0;
  for (; k + 8 <= bytes.size(); k += 8) {
    const std::uint32_t a =
        c ^ (byte(k) | byte(k + 1) << 8 | byte(k + 2) << 16 | byte(k + 3) << 24);
    const std::uint32_t b = byte(k + 4) | byte(k + 5) << 8 | byte(k + 6) << 16 | byte(k + 7) << 24;
    c = tabelas[7][a & 0xFF] ^ tabelas[6][(a >> 8) & 0xFF] ^ tabelas[5][(a >> 16) & 0xFF] ^
        tabelas[4][a >> 24] ^ tabelas[3][b & 0xFF] ^ tabelas[2][(b >> 8) & 0xFF] ^
        tabelas[1][(b >> 16) & 0xFF] ^ tabelas[0][b >> 24];
  }
  for (; k < bytes.size(); ++k) c = tabelas[0][(c ^ byte(k)) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFU;
}

void Poe32(std::string& s, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void Poe64(std::string& s, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void PoeTexto(std::string& s, std::string_view t) {
  Poe32(s, static_cast<std::uint32_t>(t.size()));
  s.append(t);
}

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
  std::string Texto() {
    const std::uint64_t n = Numero(4);
    if (resto_.size() < n) {
      ruim_ = true;
      return {};
    }
    std::string t(resto_.substr(0, n));
    resto_.remove_prefix(n);
    return t;
  }
  bool Bom() const { return !ruim_; }

 private:
  std::string_view resto_;
  bool ruim_ = false;
};

// The counts in a fixed order; a later version may add counts at the end.
std::string CorpoContagem(const Contagem& c) {
  std::string s;
  const std::uint64_t valores[] = {c.lidas,      c.atualizados, c.jaAtualizados, c.semCadastro,
                                   c.semDigitos, c.naoGravados, c.substituidos,  c.naoAplicadas};
  Poe32(s, static_cast<std::uint32_t>(std::size(valores)));
  for (const std::uint64_t v : valores) Poe64(s, v);
  return s;
}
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

std::string CorpoInicio(const CabecalhoDiario& c) {
  std::string s;
  s.push_back(static_cast<char>(c.tipo));
  Poe64(s, static_cast<std::uint64_t>(c.inicio));
  Poe32(s, static_cast<std::uint32_t>(c.paginaDeCodigo));
  PoeTexto(s, c.tabela);
  PoeTexto(s, c.banco);
  PoeTexto(s, c.desfeito);
  return s;
}

std::string CorpoFim(const FimDiario& f) {
  std::string s;
  s.push_back(static_cast<char>(f.resultado));
  Poe64(s, static_cast<std::uint64_t>(f.fim));
  s += CorpoContagem(f.contagem);
  return s;
}

std::string CorpoDesfeito(const DesfeitoDiario& d) {
  std::string s;
  Poe64(s, static_cast<std::uint64_t>(d.quando));
  PoeTexto(s, d.por);
  return s;
}

// Appends to e the entry whose body was appended from corpo on: its length before the
// type, its CRC and its length again after.
void FechaEntrada(std::string& e, std::size_t inicio) {
  const auto tamanho = static_cast<std::uint32_t>(e.size() - inicio - 4);
  for (int i = 0; i < 4; ++i)
    e[inicio + static_cast<std::size_t>(i)] = static_cast<char>((tamanho >> (8 * i)) & 0xFF);
  Poe32(e, Crc32(std::string_view(e).substr(inicio)));
  Poe32(e, tamanho);
}

// Opens an entry of this type at the end of e; the place FechaEntrada closes it from.
std::size_t AbreEntrada(std::string& e, char tipo) {
  const std::size_t inicio = e.size();
  Poe32(e, 0);  // its length, once known
  e.push_back(tipo);
  return inicio;
}

std::string Entrada(char tipo, const std::string& corpo) {
  std::string e;
  e.reserve(corpo.size() + 1 + kMolduraEntrada);
  const std::size_t inicio = AbreEntrada(e, tipo);
  e += corpo;
  FechaEntrada(e, inicio);
  return e;
}

std::uint32_t Le32(std::string_view s, std::size_t em) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i)
    v |= std::uint32_t{static_cast<unsigned char>(s[em + static_cast<std::size_t>(i)])} << (8 * i);
  return v;
}

// The entry that ends where bytes end, read backwards through its closing length; empty
// when the bytes do not end with a whole entry.
std::string_view UltimaEntrada(std::string_view bytes) {
  if (bytes.size() < kMolduraEntrada + 1) return {};
  const std::uint32_t t = Le32(bytes, bytes.size() - 4);
  if (t == 0 || t > kMaiorEntrada || bytes.size() < t + kMolduraEntrada) return {};
  const std::string_view e = bytes.substr(bytes.size() - t - kMolduraEntrada);
  if (Le32(e, 0) != t || Crc32(e.substr(0, 4 + t)) != Le32(e, 4 + t)) return {};
  return e;
}

// Applies one entry to what was read; false when its body does not parse.
bool Aplica(char tipo, std::string_view corpo, LeituraDiario& d, bool lancamentos) {
  Leitor l(corpo);
  switch (tipo) {
    case kInicio: {
      CabecalhoDiario& c = d.cabecalho;
      c.tipo = static_cast<CabecalhoDiario::Tipo>(l.Numero(1));
      c.inicio = static_cast<std::int64_t>(l.Numero(8));
      c.paginaDeCodigo = static_cast<int>(l.Numero(4));
      c.tabela = l.Texto();
      c.banco = l.Texto();
      c.desfeito = l.Texto();
      break;
    }
    case kEscrita: {
      Lancamento e;
      e.registro = static_cast<std::uint32_t>(l.Numero(4));
      e.digitos = l.Texto();
      e.antes = l.Texto();
      e.gravado = l.Numero(8);
      if (lancamentos && l.Bom()) d.lancamentos.push_back(std::move(e));
      break;
    }
    case kFim: {
      FimDiario f;
      f.resultado = static_cast<FimDiario::Resultado>(l.Numero(1));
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

// The whole file, or nullopt with the operator's text.
std::optional<std::string> LeArquivo(os::FileSystem& fs, const std::string& caminho,
                                     std::uint64_t maximo, bool doFim, std::string* erro,
                                     std::uint64_t* tamanho) {
  os::OpenResult aberto = fs.Open(caminho, os::Access::ReadOnly, os::Share::DenyNone);
  if (!aberto.file) {
    *erro = textos::DiarioIlegivel(caminho);
    return std::nullopt;
  }
  const auto total = aberto.file->Size();
  if (!total) {
    *erro = textos::DiarioIlegivel(caminho);
    return std::nullopt;
  }
  *tamanho = *total;
  const std::uint64_t n = std::min(*total, maximo);
  std::string bytes(n, '\0');
  const os::IoResult lido = aberto.file->ReadAt(
      doFim ? *total - n : 0, std::as_writable_bytes(std::span<char>(bytes.data(), bytes.size())));
  if (!lido.ok() || lido.bytes != n) {
    *erro = textos::DiarioIlegivel(caminho);
    return std::nullopt;
  }
  return bytes;
}

}  // namespace

std::uint64_t ImpressaoDoCampo(std::string_view bytes) { return xbase::TextPrint(bytes); }

// ---- writing ----------------------------------------------------------------------------

Diario::Diario(std::unique_ptr<os::File> arquivo, std::string caminho)
    : arquivo_(std::move(arquivo)), caminho_(std::move(caminho)) {}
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
  std::unique_ptr<Diario> diario(new Diario(std::move(criado.file), caminho));
  diario->pendente_.assign(kMarca, sizeof kMarca);
  diario->pendente_.push_back(static_cast<char>(kVersao & 0xFF));
  diario->pendente_.push_back(static_cast<char>(kVersao >> 8));
  diario->Escreve(kInicio, CorpoInicio(cabecalho));
  const auto antes = std::chrono::steady_clock::now();
  diario->Firma();
  diario->microsPorFirma_ =
      std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - antes).count();
  return diario;
}

void Diario::Escreve(char tipo, const std::string& corpo) { pendente_ += Entrada(tipo, corpo); }

void Diario::Anota(const Lancamento& lancamento) {
  Anota(lancamento.registro, lancamento.digitos, lancamento.antes, lancamento.gravado);
}

void Diario::Anota(const xbase::FieldWrite& escrita, std::string_view digitos) {
  const auto texto = [](std::span<const std::uint8_t> b) {
    return std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
  };
  Anota(escrita.record, digitos, texto(escrita.before), ImpressaoDoCampo(texto(escrita.after)));
}

void Diario::Anota(std::uint32_t registro, std::string_view digitos, std::string_view antes,
                   std::uint64_t gravado) {
  // Straight into what is to be written: no copy of the texts on the way.
  while (!antes.empty() && antes.back() == ' ') antes.remove_suffix(1);
  const std::size_t inicio = AbreEntrada(pendente_, kEscrita);
  Poe32(pendente_, registro);
  PoeTexto(pendente_, digitos);
  PoeTexto(pendente_, antes);
  Poe64(pendente_, gravado);
  FechaEntrada(pendente_, inicio);
  ++lancamentos_;
}

void Diario::Firma() {
  if (!pendente_.empty()) {
    const os::IoResult escrito = arquivo_->WriteAt(
        tamanho_, std::as_bytes(std::span<const char>(pendente_.data(), pendente_.size())));
    if (!escrito.ok() || escrito.bytes != pendente_.size())
      throw ErroDiario(textos::DiarioNaoGravado(caminho_));
    tamanho_ += pendente_.size();
    pendente_.clear();
  }
  if (!arquivo_->Sync()) throw ErroDiario(textos::DiarioNaoGravado(caminho_));
}

void Diario::Encerra(const FimDiario& fim) {
  Escreve(kFim, CorpoFim(fim));
  Firma();
}

// ---- reading ----------------------------------------------------------------------------

std::optional<LeituraDiario> LeDiario(os::FileSystem& fs, const std::string& caminho,
                                      std::string* erro) {
  std::uint64_t tamanho = 0;
  const auto bytes = LeArquivo(fs, caminho, UINT64_MAX, false, erro, &tamanho);
  if (!bytes) return std::nullopt;
  const std::string_view s = *bytes;
  if (s.size() < kTamanhoInicio || std::memcmp(s.data(), kMarca, sizeof kMarca) != 0) {
    *erro = textos::DiarioNaoEhDiario(caminho);
    return std::nullopt;
  }
  LeituraDiario d;
  std::size_t em = kTamanhoInicio;
  bool inicio = false;
  while (em < s.size()) {
    if (s.size() - em < 4) {
      d.cortado = true;
      break;
    }
    const std::uint32_t tamanhoEntrada = Le32(s, em);
    if (tamanhoEntrada == 0 || tamanhoEntrada > kMaiorEntrada) {
      *erro = textos::DiarioDanificado(caminho);
      return std::nullopt;
    }
    const std::size_t total = tamanhoEntrada + kMolduraEntrada;
    if (s.size() - em < total) {
      // The run was killed while writing this entry, unless the file still ends with a
      // whole entry: then this length was damaged.
      if (!UltimaEntrada(s.substr(em)).empty()) {
        *erro = textos::DiarioDanificado(caminho);
        return std::nullopt;
      }
      d.cortado = true;
      break;
    }
    const std::string_view entrada = s.substr(em, total);
    const bool confere =
        Crc32(entrada.substr(0, 4 + tamanhoEntrada)) == Le32(entrada, 4 + tamanhoEntrada) &&
        Le32(entrada, 8 + tamanhoEntrada) == tamanhoEntrada;
    if (!confere) {
      // A last entry that does not check was being written when the run was killed; one
      // with entries after it is damage.
      if (em + total == s.size()) {
        d.cortado = true;
        break;
      }
      *erro = textos::DiarioDanificado(caminho);
      return std::nullopt;
    }
    const char tipo = entrada[4];
    if ((tipo == kInicio) == inicio ||
        !Aplica(tipo, entrada.substr(5, tamanhoEntrada - 1), d, true)) {
      *erro = textos::DiarioDanificado(caminho);
      return std::nullopt;
    }
    inicio = true;
    em += total;
    d.tamanhoValido = em;
  }
  if (!inicio) {
    *erro = textos::DiarioDanificado(caminho);
    return std::nullopt;
  }
  return d;
}

std::optional<LeituraDiario> LeResumoDoDiario(os::FileSystem& fs, const std::string& caminho,
                                              std::string* erro) {
  std::uint64_t tamanho = 0;
  const auto comeco = LeArquivo(fs, caminho, kFimLidoNoResumo, false, erro, &tamanho);
  if (!comeco) return std::nullopt;
  const std::string_view s = *comeco;
  if (s.size() < kTamanhoInicio + kMolduraEntrada + 1 ||
      std::memcmp(s.data(), kMarca, sizeof kMarca) != 0) {
    *erro = textos::DiarioNaoEhDiario(caminho);
    return std::nullopt;
  }
  // The start entry, then the end backwards: end and undone entries stand last.
  LeituraDiario d;
  const std::uint32_t primeira = Le32(s, kTamanhoInicio);
  if (primeira > kMaiorEntrada || s.size() < kTamanhoInicio + primeira + kMolduraEntrada ||
      s[kTamanhoInicio + 4] != kInicio)
    return LeDiario(fs, caminho, erro);
  const std::string_view entrada = s.substr(kTamanhoInicio, primeira + kMolduraEntrada);
  if (Crc32(entrada.substr(0, 4 + primeira)) != Le32(entrada, 4 + primeira) ||
      !Aplica(kInicio, entrada.substr(5, primeira - 1), d, false))
    return LeDiario(fs, caminho, erro);

  const auto fim = LeArquivo(fs, caminho, kFimLidoNoResumo, true, erro, &tamanho);
  if (!fim) return std::nullopt;
  const std::string_view f = *fim;
  std::size_t ate = f.size();
  for (;;) {
    const std::string_view e = UltimaEntrada(f.substr(0, ate));
    if (e.empty()) return LeDiario(fs, caminho, erro);  // cut short, or a long entry
    const char tipo = e[4];
    if (tipo != kFim && tipo != kDesfeito) break;
    if (!Aplica(tipo, e.substr(5, e.size() - kMolduraEntrada - 1), d, false))
      return LeDiario(fs, caminho, erro);
    ate -= e.size();
  }
  return d;
}

bool MarcaDesfeito(os::FileSystem& fs, const std::string& caminho, const DesfeitoDiario& desfeito,
                   std::string* erro) {
  // After the last complete entry: a ledger cut short by a killed run loses its torn end.
  const auto lido = LeDiario(fs, caminho, erro);
  if (!lido) return false;
  os::OpenResult aberto = fs.Open(caminho, os::Access::ReadWrite, os::Share::Exclusive);
  if (!aberto.file) {
    *erro = textos::DiarioNaoGravado(caminho);
    return false;
  }
  const std::string e = Entrada(kDesfeito, CorpoDesfeito(desfeito));
  const os::IoResult escrito = aberto.file->WriteAt(
      lido->tamanhoValido, std::as_bytes(std::span<const char>(e.data(), e.size())));
  if (!escrito.ok() || escrito.bytes != e.size() ||
      !aberto.file->Truncate(lido->tamanhoValido + e.size()) || !aberto.file->Sync()) {
    aberto.file->Truncate(lido->tamanhoValido);
    *erro = textos::DiarioNaoGravado(caminho);
    return false;
  }
  return true;
}

}  // namespace importacao
