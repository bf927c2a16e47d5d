// How long a termination request (SIGTERM) takes to stop an import that is running:
// - command line: atualiza-email is started, and once it has the table open and a random
//   moment of its transfer has passed, it gets SIGTERM; measured until the process ended;
// - window: an import runs in a window of this process (offscreen) and, at such a moment,
//   the process gets SIGTERM; measured until the import command returned with the window
//   closed.
// Each try starts from the data as it is (the first try writes most e-mails, later ones
// find them up to date); the figure is the stop, not the import.
//   bench_termino --zevo DIR --banco ARQUIVO [--tentativas 20] [--semente 1]
#include <sys/wait.h>
#include <unistd.h>
#include <QApplication>
#include <QLineEdit>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "frmcontroles.h"
#include "frmimportacao.h"
#include "os/os.h"

namespace {

namespace fs = std::filesystem;
using Relogio = std::chrono::steady_clock;

// Waits until process `pid` has `tabela` open, the sign that it is connected and its
// transfer starts.
bool EsperaTabela(pid_t pid, const fs::path& tabela) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  for (int i = 0; i < 60000; ++i) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(fds, ec))
      if (fs::read_symlink(e.path(), ec) == tabela) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

void Resume(const char* nome, std::vector<double> ms, int semParada) {
  std::sort(ms.begin(), ms.end());
  double soma = 0;
  for (double v : ms) soma += v;
  if (ms.empty()) {
    std::printf("%s: nenhuma tentativa parada\n", nome);
    return;
  }
  std::printf(
      "%s: %zu tentativas paradas (%d terminaram antes do pedido): mínimo %.1f ms, mediana %.1f "
      "ms, "
      "média %.1f ms, máximo %.1f ms\n",
      nome, ms.size(), semParada, ms.front(), ms[ms.size() / 2],
      soma / static_cast<double>(ms.size()), ms.back());
}

}  // namespace

int main(int argc, char** argv) {
  std::string zevo, banco;
  int tentativas = 20;
  unsigned semente = 1;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--zevo")
      zevo = argv[i + 1];
    else if (a == "--banco")
      banco = argv[i + 1];
    else if (a == "--tentativas")
      tentativas = std::stoi(argv[i + 1]);
    else if (a == "--semente")
      semente = static_cast<unsigned>(std::stoul(argv[i + 1]));
  }
  if (zevo.empty() || banco.empty()) {
    std::fprintf(stderr,
                 "uso: bench_termino --zevo DIR --banco ARQUIVO [--tentativas N] [--semente N]\n");
    return 2;
  }
  const fs::path tabela = fs::canonical(zevo) / "CLIENTES.dbf";
  std::mt19937 gerador(semente);
  std::uniform_int_distribution<int> momento(200, 1500);  // ms into the transfer

  std::vector<double> linha;
  int linhaSemParada = 0;
  for (int t = 0; t < tentativas; ++t) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      std::freopen("/dev/null", "w", stdout);
      std::freopen("/dev/null", "w", stderr);
      ::execl(ATUALIZA_EMAIL, ATUALIZA_EMAIL, "--diretorio", zevo.c_str(), "--banco", banco.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    if (!EsperaTabela(pid, tabela)) return 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(momento(gerador)));
    const auto t0 = Relogio::now();
    ::kill(pid, SIGTERM);
    int w = 0;
    ::waitpid(pid, &w, 0);
    const double ms = std::chrono::duration<double, std::milli>(Relogio::now() - t0).count();
    if (WIFEXITED(w) && WEXITSTATUS(w) == 3) {
      linha.push_back(ms);
      std::printf("linha de comando %2d: %.1f ms\n", t + 1, ms);
    } else {
      ++linhaSemParada;
      std::printf("linha de comando %2d: terminou com %d sem ser parada\n", t + 1, w);
    }
    std::fflush(stdout);
  }

  qputenv("QT_QPA_PLATFORM",
          qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
  QApplication app(argc, argv);
  os::InstallTerminationHandlers();
  std::vector<double> janela;
  int janelaSemParada = 0;
  for (int t = 0; t < tentativas; ++t) {
    TfrmImportacao j;
    j.edtDirZevo->setText(QString::fromStdString(zevo));
    j.edtBancoDadosOrvel->setText(QString::fromStdString(banco));
    j.edtDll->setText(QStringLiteral("libfbclient.so.2"));
    Dialogos d = DialogosPadrao();
    d.informacao = [](QWidget*, const QString&) {};
    d.semCaixa = [](const QString&) {};
    j.SetDialogos(d);
    j.show();
    std::atomic<Relogio::rep> pedido{0};
    const int espera = momento(gerador);
    std::thread sinal([&] {
      if (!EsperaTabela(::getpid(), tabela)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(espera));
      pedido = Relogio::now().time_since_epoch().count();
      ::kill(::getpid(), SIGTERM);
    });
    j.btnImportarClick();
    const auto fim = Relogio::now();
    sinal.join();
    const bool parada =
        j.Logica().UltimoResultado() == importacao::Importacao::Resultado::Interrompida;
    os::ClearTerminationRequest();
    if (parada && !j.isVisible()) {
      const double ms = std::chrono::duration<double, std::milli>(
                            fim - Relogio::time_point(Relogio::duration(pedido.load())))
                            .count();
      janela.push_back(ms);
      std::printf("janela %2d: %.1f ms\n", t + 1, ms);
    } else {
      ++janelaSemParada;
      std::printf("janela %2d: terminou sem ser parada\n", t + 1);
    }
    std::fflush(stdout);
  }
  Resume("linha de comando", linha, linhaSemParada);
  Resume("janela", janela, janelaSemParada);
  return 0;
}
