// One simulated run: the seed's table and rows in memory, the import over them by the way
// set, ZEVO acting at the import's calls as the seed (or a replayed list) says, then the
// undo of the import with ZEVO still at work; everything the run did noted for the model.
// Also the shortening of a failing run and the tally of where ZEVO acted.
#include "simulacao.h"

#include <xbase/xbase.h>

#include <algorithm>
#include <functional>
#include <iomanip>
#include <sstream>

#include <importacao/desfazimento.h>
#include <importacao/diario.h>
#include <importacao/historico.h>
#include <importacao/textos.h>
#include "clientes.h"
#include "escolha_do_modo.h"
#include "historia.h"
#include "transferencia.h"

namespace importacao::simulacao {
namespace {

using Call = MemoryFileSystem::Call;
using CallKind = MemoryFileSystem::CallKind;

// The engine's text for a record held past the wait.
constexpr const char* kFalhaDeTrava = "Record Lock Failure. May be locked by another user or task.";

// True when the path begins with kPastaZevo (rfind at position 0 is a prefix test); calls on any
// other path, such as the ledger's, count no point.
bool DaTabela(const std::string& path) { return path.rfind(kPastaZevo, 0) == 0; }
// Only the exact table path counts as the table; any other file under the folder is treated by
// Classifica as an index file.
bool EhDbf(const std::string& path) { return path == kTabela; }

// Maps a raw file-system call onto the kinds Cobertura tallies by; a Write or Truncate counts as
// GravacaoTabela even on an index file.
Chamada Classifica(const Call& c) {
  const bool dbf = EhDbf(c.path);
  switch (c.kind) {
    case CallKind::Read:
      return dbf ? Chamada::LeituraTabela : Chamada::LeituraIndice;
    case CallKind::Write:
    case CallKind::Truncate:
      return Chamada::GravacaoTabela;
    case CallKind::Lock:
      if (!dbf) return Chamada::TravaIndice;
      // A lock on the table that is not the header's is told apart by its length: one byte is a
      // record's lock, so length 1 gives TravaRegistro and length 5 gives TravaFaixa.
      if (c.offset == Leiaute::kTravaCabecalho) return Chamada::TravaCabecalho;
      return c.length > 1 ? Chamada::TravaFaixa : Chamada::TravaRegistro;
    case CallKind::Unlock:
      return Chamada::Destrava;
    case CallKind::Size:
      return Chamada::Tamanho;
    case CallKind::Sync:
      return Chamada::Descarga;
    case CallKind::Wait:
      break;
  }
  // Reached by Wait and by any value the switch does not name.
  return Chamada::Espera;
}

// The rows of CLIENTE, noting when the import takes each one (row by row).
class ConsultaSimulada final : public ConsultaClientes {
 public:
  // ponto is held by reference, so each row notes the Agenda's point at the moment it is taken,
  // not the point at construction; linhas must outlive the query, and a null tomadas notes
  // nothing.
  ConsultaSimulada(const std::vector<LinhaCliente>& linhas, const std::uint64_t& ponto,
                   std::vector<std::uint64_t>* tomadas)
      : linhas_(linhas), ponto_(ponto), tomadas_(tomadas) {}
  // Opening starts again at the first row and notes it, if there is one.
  void Abre() override {
    i_ = 0;
    Toma();
  }
  // Documento and Email index the rows unchecked, so they must not be called once this is true.
  bool Fim() override { return i_ >= linhas_.size(); }
  void Proxima() override {
    ++i_;
    Toma();
  }
  void Fecha() override {}
  std::string_view Documento() override { return linhas_[i_].documento; }
  std::string_view Email() override { return linhas_[i_].email; }
  std::uint64_t Total() override { return linhas_.size(); }

