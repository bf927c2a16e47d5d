// Benchmark of the whole import: generated CLIENTES.dbf and CLIENTE with one row per
// distinct document of the table, in random order (in the table's order with
// --em-ordem), each with a new e-mail. Run 1 writes
// most records; run 2 finds every e-mail up to date and must lock no record and write
// nothing: counted at the file boundary, a write or a record lock there fails the
// benchmark. Each run is a fresh process, so peak memory is that run's own. With
// --atraso-us N the table's files sit behind a simulated file share that adds N
// microseconds to every read, write, lock, unlock and flush, and with --mbps M the time
// its bytes take over a link of M megabits a second; --so runs only one of the two.
// --limite-s S stops a run after S seconds (a termination request, as Ctrl+C) and says
// so; --parar FASE makes that request when the run enters a phase (contagem, linhas,
// tabela, plano, gravacao) and reports how long the import took to stop. --modo ambos
// times each way in turn (row by row, then planned), --modo todos the three (and then
// planned from the index files), each on a fresh copy of the table;
// --sem-diario runs the imports without their ledger, to show what the ledger costs.
#include <clientes.h>
#include <counting_file_system.h>
#include <fbtestdb.h>
#include <importacao/importacao.h>
#include <os/os.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <xbase/writer.h>
#include <xbase/xbase.h>
#include "testdata/seeded_random.h"
#include "testdata/zevo_customers.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Rng = testdata::SeededRandom;

// CPFs half punctuated, half bare; CNPJs punctuated (bare ones would search CPF_CLI).
std::string Forma(const std::string& d, bool pontuar) {
  if (d.size() == 11 && !pontuar) return d;
  if (d.size() == 11)
    return d.substr(0, 3) + "." + d.substr(3, 3) + "." + d.substr(6, 3) + "-" + d.substr(9);
  if (d.size() != 14) return d;
  return d.substr(0, 2) + "." + d.substr(2, 3) + "." + d.substr(5, 3) + "/" + d.substr(8, 4) + "-" +
         d.substr(12);
}
bool SoDigitos(const std::string& s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

// Makes dados/zevo-original and dados/MIRANTEX.fdb; the rows in random order, or in the
// table's.
void Gera(const fs::path& dados, std::uint32_t registros, std::uint32_t linhas, bool emOrdem) {
  const fs::path zevo = dados / "zevo-original";
  fs::remove_all(zevo);
  fs::create_directories(zevo);
  testdata::WriteZevoCustomers(zevo.string(), registros, 42);
  std::vector<std::string> docs;
  std::unordered_set<std::string> vistos;
  {
    std::ifstream csv(zevo / "CLIENTES.csv");
    std::string linha;
    std::getline(csv, linha);
    while (std::getline(csv, linha)) {
      std::vector<std::string> c;
      std::stringstream ss(linha);
      for (std::string campo; std::getline(ss, campo, ',');) c.push_back(campo);
      c.resize(5);
      // One row per document: a document on two rows would swap e-mails at every run.
      if (SoDigitos(c[2]) && vistos.insert(c[2]).second)
        docs.push_back(Forma(c[2], docs.size() % 2 == 0));
      else if (SoDigitos(c[3]) && vistos.insert(c[3]).second)
        docs.push_back(Forma(c[3], true));
    }
  }
  fs::remove(zevo / "CLIENTES.csv");
  Rng rng{7};
  if (!emOrdem)
    for (std::size_t i = docs.size(); i > 1; --i) std::swap(docs[i - 1], docs[rng.Next() % i]);
  for (std::uint32_t k = 0; docs.size() < linhas; ++k) docs.push_back("999" + std::to_string(k));
  docs.resize(linhas);
  const fs::path banco = dados / "MIRANTEX.fdb";
  fs::remove(banco);
  std::string script = firebird::testsupport::CreateDatabaseSql(banco.string()) +
                       firebird::testsupport::CreateClienteTableSql() + "SET TERM ^ ;\n";
  for (std::uint32_t k = 0; k < linhas; ++k) {
    if (k % 200 == 0) script += "EXECUTE BLOCK AS BEGIN\n";
    script += "INSERT INTO CLIENTE (CLICODIGO, CLIEMAIL, CLICNPJCPF) VALUES (" +
              std::to_string(k + 1) + ", 'cliente" + std::to_string(k + 1) +
              "@quelmar.example', '" + docs[k] + "');\n";
    if (k % 200 == 199 || k + 1 == linhas) script += "END^\n";
  }
  script += "SET TERM ; ^\nCOMMIT;\n";
  firebird::testsupport::RunIsql(script);
  std::ofstream(dados / "pronto") << registros << " " << linhas << "\n";
}

// A termination request (as SIGTERM) made once, when the run enters a phase or when its
// time limit passes; when it was made, to time how long the import takes to stop.
struct Parada {
  enum class Fase { Nenhuma, Contagem, Linhas, Tabela, Plano, Gravacao };
  Fase fase = Fase::Nenhuma;
  std::atomic<bool> pedida{false};
  std::chrono::steady_clock::time_point quando;
  const char* motivo = "";
  void Pede(const char* porque) {
    if (pedida.exchange(true)) return;
    quando = std::chrono::steady_clock::now();
    motivo = porque;
    ::raise(SIGTERM);
  }
  void Em(Fase f) {
    if (f == fase) Pede("fase");
  }
};
Parada parada;

class SaidaMuda final : public importacao::Saida {
 public:
  std::string mensagem;
  void Informacao(const std::string& t) override { mensagem = t; }
  void Concluida(const importacao::Contagem&, const std::vector<std::string>&) override {}
  void Status(const std::string& t) override {
    if (!t.empty() && importando < 0) importando = Agora();
    if (!t.empty()) parada.Em(Parada::Fase::Contagem);
  }
  void ProgressoEmMilesimos(std::uint64_t m) override {
    if (m >= 350 && m < 750) parada.Em(Parada::Fase::Plano);
    Progresso(m, 1000);
  }
  void Progresso(std::uint64_t, std::uint64_t) override {
    const double agora = Agora();
    if (progresso++ == 0)
      primeiroProgresso = agora;
    else
      maiorIntervalo = std::max(maiorIntervalo, agora - ultimoProgresso);
    ultimoProgresso = agora;
  }
  void BotaoImportar(bool) override {}
  double Agora() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
  }
  std::uint64_t progresso = 0;
  std::chrono::steady_clock::time_point inicio = std::chrono::steady_clock::now();
  double importando = -1;         // checks passed, connected, table open: the transfer starts
  double primeiroProgresso = -1;  // the first progress report, about 0.1 s into the rows
  double ultimoProgresso = 0;
  double maiorIntervalo = 0;  // the longest stretch without a progress report after the first
};

