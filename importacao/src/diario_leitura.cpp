// The ledger file: its entries written and read back, every byte checked by the running
// checksum, the writes about to be made told apart from the writes made, and a file cut
// short by a killed run read up to its last complete entry.
#include <importacao/diario.h>

#include <os/os.h>
#include <text/ascii.h>
#include <xbase/image.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <span>

#include <importacao/textos.h>

namespace importacao {

namespace {

// The file begins with these bytes and its format's version (u16). Version 1 checked
// each entry on its own and knew only writes made ('E'); version 2 checks every byte of
// the file and notes the writes about to be made ('P') and which were made ('C').
constexpr char kMarca[8] = {'A', 'E', 'D', 'I', 'A', 'R', 'I', 'O'};
constexpr std::uint16_t kVersao = 2;
constexpr std::uint16_t kVersaoEntradasSoltas = 1;
constexpr std::size_t kTamanhoInicio = sizeof(kMarca) + 2;
// Each entry: its length (type and body), its type, its body, a CRC-32 and the length
// again, so that a torn end can be told from damage. In version 2 the CRC is that of
// every byte of the file before it (the file's start and every earlier entry included).
constexpr std::size_t kMolduraEntrada = 4 + 4 + 4;
// No entry is longer: a length past it is damage, not a long entry.
constexpr std::uint32_t kMaiorEntrada = 1U << 20;
// The start entry is read from the first this many bytes when that is all that is needed.
constexpr std::size_t kLidoParaOInicio = std::size_t{64} * 1024;
// Ledgers begun in one second that get names of their own (the first, then -2, -3...).
constexpr int kNomesPorSegundo = 1000;

// Entry types.
constexpr char kInicio = 'I';
constexpr char kPretendida = 'P';   // a write about to be made
constexpr char kConfirmacao = 'C';  // which of the writes noted before were made
constexpr char kEscrita = 'E';      // a write made (version 1)
constexpr char kFim = 'F';
constexpr char kDesfeito = 'D';

// CRC-32 (the polynomial of zip and PNG) of bytes that follow bytes whose CRC was crc (0
// for none): the CRC of both together. Eight bytes at a step: a large import notes
// hundreds of thousands of entries, and a byte at a time would cost it a visible share.
std::uint32_t Crc32(std::uint32_t crc, std::string_view bytes) {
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
  std::uint32_t c = crc ^ 0xFFFFFFFFU;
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

std::uint32_t Le32(std::string_view s, std::size_t em) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i)
    v |= std::uint32_t{static_cast<unsigned char>(s[em + static_cast<std::size_t>(i)])} << (8 * i);
  return v;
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

// Opens an entry of this type at the end of e; the place FechaEntrada closes it from.
std::size_t AbreEntrada(std::string& e, char tipo) {
  const std::size_t inicio = e.size();
  Poe32(e, 0);  // its length, once known
  e.push_back(tipo);
  return inicio;
}

// Closes the entry opened at inicio of e: its length before the type, its CRC and its
// length again after. crc is that of every byte before the entry (version 2; 0 for a
// version 1 file, whose entries are checked each on its own); the CRC of every byte up to
// the end of the entry is returned.
std::uint32_t FechaEntrada(std::string& e, std::size_t inicio, std::uint32_t crc) {
  const auto tamanho = static_cast<std::uint32_t>(e.size() - inicio - 4);
  for (int i = 0; i < 4; ++i)
    e[inicio + static_cast<std::size_t>(i)] = static_cast<char>((tamanho >> (8 * i)) & 0xFF);
  const std::uint32_t soma = Crc32(crc, std::string_view(e).substr(inicio));
  Poe32(e, soma);
  Poe32(e, tamanho);
  return Crc32(soma, std::string_view(e).substr(e.size() - 8));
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