 private:
  // Notes the point at which each row becomes current; past the end nothing is noted, so an empty
  // list notes nothing at all.
  void Toma() {
    if (tomadas_ && !Fim()) tomadas_->push_back(ponto_);
  }
  const std::vector<LinhaCliente>& linhas_;
  std::size_t i_ = 0;
  const std::uint64_t& ponto_;
  std::vector<std::uint64_t>* tomadas_;
};

// Keeps only the last information message and the report's occurrences; status, progress and the
// button are dropped.
class SaidaSimulada final : public Saida {
 public:
  explicit SaidaSimulada(std::vector<importacao::Ocorrencia>* ocorrencias)
      : ocorrencias_(ocorrencias) {}
  // Each message replaces the one before, so only the last is left.
  void Informacao(const std::string& texto) override { mensagem = texto; }
  void Status(const std::string&) override {}
  void Progresso(std::uint64_t, std::uint64_t) override {}
  void BotaoImportar(bool) override {}
  // With a null list the occurrences are dropped, as the undo's output does.
  void Ocorrencia(const importacao::Ocorrencia& o) override {
    if (ocorrencias_) ocorrencias_->push_back(o);
  }
  std::string mensagem;  // the last message shown

 private:
  std::vector<importacao::Ocorrencia>* ocorrencias_;
};

// The simulated clock in the machine's place while a run lasts.
class RelogioSimulado {
 public:
  // Installs the given clock for the os functions, and the destructor puts nullptr back; copying
  // is deleted so the restore happens once.
  explicit RelogioSimulado(os::Clock& relogio) { os::ReplaceClock(&relogio); }
  ~RelogioSimulado() { os::ReplaceClock(nullptr); }
  RelogioSimulado(const RelogioSimulado&) = delete;
  RelogioSimulado& operator=(const RelogioSimulado&) = delete;
};

// In Preparo the hooks return at once: no point is counted and no action is done.
enum class Fase { Preparo, Importacao, Desfazimento };

// Where ZEVO acts: at every call of the import and its undo on the table's files and at
// every wait, it may do an action (chosen by the seed, or the next of a replayed list);
// an action whose locks the import holds waits for them. Notes for the model what the
// table was at each change, what the import wrote and which record locks it held.
class Agenda {
 public:
  // Both draws come from the same generator as the scenario and after it, so a seed repeats them;
  // a draw added before them would shift every later choice of the run.
  Agenda(MemoryFileSystem& fs, ZevoSimulado& zevo, Aleatorio& aleatorio, const Cenario& cenario,
         const std::vector<Evento>* roteiro, Historia& h, Cobertura* cobertura)
      : fs_(fs),
        zevo_(zevo),
        a_(aleatorio),
        cenario_(cenario),
        roteiro_(roteiro),
        h_(h),
        cobertura_(cobertura) {
    // The chance is one of 5, 20 or 60 per thousand points, and the cap is 4 plus Below(9), so 4
    // to 12 if Below(n) gives 0 to n-1 as its indexing of kChances needs.
    static constexpr std::uint32_t kChances[] = {5, 20, 60};  // per thousand points
    chance_ = kChances[a_.Below(3)];
    maximo_ = 4 + a_.Below(9);
  }

  // Counts only calls on the table's folder and waits, and only outside Preparo; ConsultaSimulada
  // reads it by reference.
  std::uint64_t ponto = 0;
  Fase fase = Fase::Preparo;
  std::string diario;  // the import's ledger, for when its writes were on the disk
  // The actions done, in order, with point and call kind; they become Resultado::eventos and the
  // input of a replay.
  std::vector<Evento> feitos;

  // Runs before each call. The order matters: the point is counted, the import's locks are noted
  // before this call changes them, the bytes a write will touch are saved, then pending actions
  // are retried before any new one.
  void Antes(const Call& c) {
    if (fase == Fase::Preparo || (c.kind != CallKind::Wait && !DaTabela(c.path))) return;
    ++ponto;
    const Chamada chamada = Classifica(c);
    if (h_.anotaChamadas)
      h_.chamadas.push_back(std::to_string(ponto) + " " + NomeDaChamada(chamada) + " " + c.path +
                            " " + std::to_string(c.offset) + " " + std::to_string(c.length));
    // Noted before the call, so a lock this call takes shows from the next point on.
    if (fase == Fase::Importacao) NotaPosses();
    if (c.kind == CallKind::Write && EhDbf(c.path)) GuardaAntes(c.offset, c.length);
    // A read of a record whose lock the import holds is noted as (record, point).
    if (fase == Fase::Importacao && c.kind == CallKind::Read && EhDbf(c.path))
      for (const std::uint32_t r : Registros(c.offset, c.length))
        if (r < desde_.size() && desde_[r] != 0) h_.lidosSobTrava.emplace_back(r, ponto);
    // The simulated clock's time is handed over before any action is tried at this point.
    zevo_.Solta(fs_.Nanos());
    // An action is erased only when done, and k advances only when it is kept, so no pending
    // action is skipped.
    for (std::size_t k = 0; k < pendentes_.size();) {
      if (Faz(pendentes_[k], chamada)) {
        pendentes_.erase(pendentes_.begin() + static_cast<std::ptrdiff_t>(k));
      } else {
        ++k;
      }
    }
    // Every listed event whose point is reached is tried once, in order; one that cannot be done
    // yet waits in pendentes_ and so happens at a later point than listed.
    if (roteiro_) {
      for (; proximo_ < roteiro_->size() && (*roteiro_)[proximo_].ponto <= ponto; ++proximo_)
        if (!Faz((*roteiro_)[proximo_].acao, chamada))
          pendentes_.push_back((*roteiro_)[proximo_].acao);
    } else if (feitos.size() + pendentes_.size() < maximo_ && a_.Below(1000) < chance_) {
      const Acao acao = zevo_.Sorteia(a_, cenario_.documentos);
      if (!Faz(acao, chamada)) pendentes_.push_back(acao);
    }
  }