// The table's files over a simulated file share: every ReadAt, WriteAt, TryLock, Unlock
// and Sync on CLIENTES.dbf and the CDX files beside it waits a set delay first, as a
// round trip to a file server would. Any other file goes straight to the real file
// system. Also measures, on CLIENTES.dbf, the writes and the flush, and how long record
// locks stay held. The calls are counted above it, by a counting file system.
class Compartilhamento final : public os::ForwardingFileSystem {
 public:
  // megabits: the link's speed in megabits a second, 0 for none (only the delay counts).
  Compartilhamento(const fs::path& pasta, std::chrono::nanoseconds atraso, double megabits)
      : pasta_(pasta.lexically_normal()),
        atraso_(atraso),
        nsPorByte_(megabits > 0 ? 8e3 / megabits : 0) {}

  os::OpenResult Open(const std::string& p, os::Access a, os::Share s) override {
    os::OpenResult r = os::RealFileSystem().Open(p, a, s);
    const Tipo tipo = TipoDe(p);
    if (r.file && tipo != Tipo::Outro)
      r.file = std::make_unique<Arquivo>(std::move(r.file), *this, tipo);
    return r;
  }

  // Read once the import is over (the table closed), so without the mutex.
  std::uint64_t atrasos = 0;
  double segundosDeAtraso = 0;    // really spent in the delays
  double segundosEscrevendo = 0;  // inside the writes to CLIENTES.dbf, delays apart
  double segundosNoFlush = 0;     // inside its flush to the disk, when the table closes
  // Record lock ranges held, from the TryLock's return to the return of the Unlock that
  // frees their last byte (as both calls wait before acting, this is how long another
  // program would see them held on a real share): how many, in all and the longest.
  std::uint64_t travasSeguradas = 0;
  double segundosDeTrava = 0, maiorTravaDeRegistro = 0;

