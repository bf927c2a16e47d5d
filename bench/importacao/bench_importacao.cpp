// Benchmark of the whole import: generated CLIENTES.dbf and CLIENTE with one row per
// distinct document of the table, in random order, each with a new e-mail. Run 1 writes
// most records; run 2 finds every e-mail up to date and must take no lock and write
// nothing. Each run is a fresh process, so peak memory is that run's own.
#include <fbtestdb.h>
#include <importacao.h>
#include <os/os.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xbase/writer.h>
#include <xbase/xbase.h>
#include "testdata/seeded_random.h"
#include "testdata/zevo_customers.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <unordered_set>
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

// Makes dados/zevo-original and dados/MIRANTEX.fdb.
void Gera(const fs::path& dados, std::uint32_t registros, std::uint32_t linhas) {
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

class SaidaMuda final : public importacao::Saida {
 public:
  std::string mensagem;
  void Informacao(const std::string& t) override { mensagem = t; }
  void Concluida(const std::string&) override {}
  void Status(const std::string& t) override {
    if (!t.empty() && importando < 0) importando = Agora();
  }
  void Progresso(std::uint64_t, std::uint64_t) override {
    if (progresso++ == 0) primeiroProgresso = Agora();
  }
  void BotaoImportar(bool) override {}
  double Agora() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
  }
  std::uint64_t progresso = 0;
  std::chrono::steady_clock::time_point inicio = std::chrono::steady_clock::now();
  double importando = -1;         // checks passed, connected, table open: the transfer starts
  double primeiroProgresso = -1;  // the first progress report, about 0.1 s into the rows
};

// The real file system, counting the record locks taken and the writes made on
// CLIENTES.dbf (the index read protocol's locks on the CDX files are not record locks).
class ContaTabela final : public os::ForwardingFileSystem {
 public:
  std::uint64_t travasRegistro = 0, escritas = 0;
  double segundosEscrevendo = 0;  // inside the writes to CLIENTES.dbf
  double segundosNoFlush = 0;     // inside its flush to the disk, when the table closes
  os::OpenResult Open(const std::string& p, os::Access a, os::Share s) override {
    os::OpenResult r = os::RealFileSystem().Open(p, a, s);
    if (r.file && p.size() >= 4 &&
        (p.compare(p.size() - 4, 4, ".dbf") == 0 || p.compare(p.size() - 4, 4, ".DBF") == 0))
      r.file = std::make_unique<Arquivo>(std::move(r.file), *this);
    return r;
  }

 private:
  class Arquivo final : public os::ForwardingFile {
   public:
    Arquivo(std::unique_ptr<os::File> f, ContaTabela& c) : ForwardingFile(std::move(f)), c_(c) {}
    os::IoResult WriteAt(std::uint64_t o, std::span<const std::byte> b) override {
      ++c_.escritas;
      const auto t0 = std::chrono::steady_clock::now();
      const os::IoResult r = Inner().WriteAt(o, b);
      c_.segundosEscrevendo +=
          std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      return r;
    }
    bool Sync() override {
      const auto t0 = std::chrono::steady_clock::now();
      const bool ok = Inner().Sync();
      c_.segundosNoFlush +=
          std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      return ok;
    }
    os::LockResult TryLock(std::uint64_t o, std::uint64_t n, os::LockKind k) override {
      ++c_.travasRegistro;
      return Inner().TryLock(o, n, k);
    }