  // Runs after each write on the table: every record saved by GuardaAntes is compared with its
  // bytes now, and each change becomes an Escrita of the import or of the undo.
  void Depois(const std::string& path) {
    if (fase == Fase::Preparo || !EhDbf(path)) return;
    const Leiaute& l = h_.leiaute;
    const std::vector<std::uint8_t>& b = fs_.Bytes(kTabela);
    for (const auto& [r, antes] : antes_) {
      const std::string depois(reinterpret_cast<const char*>(b.data() + l.Inicio(r)), l.tamanho);
      // A write of the record alone is a write even when it leaves the bytes as they were
      // (two rows of a batch, the second giving the first e-mail back): the ledger names it.
      if (depois == antes && !umRegistro_) continue;
      // The new image with the EMAIL span put back from the old one; it equals the old image only
      // when every change was inside EMAIL.
      std::string fora = depois;
      fora.replace(Leiaute::kEmail, Leiaute::kEmailTam, antes, Leiaute::kEmail, Leiaute::kEmailTam);
      if (fora != antes)
        h_.erros.push_back(
            std::string(fase == Fase::Importacao ? "a importação" : "o desfazimento") +
            " mudou bytes fora do EMAIL no registro " + std::to_string(r));
      // Only the EMAIL span is kept, before and after.
      Escrita e{ponto, r, antes.substr(Leiaute::kEmail, Leiaute::kEmailTam),
                depois.substr(Leiaute::kEmail, Leiaute::kEmailTam)};
      if (fase == Fase::Importacao) {
        // try_emplace keeps the image from before a record's first write; later writes leave it.
        h_.antesDaPrimeira.try_emplace(r, antes);
        h_.escritas.push_back(std::move(e));
      } else {
        h_.escritasDoDesfazer.push_back(std::move(e));
      }
    }
    // Cleared so the next write starts from its own snapshot.
    antes_.clear();
    // A snapshot of the table after the write, for the model.
    h_.instantes.push_back({MomentoDaChamada(ponto), LeQuadro(fs_, l)});
    // Pairs the ledger's synced size with the count of writes so far: what the ledger had on disk
    // when that many writes were done.
    if (fase == Fase::Importacao && !diario.empty())
      h_.duraveis.push_back({fs_.SyncedSize(diario), h_.escritas.size()});
  }

  // The import's record locks end with it.
  void FechaPosses() {
    // Every open span is closed at ponto + 1, so spans stay half-open [de, ate) and take in the
    // last point; record 0 is never used, as records start at 1.
    for (std::size_t r = 1; r < desde_.size(); ++r)
      if (desde_[r] != 0)
        h_.posses.push_back({static_cast<std::uint32_t>(r), desde_[r], ponto + 1});
    desde_.assign(desde_.size(), 0);
    // Sorted by start; stable, so spans with the same start keep their order.
    std::stable_sort(h_.posses.begin(), h_.posses.end(),
                     [](const Posse& x, const Posse& y) { return x.de < y.de; });
  }