 private:
  enum class Tipo { Dbf, Cdx, Outro };
  using Relogio = std::chrono::steady_clock;

  // The header lock byte of either lock scheme: just above record 1's lock byte, without
  // a structural index at the lock base, with one at the top (records lock top - n).
  static constexpr std::uint64_t kTravaCabecalhoSemEstrutural = 0x40000000;
  static constexpr std::uint64_t kTravaCabecalhoComEstrutural = 0x7FFFFFFE;
  static bool Cabecalho(std::uint64_t o, std::uint64_t n) {
    auto contem = [&](std::uint64_t byte) { return byte >= o && byte - o < n; };
    return contem(kTravaCabecalhoSemEstrutural) || contem(kTravaCabecalhoComEstrutural);
  }

  static std::string Maiusculas(std::string t) {
    for (char& c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return t;
  }
  Tipo TipoDe(const std::string& p) const {
    const fs::path caminho = fs::path(p).lexically_normal();
    if (caminho.parent_path() != pasta_ && caminho.parent_path() / "" != pasta_) return Tipo::Outro;
    const std::string nome = Maiusculas(caminho.filename().string());
    if (nome == Maiusculas(importacao::kTabelaClientes)) return Tipo::Dbf;
    if (Maiusculas(caminho.extension().string()) == ".CDX") return Tipo::Cdx;
    return Tipo::Outro;
  }

  // Waits the delay: asleep until kGiro before its end (the kernel wakes a sleeper some
  // 20 to 40 microseconds late on this machine, even with the timer slack at 1 ns), then
  // spinning to the end. A wait overshoots only when the thread loses the processor; the
  // overshoot is taken off the thread's next waits, so the delays add up to calls x delay,
  // but never more than half of a wait: no call is answered at once, as none over a link
  // is (the import times a few calls to learn the link).
  static constexpr std::chrono::nanoseconds kGiro = std::chrono::microseconds(60);
  void Atrasa(std::size_t bytes = 0) {
    const std::chrono::nanoseconds atraso =
        atraso_ + std::chrono::nanoseconds(
                      static_cast<std::int64_t>(nsPorByte_ * static_cast<double>(bytes)));
    if (atraso.count() <= 0) return;
    thread_local std::chrono::nanoseconds excesso{0};
    const auto t0 = Relogio::now();
    const std::chrono::nanoseconds desconto = std::min(excesso, atraso / 2);
    const std::chrono::nanoseconds alvo = atraso - desconto;
    excesso -= desconto;
    auto agora = t0;
    if (alvo > kGiro) {
      timespec ate{};
      clock_gettime(CLOCK_MONOTONIC, &ate);
      const auto ns = static_cast<long long>(ate.tv_nsec) + (alvo - kGiro).count();
      ate.tv_sec += static_cast<time_t>(ns / 1000000000);
      ate.tv_nsec = static_cast<long>(ns % 1000000000);
      while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ate, nullptr) == EINTR) {
      }
    }
    const auto fim = t0 + alvo;
    while (agora < fim) agora = Relogio::now();
    excesso += agora - fim;
    std::lock_guard trava(m_);
    ++atrasos;
    segundosDeAtraso += std::chrono::duration<double>(agora - t0).count();
  }
  static double Segundos(Relogio::time_point de, Relogio::time_point ate) {
    return std::chrono::duration<double>(ate - de).count();
  }

  class Arquivo final : public os::ForwardingFile {
   public:
    Arquivo(std::unique_ptr<os::File> f, Compartilhamento& c, Tipo t)
        : ForwardingFile(std::move(f)), c_(c), tipo_(t) {}
    ~Arquivo() override {  // closing the file drops the locks still held
      std::lock_guard trava(c_.m_);
      for (const Segurada& s : seguradas_) Solta(s, Relogio::now());
      for (const auto& [byte, desde] : bytes_) Solta({desde, {}}, Relogio::now());
    }
    os::IoResult ReadAt(std::uint64_t o, std::span<std::byte> b) override {
      if (tipo_ == Tipo::Dbf && b.size() > (std::size_t{1} << 20)) parada.Em(Parada::Fase::Tabela);
      c_.Atrasa(b.size());
      return Inner().ReadAt(o, b);
    }
    os::IoResult WriteAt(std::uint64_t o, std::span<const std::byte> b) override {
      c_.Atrasa(b.size());
      const auto t0 = Relogio::now();
      const os::IoResult r = Inner().WriteAt(o, b);
      std::lock_guard trava(c_.m_);
      if (tipo_ == Tipo::Dbf) c_.segundosEscrevendo += Segundos(t0, Relogio::now());
      return r;
    }
    bool Sync() override {
      c_.Atrasa();
      const auto t0 = Relogio::now();
      const bool ok = Inner().Sync();
      std::lock_guard trava(c_.m_);
      if (tipo_ == Tipo::Dbf) c_.segundosNoFlush += Segundos(t0, Relogio::now());
      return ok;
    }
    os::LockResult TryLock(std::uint64_t o, std::uint64_t n, os::LockKind k) override {
      if (tipo_ == Tipo::Dbf && k == os::LockKind::Exclusive && !Cabecalho(o, n))
        parada.Em(n == 1 ? Parada::Fase::Linhas : Parada::Fase::Gravacao);
      c_.Atrasa();
      const os::LockResult r = Inner().TryLock(o, n, k);
      if (tipo_ != Tipo::Dbf) return r;
      if (Cabecalho(o, n)) return r;
      std::lock_guard trava(c_.m_);
      // One record's byte (row by row holds thousands at once) apart from ranges.
      if (r == os::LockResult::Locked && n == 1)
        bytes_.emplace(o, Relogio::now());
      else if (r == os::LockResult::Locked)
        seguradas_.push_back({Relogio::now(), {{o, o + n}}});
      return r;
    }
    bool Unlock(std::uint64_t o, std::uint64_t n) override {
      c_.Atrasa();
      const bool ok = Inner().Unlock(o, n);
      if (tipo_ != Tipo::Dbf) return ok;
      const auto agora = Relogio::now();
      std::lock_guard trava(c_.m_);
      // A held range ends when its last byte is unlocked, by this call or earlier ones.
      if (n == 1) {
        if (const auto b = bytes_.find(o); b != bytes_.end()) {
          Solta({b->second, {}}, agora);
          bytes_.erase(b);
        }
      }
      for (std::size_t i = 0; i < seguradas_.size();) {
        std::vector<std::pair<std::uint64_t, std::uint64_t>> resta;
        for (const auto& [de, ate] : seguradas_[i].pedacos) {
          if (de < o) resta.emplace_back(de, std::min(ate, o));
          if (ate > o + n) resta.emplace_back(std::max(de, o + n), ate);
        }
        seguradas_[i].pedacos = std::move(resta);
        if (seguradas_[i].pedacos.empty()) {
          Solta(seguradas_[i], agora);
          seguradas_.erase(seguradas_.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
          ++i;
        }
      }
      return ok;
    }

   private:
    // A record lock range taken and not yet wholly unlocked: since when, and the parts
    // [from, to) of it still locked.
    struct Segurada {
      Relogio::time_point desde;
      std::vector<std::pair<std::uint64_t, std::uint64_t>> pedacos;
    };
    void Solta(const Segurada& s, Relogio::time_point agora) {
      const double segurada = Segundos(s.desde, agora);
      ++c_.travasSeguradas;
      c_.segundosDeTrava += segurada;
      c_.maiorTravaDeRegistro = std::max(c_.maiorTravaDeRegistro, segurada);
    }
    Compartilhamento& c_;
    const Tipo tipo_;
    std::vector<Segurada> seguradas_;
    std::unordered_map<std::uint64_t, Relogio::time_point> bytes_;  // single bytes held, since
  };

  const fs::path pasta_;
  const std::chrono::nanoseconds atraso_;
  const double nsPorByte_;
  std::mutex m_;  // the table's files may be used from more than one thread
};