   private:
    ContaTabela& c_;
  };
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

// One import in this process; prints one report line.
int Roda(const char* nome, const fs::path& zevo, const fs::path& banco) {
  SaidaMuda saida;
  ContaTabela conta;
  importacao::Importacao imp(saida, conta);
  imp.configuracao = importacao::ConfiguracaoPadrao();
  imp.configuracao.dirZevo = zevo.string() + "/";
  imp.configuracao.bancoDados = banco.string();
  const std::uint64_t es0 = ChamadasES();
  const double cpu0 = CpuDestaThread();
  const auto t0 = std::chrono::steady_clock::now();
  saida.inicio = t0;
  imp.Executa();
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double cpu = CpuDestaThread() - cpu0;
  const std::uint64_t es = ChamadasES() - es0;
  rusage uso{};
  getrusage(RUSAGE_SELF, &uso);
  const importacao::Contagem& c = imp.UltimaContagem();
  const xbase::IoStats& st = imp.EstatisticasTabela();
  const double n = static_cast<double>(std::max<std::uint64_t>(c.lidas, 1));
  std::printf(
      "%-10s %7.2f s (thread da tabela %.2f s de processador)  %9.0f linhas/s  pico %6.1f MB  "
      "tabela: %.2f chamadas/linha "
      "(leituras %llu, escritas %llu, travas %llu, syncs %llu, paginas de indice lidas %llu)  "
      "processo: %.2f syscr+syscw/linha\n"
      "           lidas %llu, atualizados %llu, ja %llu, sem cadastro %llu, sem digitos %llu, "
      "nao couberam %llu, avisos de progresso %llu\n"
      "           CLIENTES.dbf: %llu travas de registro, %llu escritas (%.2f s dentro delas), "
      "flush ao fechar %.2f s\n"
      "           conectado e com a tabela aberta em %.2f s; primeiro aviso de progresso em %.2f "
      "s\n",
      nome, s, cpu, n / s, static_cast<double>(uso.ru_maxrss) / 1024.0,
      static_cast<double>(st.reads + st.writes + st.lock_calls + st.syncs) / n,
      static_cast<unsigned long long>(st.reads), static_cast<unsigned long long>(st.writes),
      static_cast<unsigned long long>(st.lock_calls), static_cast<unsigned long long>(st.syncs),
      static_cast<unsigned long long>(st.page_reads), static_cast<double>(es) / n,
      static_cast<unsigned long long>(c.lidas), static_cast<unsigned long long>(c.atualizados),
      static_cast<unsigned long long>(c.jaAtualizados),
      static_cast<unsigned long long>(c.semCadastro), static_cast<unsigned long long>(c.semDigitos),
      static_cast<unsigned long long>(c.naoGravados),
      static_cast<unsigned long long>(saida.progresso),
      static_cast<unsigned long long>(conta.travasRegistro),
      static_cast<unsigned long long>(conta.escritas), conta.segundosEscrevendo,
      conta.segundosNoFlush, saida.importando, saida.primeiroProgresso);
  if (!saida.mensagem.empty()) std::printf("           mensagem: %s\n", saida.mensagem.c_str());
  std::fflush(stdout);
  return imp.UltimoResultado() == importacao::Importacao::Resultado::Concluida ? 0 : 1;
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

int main(int argc, char** argv) {
  std::uint32_t linhas = 1000000, registros = 1000000;
  fs::path dados = "bench-importacao-dados";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--linhas")
      linhas = static_cast<std::uint32_t>(std::stoul(argv[i + 1]));
    else if (a == "--registros")
      registros = static_cast<std::uint32_t>(std::stoul(argv[i + 1]));
    else if (a == "--dados")
      dados = argv[i + 1];
  }
  dados = fs::absolute(dados) / (std::to_string(registros) + "x" + std::to_string(linhas));
  fs::create_directories(dados);
  if (!fs::exists(dados / "pronto")) {
    std::printf("gerando %u registros e %u linhas em %s ...\n", registros, linhas, dados.c_str());
    const auto t0 = std::chrono::steady_clock::now();
    if (EmOutroProcesso([&] {
          Gera(dados, registros, linhas);
          return 0;
        }) != 0)
      return 1;
    std::printf("gerado em %.1f s\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  const fs::path zevo = dados / "zevo";
  fs::remove_all(zevo);
  fs::copy(dados / "zevo-original", zevo);
  const fs::path banco = dados / "MIRANTEX.fdb";
  int falhas = EmOutroProcesso([&] { return Roda("primeira", zevo, banco); });
  falhas += EmOutroProcesso([&] { return Roda("repetida", zevo, banco); });
  return falhas == 0 ? 0 : 1;
}