 private:
  // False when zevo_ cannot do the action now, and the caller keeps it pending. When done, it
  // notes the event, tallies it, marks each record changed, and snapshots the table if records
  // changed or the order was rebuilt.
  bool Faz(const Acao& acao, Chamada chamada) {
    std::vector<std::uint32_t> mudados;
    if (!zevo_.Faz(acao, &mudados)) return false;
    feitos.push_back({ponto, acao, chamada});
    if (cobertura_) cobertura_->Conta(acao.tipo, chamada);
    for (const std::uint32_t r : mudados) h_.toques[r].push_back(MomentoDoZevo(ponto));
    if (!mudados.empty() || acao.tipo == Tipo::Reindexa)
      h_.instantes.push_back({MomentoDoZevo(ponto), LeQuadro(fs_, h_.leiaute)});
    return true;
  }

  // Which records' locks the import holds now, as spans of points.
  void NotaPosses() {
    const Leiaute& l = h_.leiaute;
    const std::vector<std::uint8_t>& b = fs_.Bytes(kTabela);
    // The record count is read little-endian from header bytes 4 to 7; b[7] is widened first so
    // shifting it by 24 cannot overflow an int.
    const std::uint32_t n = b[4] | b[5] << 8 | b[6] << 16 | static_cast<std::uint32_t>(b[7]) << 24;
    // Grows so records appended meanwhile get a slot; it never shrinks.
    if (desde_.size() < std::size_t{n} + 1) desde_.resize(std::size_t{n} + 1, 0);
    const auto travas = fs_.Held(MemoryFileSystem::kProgram, kTabela);
    for (std::uint32_t r = 1; r <= n; ++r) {
      // A record counts as held when its lock byte lies in any of the program's held ranges
      // [first, second).
      const std::uint64_t byte = l.Trava(r);
      const bool tem = std::any_of(travas.begin(), travas.end(), [&](const auto& t) {
        return t.first <= byte && byte < t.second;
      });
      // A span opens at the first point the lock is seen and closes at the first point it is seen
      // free.
      if (tem && desde_[r] == 0) desde_[r] = ponto;
      if (!tem && desde_[r] != 0) {
        h_.posses.push_back({r, desde_[r], ponto});
        desde_[r] = 0;
      }
    }
  }

  // The records whose bytes a call on the table's file from offset takes in.
  std::vector<std::uint32_t> Registros(std::uint64_t offset, std::uint64_t length) const {
    const Leiaute& l = h_.leiaute;
    std::vector<std::uint32_t> rs;
    // An empty call, or one wholly inside the header, takes in no record.
    if (length == 0 || offset + length <= l.cabecalho) return rs;
    const auto primeiro =
        static_cast<std::uint32_t>((std::max<std::uint64_t>(offset, l.cabecalho) - l.cabecalho) /
                                   l.tamanho) +
        1;
    const auto ultimo =
        static_cast<std::uint32_t>((offset + length - 1 - l.cabecalho) / l.tamanho) + 1;
    for (std::uint32_t r = primeiro; r <= ultimo; ++r) rs.push_back(r);
    return rs;
  }

  void GuardaAntes(std::uint64_t offset, std::uint64_t length) {
    const Leiaute& l = h_.leiaute;
    const std::vector<std::uint8_t>& b = fs_.Bytes(kTabela);
    antes_.clear();
    // True only for one whole, aligned record: header 100, size 50, offset 150 and length 50 give
    // true, offset 160 gives false.
    umRegistro_ =
        length == l.tamanho && offset >= l.cabecalho && (offset - l.cabecalho) % l.tamanho == 0;
    for (const std::uint32_t r : Registros(offset, length))
      if (l.Inicio(r) + l.tamanho <= b.size())
        antes_.emplace_back(
            r, std::string(reinterpret_cast<const char*>(b.data() + l.Inicio(r)), l.tamanho));
  }