// System calls of this process that read or write, from /proc/self/io.
std::uint64_t ChamadasES() {
  std::ifstream io("/proc/self/io");
  std::string nome;
  std::uint64_t valor = 0, total = 0;
  while (io >> nome >> valor)
    if (nome == "syscr:" || nome == "syscw:") total += valor;
  return total;
}

// Processor time of the calling thread (user + system), in seconds: the table's side of
// the import runs on it, so this varies less than wall time on a shared machine.
double CpuDestaThread() {
  rusage uso{};
  getrusage(RUSAGE_THREAD, &uso);
  return static_cast<double>(uso.ru_utime.tv_sec + uso.ru_stime.tv_sec) +
         static_cast<double>(uso.ru_utime.tv_usec + uso.ru_stime.tv_usec) / 1e6;
}

using Ull = unsigned long long;

// How a run ended, as its process's exit status.
enum Fim { kConcluida = 0, kFalhou = 1, kParada = 3 };

// One import in this process, its table's files behind a share with the given delay, the
// way set or chosen by the import; prints its report. emDia: the table already holds every
// e-mail (the run before it ended), so a write or a record lock is a fault.
int Roda(const char* nome, const fs::path& zevo, const fs::path& banco,
         std::chrono::nanoseconds atraso, double megabits, importacao::Importacao::Modo modo,
         double limite, bool semDiario, bool emDia) {
  SaidaMuda saida;
  Compartilhamento comp(zevo, atraso, megabits);
  // Counted above the share: every call the import makes, before its delay.
  test_support::CountingFileSystem contadas(comp);
  importacao::Importacao::Opcoes opcoes;
  opcoes.modo = modo;
  opcoes.semDiarioParaMedir = semDiario;
  opcoes.configuracao.dirZevo = zevo.string() + "/";
  opcoes.configuracao.bancoDados = banco.string();
  // The ledger on this computer's disk, beside the data, never behind the share.
  opcoes.pastaHistorico = (zevo.parent_path() / "historico").string();
  importacao::Importacao imp(saida, std::move(opcoes), {&contadas, nullptr});
  const std::uint64_t es0 = ChamadasES();
  const double cpu0 = CpuDestaThread();
  const auto t0 = std::chrono::steady_clock::now();
  saida.inicio = t0;
  os::InstallTerminationHandlers();
  {
    // The time limit: a termination request once it passes, unless the run ended first.
    std::mutex m;
    std::condition_variable acabou;
    bool fim = false;
    std::thread relogio([&] {
      std::unique_lock espera(m);
      if (limite > 0 &&
          !acabou.wait_for(espera, std::chrono::duration<double>(limite), [&] { return fim; }))
        parada.Pede("limite");
    });
    {
      const os::DeferTermination adiado;
      imp.Executa();
    }
    {
      std::lock_guard sinal(m);
      fim = true;
    }
    acabou.notify_one();
    relogio.join();
  }
  const auto t1 = std::chrono::steady_clock::now();
  const double s = std::chrono::duration<double>(t1 - t0).count();
  const double cpu = CpuDestaThread() - cpu0;
  const std::uint64_t es = ChamadasES() - es0;
  rusage uso{};
  getrusage(RUSAGE_SELF, &uso);
  const importacao::Contagem& c = imp.UltimaContagem();
  const test_support::FileCalls d = contadas.On(importacao::kTabelaClientes);
  const test_support::FileCalls x = contadas.On(".CDX");
  test_support::FileCalls st = d;  // the table's files: CLIENTES.dbf and its indexes
  st += x;
  const double n = static_cast<double>(std::max<std::uint64_t>(c.lidas, 1));
  std::printf(
      "%-10s %7.2f s (thread da tabela %.2f s de processador)  %9.0f linhas/s  pico %6.1f MB  "
      "tabela: %.3g chamadas/linha "
      "(leituras %llu, escritas %llu, travas %llu, syncs %llu, paginas de indice lidas %llu)  "
      "processo: %.2f syscr+syscw/linha\n"
      "           lidas %llu, atualizados %llu, ja %llu, sem cadastro %llu, sem digitos %llu, "
      "nao couberam %llu, avisos de progresso %llu\n"
      "           CLIENTES.dbf: %llu travas de registro (e %llu do cabecalho), %llu escritas "
      "(%.2f s dentro delas), flush ao fechar %.2f s; trava de registro mais longa %.3f ms (media "
      "%.3f ms)\n"
      "           conectado e com a tabela aberta em %.2f s; primeiro aviso de progresso em %.2f "
      "s, maior intervalo entre avisos %.2f s\n",
      nome, s, cpu, n / s, static_cast<double>(uso.ru_maxrss) / 1024.0,
      static_cast<double>(st.Total()) / n, static_cast<Ull>(st.reads), static_cast<Ull>(st.writes),
      static_cast<Ull>(st.LockCalls()), static_cast<Ull>(st.syncs), static_cast<Ull>(x.page_reads),
      static_cast<double>(es) / n, static_cast<Ull>(c.lidas), static_cast<Ull>(c.atualizados),
      static_cast<Ull>(c.jaAtualizados), static_cast<Ull>(c.semCadastro),
      static_cast<Ull>(c.semDigitos), static_cast<Ull>(c.naoGravados),
      static_cast<Ull>(saida.progresso),
      // Its record locks are its exclusive ones; the header's lock is only ever shared.
      static_cast<Ull>(d.exclusive_locks), static_cast<Ull>(d.locks - d.exclusive_locks),
      static_cast<Ull>(d.writes), comp.segundosEscrevendo, comp.segundosNoFlush,
      comp.maiorTravaDeRegistro * 1e3,
      comp.travasSeguradas ? comp.segundosDeTrava * 1e3 / static_cast<double>(comp.travasSeguradas)
                           : 0.0,
      saida.importando, saida.primeiroProgresso, saida.maiorIntervalo);
  const std::uint64_t total = st.Total();
  std::printf(
      "           compartilhamento: atraso %lld us por chamada (real medio %.1f us, %.2f s ao "
      "todo); arquivos da tabela: %llu chamadas, %.3g/linha = dbf %llu (leituras %llu, "
      "escritas %llu, travas %llu, destravas %llu, syncs %llu) + cdx %llu (leituras %llu, "
      "escritas %llu, travas %llu, destravas %llu, syncs %llu); sem atraso: %llu aberturas, "
      "%llu tamanhos\n",
      static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(atraso).count()),
      comp.atrasos ? comp.segundosDeAtraso * 1e6 / static_cast<double>(comp.atrasos) : 0.0,
      comp.segundosDeAtraso, static_cast<Ull>(total), static_cast<double>(total) / n,
      static_cast<Ull>(d.Total()), static_cast<Ull>(d.reads), static_cast<Ull>(d.writes),
      static_cast<Ull>(d.locks), static_cast<Ull>(d.unlocks), static_cast<Ull>(d.syncs),
      static_cast<Ull>(x.Total()), static_cast<Ull>(x.reads), static_cast<Ull>(x.writes),
      static_cast<Ull>(x.locks), static_cast<Ull>(x.unlocks), static_cast<Ull>(x.syncs),
      static_cast<Ull>(st.opens), static_cast<Ull>(st.sizes));
  std::printf("           bytes dos arquivos da tabela: %.1f MB lidos, %.1f MB gravados\n",
              static_cast<double>(st.bytes_read) / 1e6,
              static_cast<double>(st.bytes_written) / 1e6);
  if (parada.pedida)
    std::printf("           PARADO (%s) aos %.2f s: parou %.1f ms depois do pedido\n",
                parada.motivo, std::chrono::duration<double>(parada.quando - t0).count(),
                std::chrono::duration<double, std::milli>(t1 - parada.quando).count());
  std::printf(
      "           caminho: %s (o plano compensa a partir de %llu linhas; enlace medido: %.1f us "
      "por "
      "chamada, %.1f MB/s)\n",
      imp.UltimoModo() == importacao::Importacao::Modo::Plano     ? "planejado"
      : imp.UltimoModo() == importacao::Importacao::Modo::Indices ? "planejado pelos indices"
                                                                  : "linha a linha",
      static_cast<Ull>(imp.UltimoLimiteDoPlano()), imp.UltimoLink().call_micros,
      imp.UltimoLink().bytes_per_micro);
  if (!saida.mensagem.empty()) std::printf("           mensagem: %s\n", saida.mensagem.c_str());
  if (!imp.UltimoDiario().empty()) {
    // Its size, then it goes: a benchmark's ledgers would only fill the disk.
    std::error_code ec;
    const auto bytes = static_cast<double>(fs::file_size(imp.UltimoDiario(), ec));
    const auto escritas = static_cast<double>(imp.EscritasNoDiario());
    std::printf("           historico: %.2f MB, %llu escritas, %.1f bytes por escrita\n",
                bytes / 1e6, static_cast<Ull>(imp.EscritasNoDiario()),
                escritas > 0 ? bytes / escritas : 0.0);
    fs::remove(imp.UltimoDiario(), ec);
  }
  std::fflush(stdout);
  // A table that already holds every e-mail is only read: the shared read locks of its
  // index files and header are taken, as every reader takes them, and nothing more.
  const std::uint64_t gravacoes = st.writes + st.truncates;
  if (emDia && (gravacoes > 0 || st.exclusive_locks > 0)) {
    std::fprintf(stderr,
                 "FALHA: %s: a tabela ja tinha todos os e-mails, e a importacao fez %llu "
                 "escritas e %llu travas exclusivas nos arquivos dela\n",
                 nome, static_cast<Ull>(gravacoes), static_cast<Ull>(st.exclusive_locks));
    return kFalhou;
  }
  if (parada.pedida) return kParada;
  return imp.UltimoResultado() == importacao::Importacao::Resultado::Concluida ? kConcluida
                                                                               : kFalhou;
}

// Runs f in a child process and returns its exit status.
template <class F>
int EmOutroProcesso(F f) {
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) _exit(f());
  int w = 0;
  waitpid(pid, &w, 0);
  return WIFEXITED(w) ? WEXITSTATUS(w) : 1;
}

}  // namespace

// A value of an option that cannot be negative.
double NaoNegativo(double valor, const std::string& texto) {
  if (valor < 0) throw std::invalid_argument(texto);
  return valor;
}

constexpr const char* kUso =
    "uso: bench_importacao [--linhas N] [--registros N] [--dados PASTA] [--atraso-us N] "
    "[--mbps M] [--so primeira|repetida] [--modo linha|plano|indices|ambos|todos] "
    "[--em-ordem sim|nao] [--limite-s S] [--parar contagem|linhas|tabela|plano|gravacao] "
    "[--sem-diario]\n";

int main(int argc, char** argv) {
  std::uint32_t linhas = 1000000, registros = 1000000;
  fs::path dados = "bench-importacao-dados";
  double atrasoUs = 0;
  double megabits = 0, limite = 0;
  bool emOrdem = false;
  std::string so;  // empty: both runs
  importacao::Importacao::Modo modo = importacao::Importacao::Modo::Automatico;
  bool ambos = false, todos = false, semDiario = false;
  try {
    for (int i = 1; i < argc; i += 2) {
      const std::string a = argv[i];
      if (a == "--sem-diario") {  // a flag without a value
        semDiario = true;
        --i;
        continue;
      }
      if (i + 1 >= argc) throw std::invalid_argument(a);
      const std::string v = argv[i + 1];
      if (a == "--linhas")
        linhas = static_cast<std::uint32_t>(std::stoul(v));
      else if (a == "--registros")
        registros = static_cast<std::uint32_t>(std::stoul(v));
      else if (a == "--dados")
        dados = v;
      else if (a == "--atraso-us")
        atrasoUs = NaoNegativo(std::stod(v), v);
      else if (a == "--mbps")
        megabits = NaoNegativo(std::stod(v), v);
      else if (a == "--limite-s")
        limite = NaoNegativo(std::stod(v), v);
      else if (a == "--parar" && v == "contagem")
        parada.fase = Parada::Fase::Contagem;
      else if (a == "--parar" && v == "linhas")
        parada.fase = Parada::Fase::Linhas;
      else if (a == "--parar" && v == "tabela")
        parada.fase = Parada::Fase::Tabela;
      else if (a == "--parar" && v == "plano")
        parada.fase = Parada::Fase::Plano;
      else if (a == "--parar" && v == "gravacao")
        parada.fase = Parada::Fase::Gravacao;
      else if (a == "--em-ordem" && (v == "sim" || v == "nao"))
        emOrdem = v == "sim";
      else if (a == "--so" && (v == "primeira" || v == "repetida"))
        so = v;
      else if (a == "--modo" && (v == "ambos" || v == "todos"))
        (v == "ambos" ? ambos : todos) = true;
      else if (a == "--modo" && v == "linha")
        modo = importacao::Importacao::Modo::PorLinha;
      else if (a == "--modo" && v == "plano")
        modo = importacao::Importacao::Modo::Plano;
      else if (a == "--modo" && v == "indices")
        modo = importacao::Importacao::Modo::Indices;
      else
        throw std::invalid_argument(a);
    }
  } catch (const std::logic_error&) {  // an unknown option or a value that is not a number
    std::fputs(kUso, stderr);
    return 2;
  }
  // Sleeps end within a microsecond of their time instead of the default 50 us slack;
  // threads and child processes made from here on inherit it.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  const std::chrono::nanoseconds atraso(static_cast<std::int64_t>(atrasoUs * 1000));
  dados = fs::absolute(dados) /
          (std::to_string(registros) + "x" + std::to_string(linhas) + (emOrdem ? "-em-ordem" : ""));
  fs::create_directories(dados);
  if (!fs::exists(dados / "pronto")) {
    std::printf("gerando %u registros e %u linhas em %s ...\n", registros, linhas, dados.c_str());
    const auto t0 = std::chrono::steady_clock::now();
    if (EmOutroProcesso([&] {
          Gera(dados, registros, linhas, emOrdem);
          return 0;
        }) != 0)
      return 1;
    std::printf("gerado em %.1f s\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  const fs::path zevo = dados / "zevo";
  const fs::path banco = dados / "MIRANTEX.fdb";
  int falhas = 0;
  using Modo = importacao::Importacao::Modo;
  const std::vector<std::pair<Modo, const char*>> modos =
      todos   ? std::vector<std::pair<Modo, const char*>>{{Modo::PorLinha, "linha a linha"},
                                                          {Modo::Plano, "planejado"},
                                                          {Modo::Indices, "pelos indices"}}
      : ambos ? std::vector<std::pair<Modo, const char*>>{{Modo::PorLinha, "linha a linha"},
                                                          {Modo::Plano, "planejado"}}
              : std::vector<std::pair<Modo, const char*>>{{modo, ""}};
  for (const auto& modoENome : modos) {
    const Modo este = modoENome.first;  // named: lambdas below take it
    const char* nomeDoModo = modoENome.second;
    if (*nomeDoModo) std::printf("== %s%s\n", nomeDoModo, semDiario ? ", sem diario" : "");
    fs::remove_all(zevo);
    fs::copy(dados / "zevo-original", zevo);
    // A run stopped on request is no failure, but leaves e-mails still to write.
    int antes = kFalhou;
    if (so != "repetida")
      antes = EmOutroProcesso([&] {
        return Roda("primeira", zevo, banco, atraso, megabits, este, limite, semDiario, false);
      });
    else  // the re-run needs the table as a first run leaves it: made without the delay
      antes = EmOutroProcesso([&] {
        parada.fase = Parada::Fase::Nenhuma;
        return Roda("preparo", zevo, banco, {}, 0, este, 0, semDiario, false);
      });
    falhas += antes == kFalhou ? 1 : 0;
    if (so != "primeira") {
      const int repetida = EmOutroProcesso([&] {
        return Roda("repetida", zevo, banco, atraso, megabits, este, limite, semDiario,
                    antes == kConcluida);
      });
      falhas += repetida == kFalhou ? 1 : 0;
    }
  }
  return falhas == 0 ? 0 : 1;
}