  MemoryFileSystem& fs_;
  ZevoSimulado& zevo_;
  Aleatorio& a_;
  const Cenario& cenario_;
  const std::vector<Evento>* roteiro_;
  std::size_t proximo_ = 0;
  Historia& h_;
  Cobertura* cobertura_;
  std::uint32_t chance_ = 0;
  std::size_t maximo_ = 0;
  std::vector<Acao> pendentes_;
  std::vector<std::uint64_t> desde_;  // by record: the point since which the import holds it
  std::vector<std::pair<std::uint32_t, std::string>> antes_;  // records a write may change
  bool umRegistro_ = false;                                   // the write is of one record
};

// Copies the whole file's bytes into a string.
std::string Bytes(MemoryFileSystem& fs, const std::string& path) {
  const std::vector<std::uint8_t>& b = fs.Bytes(path);
  return std::string(b.begin(), b.end());
}

}  // namespace

// Any way other than Plano or Indices is named "linha".
const char* NomeDoModo(Importacao::Modo modo) {
  return modo == Importacao::Modo::Plano     ? "plano"
         : modo == Importacao::Modo::Indices ? "indices"
                                             : "linha";
}

// The names for the coverage table's legend; an out-of-range value gives an empty name.
const char* NomeDaChamada(Chamada chamada) {
  switch (chamada) {
    case Chamada::LeituraTabela:
      return "leitura da tabela";
    case Chamada::LeituraIndice:
      return "leitura de índice";
    case Chamada::GravacaoTabela:
      return "gravação";
    case Chamada::TravaRegistro:
      return "trava de registro";
    case Chamada::TravaFaixa:
      return "trava de bloco";
    case Chamada::TravaCabecalho:
      return "trava do cabeçalho";
    case Chamada::TravaIndice:
      return "trava de índice";
    case Chamada::Destrava:
      return "destrava";
    case Chamada::Tamanho:
      return "tamanho";
    case Chamada::Descarga:
      return "descarga";
    case Chamada::Espera:
      return "espera";
  }
  return "";
}

// Adds cell by cell and counter by counter; both tables have the same fixed dimensions.
void Cobertura::Soma(const Cobertura& outra) {
  for (std::size_t t = 0; t < n_.size(); ++t)
    for (std::size_t c = 0; c < n_[t].size(); ++c) n_[t][c] += outra.n_[t][c];
  rodadas += outra.rodadas;
  planejadas += outra.planejadas;
  pelosIndices += outra.pelosIndices;
  porLinha += outra.porLinha;
  paradasPorTrava += outra.paradasPorTrava;
  paradasPorMudancas += outra.paradasPorMudancas;
  desfazimentosParados += outra.desfazimentosParados;
}

// The count of every action tallied, over all kinds of action and call.
std::uint64_t Cobertura::Total() const {
  std::uint64_t total = 0;
  for (const auto& linha : n_)
    for (const std::uint64_t n : linha) total += n;
  return total;
}

std::string Cobertura::Texto() const {
  std::ostringstream t;
  t << rodadas << " rodadas: " << planejadas << " planejadas, " << pelosIndices
    << " planejadas pelos índices e " << porLinha
    << " linha a linha; paradas pelo ZEVO: " << paradasPorTrava
    << " numa trava segurada além da espera, " << paradasPorMudancas
    << " por mudanças seguidas da tabela, " << desfazimentosParados << " desfazimentos numa trava; "
    << Total()
    << " ações do ZEVO, por tipo de ação e de chamada da importação ou do desfazimento:\n";
  // A 46-column label space, then the columns numbered 1 to kChamadas; the legend at the end gives
  // their names.
  t << std::setw(46) << "";
  for (int c = 0; c < kChamadas; ++c) t << std::setw(7) << c + 1;
  t << "\n";
  for (int tipo = 0; tipo < kTipos; ++tipo) {
    std::string nome = NomeDoTipo(static_cast<Tipo>(tipo));
    // Padded by characters, not bytes.
    std::size_t largura = 0;
    // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx): "ação" is 6 bytes and 4
    // characters.
    for (const char ch : nome) largura += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
    // A name of 46 characters or more still gets one space.
    t << nome << std::string(largura < 46 ? 46 - largura : 1, ' ');
    for (int c = 0; c < kChamadas; ++c)
      t << std::setw(7) << De(static_cast<Tipo>(tipo), static_cast<Chamada>(c));
    t << "\n";
  }
  for (int c = 0; c < kChamadas; ++c)
    t << "  " << c + 1 << ": " << NomeDaChamada(static_cast<Chamada>(c)) << "\n";
  return t.str();
}

namespace {

// The way as the run tells it.
const char* NomeDoCaminho(Importacao::Modo modo) {
  return modo == Importacao::Modo::Plano     ? "planejado"
         : modo == Importacao::Modo::Indices ? "planejado pelos índices"
                                             : "linha a linha";
}

// Seeds the generator, builds the scenario and the link, installs the clock, then runs the import,
// checks it, and runs the undo and checks it; each check fills falha only when it is still empty,
// except VerificaImportacao.
Resultado RodaEGuarda(std::uint64_t semente, Importacao::Modo modo,
                      const std::vector<Evento>* roteiro, Cobertura* cobertura, Historia& h) {
  Aleatorio a{semente};
  MemoryFileSystem fs;
  const Cenario cenario = GeraCenario(a, fs);
  const Leiaute& l = cenario.leiaute;
  // A local disk (a whole table in one block), or a file share slow enough that a block
  // locks one to eight records.
  if (a.Below(2) == 0)
    fs.SetLink(kPastaZevo, 1'000, 0.25);
  else
    fs.SetLink(kPastaZevo, 200'000, 136'624.0 / (1 + a.Below(8)));
  // Removed when the run ends, the early return included.
  const RelogioSimulado relogio(fs);

  h.leiaute = l;
  h.linhas = cenario.linhas;
  // The first snapshot, at moment 0, before any call.
  h.instantes.push_back({0, LeQuadro(fs, l)});
  ZevoSimulado zevo(fs, l);
  Agenda agenda(fs, zevo, a, cenario, roteiro, h, cobertura);
  fs.observer = [&](const Call& c) { agenda.Antes(c); };
  fs.after_write = [&](const std::string& p, std::uint64_t, std::uint64_t) { agenda.Depois(p); };

  Resultado resultado;
  // The phase changes before the table opens, so opening it counts points and lets actions happen
  // too.
  agenda.fase = Fase::Importacao;
  std::unique_ptr<Diario> diario;
  {
    xbase::Environment ambiente;
    xbase::Database banco{kAliasClientes, kPastaZevo};
    ambiente.Register(&banco);
    xbase::Table tabela(ambiente, fs);
    tabela.DatabaseName = kAliasClientes;
    tabela.TableName = kTabelaClientes;
    tabela.ExtraIndexes.assign(std::begin(kIndicesClientes), std::end(kIndicesClientes));
    tabela.IndexName = kOrdemDoProjeto;
    try {
      // A table that does not open ends the run as a failure, with the actions done so far.
      tabela.Open();
    } catch (const xbase::DataError& e) {
      resultado.falha = std::string("a tabela não abriu: ") + e.what();
      resultado.eventos = agenda.feitos;
      return resultado;
    }
    CabecalhoDiario cabecalho;
    cabecalho.inicio = os::UnixSeconds();
    cabecalho.tabela = CaminhoDaTabela(fs, kPastaZevo);
    cabecalho.banco = "simulado";
    cabecalho.paginaDeCodigo = tabela.CodePage();
    diario = Diario::Cria(fs, kPastaHistorico, cabecalho);
    h.diario = diario->Caminho();
    agenda.diario = h.diario;
    // The points at which rows are taken are noted only in the row-by-row way.
    ConsultaSimulada consulta(cenario.linhas, agenda.ponto,
                              modo == Importacao::Modo::PorLinha ? &h.tomadas : nullptr);
    SaidaSimulada saida(&h.ocorrencias);
    ModoTomado tomado;
    std::function<void()> antesDeEsperar;
    try {
      TransfereClientes(tabela, consulta, saida, h.contagem, modo, false, diario.get(), tomado,
                        antesDeEsperar);
    } catch (const xbase::DataError& e) {
      h.interrompida = true;
      h.motivo = e.what();
    } catch (const Interrupcao& e) {
      h.interrompida = true;
      h.motivo = e.what();
    }
    // The way actually taken, which may differ from the one asked.
    h.caminho = tomado.modo;
    h.fimDaImportacao = agenda.ponto;
    // A closing point after the last row, only when rows were noted.
    if (!h.tomadas.empty()) h.tomadas.push_back(h.fimDaImportacao);
    diario->Encerra(
        {h.interrompida ? FimDiario::Resultado::Interrompida : FimDiario::Resultado::Concluida,
         os::UnixSeconds(), h.contagem});
    // Closed after the import, so its locks' spans end at fimDaImportacao + 1.
    agenda.FechaPosses();
    agenda.fase = Fase::Preparo;  // closing flushes; nothing of the rows any more
    tabela.Close();
  }
  h.tabelaDepois = Bytes(fs, kTabela);
  h.bytesDoDiario = Bytes(fs, h.diario);
  h.leitura = LeDiario(fs, h.diario, &h.erroDoDiario);
  resultado.falha = VerificaImportacao(h);
  // Closed as the program closes it: a ledger of no write is removed, and so is not undone.
  const bool guardado = diario->Fecha();
  if (!guardado && resultado.falha.empty() && !h.escritas.empty())
    resultado.falha = "o histórico de uma importação que gravou foi apagado";
  // Fecha's answer must agree with whether the ledger file is still there.
  if (resultado.falha.empty() && guardado != fs.Exists(h.diario))
    resultado.falha = "o histórico ficou no disco ao contrário do que Fecha disse";
  // An import stops on its own only for a record locked past the wait, or for a table that
  // changed all the time: here, at least three changes of documents, deletions, order or
  // records while it ran.
  std::size_t estruturais = 0;
  // Each action that is not an e-mail change or a lock adds one.
  for (const Evento& e : agenda.feitos)
    estruturais += e.acao.tipo != Tipo::Email && e.acao.tipo != Tipo::Trava;
  // Only the engine's exact text counts as a stop by a lock.
  const bool travada = h.motivo == kFalhaDeTrava;
  const bool alteradaDemais = h.motivo == textos::kTabelaAlteradaDemais && estruturais >= 3;
  // Any other stop fails the run, and so does a stop for too many changes after fewer than three
  // structural actions.
  if (h.interrompida && resultado.falha.empty() && !travada && !alteradaDemais)
    resultado.falha = "a importação parou: " + h.motivo;

  // The undo, with ZEVO still at work.
  agenda.fase = Fase::Desfazimento;
  // The undo's occurrences are dropped; only its last message is kept.
  SaidaSimulada saida(nullptr);
  Desfazimento desfazer(saida, fs, fs);
  desfazer.dirZevo = kPastaZevo;
  desfazer.diario = h.diario;
  desfazer.pastaHistorico = kPastaHistorico;
  // Runs in the Desfazimento phase, so its calls count points and actions may happen during it.
  h.desfazimento = desfazer.Executa();
  h.mensagemDoDesfazer = saida.mensagem;
  agenda.fase = Fase::Preparo;
  h.contagemDoDesfazer = desfazer.UltimaContagem();
  h.tabelaDesfeita = Bytes(fs, kTabela);
  // Read only when the undo wrote a ledger of its own.
  if (!desfazer.DiarioGravado().empty()) {
    std::string erro;
    h.leituraDoDesfazer = LeDiario(fs, desfazer.DiarioGravado(), &erro);
  }
  // The undo is checked only when the import passed.
  if (resultado.falha.empty()) resultado.falha = VerificaDesfazimento(h);
  fs.observer = nullptr;
  fs.after_write = nullptr;

  resultado.eventos = agenda.feitos;
  resultado.caminho = h.caminho;
  resultado.parada = h.motivo;
  resultado.desfazimentoParado = h.desfazimento == Desfazimento::Resultado::Interrompido;
  if (cobertura) {
    ++cobertura->rodadas;
    // Counted by the way taken, not the way asked.
    ++(h.caminho == Importacao::Modo::Plano     ? cobertura->planejadas
       : h.caminho == Importacao::Modo::Indices ? cobertura->pelosIndices
                                                : cobertura->porLinha);
    cobertura->paradasPorTrava += travada ? 1 : 0;
    cobertura->paradasPorMudancas += alteradaDemais ? 1 : 0;
    cobertura->desfazimentosParados += resultado.desfazimentoParado ? 1 : 0;
  }
  return resultado;
}

// Lists the records in the active order; an asterisk marks a deleted one.
std::string Texto(const Quadro& q) {
  std::ostringstream t;
  for (const std::uint32_t r : q.ordem) {
    const Cadastro& c = q.regs[r];
    t << "    " << std::setw(3) << r << (c.excluido ? " * " : "   ") << c.codigo << " cpf \""
      << c.cpf << "\" cgc \"" << c.cgc << "\" \"" << c.email << "\"\n";
  }
  return t.str();
}

}  // namespace

// The history is thrown away; only the result is returned.
Resultado Roda(std::uint64_t semente, Importacao::Modo modo, const std::vector<Evento>* roteiro,
               Cobertura* cobertura) {
  Historia h;
  return RodaEGuarda(semente, modo, roteiro, cobertura, h);
}

// The same seed gives the same run, now with every call noted.
std::string Detalhe(std::uint64_t semente, Importacao::Modo modo,
                    const std::vector<Evento>* roteiro) {
  Historia h;
  h.anotaChamadas = true;
  const Resultado r = RodaEGuarda(semente, modo, roteiro, nullptr, h);
  std::ostringstream t;
  t << "tabela antes (na ordem ativa):\n" << Texto(h.instantes.front().quadro);
  t << "linhas:\n";
  for (std::size_t i = 0; i < h.linhas.size(); ++i)
    t << "  " << i + 1 << ": \"" << h.linhas[i].documento << "\" \"" << h.linhas[i].email << "\"\n";
  t << "ações do ZEVO:\n";
  for (const Evento& e : r.eventos)
    t << "  no ponto " << e.ponto << " (" << NomeDaChamada(e.chamada) << "): " << Descreve(e.acao)
      << "\n";
  t << "gravações da importação:\n";
  for (const Escrita& e : h.escritas)
    t << "  no ponto " << e.ponto << ": registro " << e.registro << " \"" << e.antes.substr(0, 30)
      << "\" -> \"" << e.depois.substr(0, 30) << "\"\n";
  t << "travas da importação:";
  for (const Posse& p : h.posses) t << " " << p.registro << "[" << p.de << "," << p.ate << ")";
  t << "\nrelatório:\n";
  for (const Ocorrencia& o : h.ocorrencias) t << "  linha " << o.linha << ": " << o.motivo << "\n";
  t << "contagem: " << TextoContagem(h.contagem) << "\n";
  t << "caminho: " << NomeDoCaminho(h.caminho)
    << (h.interrompida ? ", interrompida: " + h.motivo : std::string()) << "\n";
  std::size_t fim = 0;
  // Walks to the last snapshot whose moment is not after the import's end: the table as the import
  // left it, before the undo.
  while (fim + 1 < h.instantes.size() &&
         h.instantes[fim + 1].momento <= MomentoDaChamada(h.fimDaImportacao))
    ++fim;
  t << "tabela depois:\n" << Texto(h.instantes[fim].quadro);
  t << "chamadas (ponto, tipo, arquivo, posição, bytes):\n";
  for (const std::string& c : h.chamadas) t << "  " << c << "\n";
  t << "falha: " << r.falha << "\n";
  return t.str();
}

// Drops one event at a time and keeps the drop when the replay still fails, starting over after
// each. With A, B, C failing only through B: A goes, B cannot, C goes, leaving [B]. No single
// event of the result can go, though fewer may still fail.
std::vector<Evento> Minimiza(std::uint64_t semente, Importacao::Modo modo,
                             std::vector<Evento> eventos) {
  const auto falha = [&](const std::vector<Evento>& roteiro) {
    return !Roda(semente, modo, &roteiro).falha.empty();
  };
  if (!falha(eventos)) return eventos;  // the replay does not fail: nothing to shorten
  // Each check is a full run, so up to n passes of up to n runs each.
  for (bool menos = true; menos;) {
    menos = false;
    for (std::size_t k = 0; k < eventos.size(); ++k) {
      std::vector<Evento> sem = eventos;
      sem.erase(sem.begin() + static_cast<std::ptrdiff_t>(k));
      if (falha(sem)) {
        eventos = std::move(sem);
        menos = true;
        break;
      }
    }
  }
  return eventos;
}

std::string Relato(std::uint64_t semente, Importacao::Modo modo, const Resultado& resultado,
                   const std::vector<Evento>& minimos) {
  // The same name main accepts after --modo, so the printed line repeats the run.
  const char* nome = NomeDoModo(modo);
  std::ostringstream t;
  t << "semente " << semente << ", modo " << nome << ": " << resultado.falha << "\n";
  t << "ações do ZEVO que ainda provocam a falha (" << minimos.size() << " de "
    << resultado.eventos.size() << "):\n";
  for (const Evento& e : minimos)
    t << "  no ponto " << e.ponto << " (" << NomeDaChamada(e.chamada) << "): " << Descreve(e.acao)
      << "\n";
  t << "para repetir: simulacao_zevo --semente " << semente << " --modo " << nome << "\n";
  return t.str();
}

}  // namespace importacao::simulacao
