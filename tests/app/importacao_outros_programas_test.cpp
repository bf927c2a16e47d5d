// Whole imports while another program works on the table: a record lock it holds, records
// it changes or a file it cuts short between the plan and its writes, e-mails it edits
// under its locks, and a second import at the same time.
#include "importacao_apoio.h"

#include <demo.h>
#include <fbtestdb.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <os/os.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <xbase/writer.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "../support/espera.h"
#include "../support/trava_de_outro_processo.h"

namespace importacao {
namespace {

using namespace apoio;

const std::string kLockFailure = "Record Lock Failure. May be locked by another user or task.";

using test_support::TravaDeOutroProcesso;

TEST_P(ImportacaoModoTest, TravaDeOutroProcessoInterrompeEFechaTudo) {
  SaidaGravada saida;
  Importacao::Opcoes opcoes;
  opcoes.modo = GetParam();
  opcoes.configuracao = Prepara(
      {{"a@x", "52998224725", {}}, {"b@x", "11144477735", {}}, {"c@x", "11.222.333/0001-81", {}}});
  Importacao imp(saida, opcoes);
  TravaDeOutroProcesso trava(opcoes.configuracao.dirZevo + "CLIENTES.dbf", 2, pasta / "pronto");
  ASSERT_TRUE(trava.Pronta(pasta / "pronto"));
  imp.Executa();
  EXPECT_EQ(imp.UltimoResultado(), Importacao::Resultado::Interrompida);
  // Row by row, the import stops at the second row; planned, it read and planned all three
  // and stops applying record 2 after writing record 1 (the block's range lock refused,
  // then record 2's own lock). Either way the rows whose e-mail was not written say so.
  const std::string contagem =
      Planejada() ? "Linhas lidas: 3\nAtualizados: 1\nJá atualizados: 0\nSem cadastro: 0\n"
                    "Sem dígitos: 0\nNão couberam: 0\nSubstituídos por linha posterior: 0\n"
                    "Não gravados (a importação parou antes): 2"
                  : "Linhas lidas: 2\nAtualizados: 1\nJá atualizados: 0\nSem cadastro: 0\n"
                    "Sem dígitos: 0\nNão couberam: 0\nSubstituídos por linha posterior: 0\n"
                    "Não gravados (a importação parou antes): 1";
  const std::vector<std::string> esperado = {
      kConectando,
      "botao: off",
      "status: Importando Clientes",
      "informacao: A importação foi interrompida:\n" + kLockFailure +
          "\nO registro 2 de CLIENTES.dbf (documento 11144477735, MARIA DA CONCEIÇÃO SOUZA) "
          "está travado por outro programa, talvez o ZEVO com esse cliente aberto para "
          "edição.\n" +
          contagem,
      "status: ",
      "barra: 0",
      "botao: on"};
  EXPECT_EQ(saida.eventos, esperado);
  ASSERT_EQ(saida.ocorrencias.size(), Planejada() ? 2u : 1u);
  EXPECT_EQ(saida.ocorrencias[0].linha, 2u);
  EXPECT_EQ(saida.ocorrencias[0].motivo, "não gravado: a importação parou antes");
  const std::vector<std::string> emails = Emails(opcoes.configuracao.dirZevo);
  EXPECT_EQ(emails[0], "a@x");
  EXPECT_EQ(emails[1], "maria.souza@example.com.br");
  EXPECT_EQ(emails[2], "");
  // The ledger holds the one write made: undone, the table is as it was.
  EsperaDesfeita(opcoes.configuracao.dirZevo,
                 LeArquivo(std::string(FIXTURES_DIR) + "/small/CLIENTES.dbf"));
}

// The real file system, except that another program changes the table just before the
// import's first lock of CLIENTES.dbf's records: planned, after the plan and before any
// write; row by row, after the first row found its record and before it is written. The
// change is told where the first record locked starts in the file.
class OutroProgramaNaPrimeiraTrava final : public os::ForwardingFileSystem {
 public:
  explicit OutroProgramaNaPrimeiraTrava(std::function<void(std::uint64_t registro)> mudanca)
      : mudanca_(std::move(mudanca)) {}
  os::OpenResult Open(const std::string& p, os::Access a, os::Share s) override {
    os::OpenResult r = os::RealFileSystem().Open(p, a, s);
    if (r.file && p.size() >= 12 && p.compare(p.size() - 12, 12, "CLIENTES.dbf") == 0)
      r.file = std::make_unique<Arquivo>(std::move(r.file), *this);
    return r;
  }

 private:
  // Records of a table without a structural index lock the byte 0x40000000 + their offset.
  static constexpr std::uint64_t kBaseTravas = 0x40000000;
  class Arquivo final : public os::ForwardingFile {
   public:
    Arquivo(std::unique_ptr<os::File> f, OutroProgramaNaPrimeiraTrava& dono)
        : ForwardingFile(std::move(f)), dono_(dono) {}
    os::LockResult TryLock(std::uint64_t o, std::uint64_t n, os::LockKind k) override {
      if (dono_.mudanca_ && k == os::LockKind::Exclusive && o > kBaseTravas &&
          o < kBaseTravas + 0x10000000)
        std::exchange(dono_.mudanca_, nullptr)(o - kBaseTravas);
      return Inner().TryLock(o, n, k);
    }

   private:
    OutroProgramaNaPrimeiraTrava& dono_;
  };
  std::function<void(std::uint64_t)> mudanca_;
};

TEST_P(ImportacaoModoTest, RegistroMudadoAntesDaTravaNaoRecebeOEmail) {
  struct Caso {
    const char* nome;
    std::size_t deslocamento;  // in the record: 0 the deleted mark, 77 CPF_CLI
    std::string bytes;
  };
  const Caso casos[] = {{"excluído", 0, "*"}, {"outro CPF", 77, "99999999999"}};
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nome);
    Pasta outra;
    Configuracao c = Configura(CopiaFixture(outra, "small"), outra / "MIRANTEX.fdb");
    firebird::testsupport::CreateClienteDatabase(
        c.bancoDados, {{"a@x", "52998224725", {}}, {"b@x", "11144477735", {}}});
    OutroProgramaNaPrimeiraTrava fs([&](std::uint64_t registro) {
      Escreve(c.dirZevo + "CLIENTES.dbf", registro + caso.deslocamento, caso.bytes);
    });
    SaidaGravada saida;
    Importacao::Opcoes opcoes;
    opcoes.modo = GetParam();
    opcoes.configuracao = c;
    Importacao imp(saida, opcoes, {&fs, nullptr});
    imp.Executa();
    EXPECT_EQ(imp.UltimoResultado(), Importacao::Resultado::Concluida);
    const std::vector<Registro> regs = LeRegistros(c.dirZevo);
    EXPECT_EQ(regs[0].email, "");
    EXPECT_EQ(regs[1].email, "b@x");
    EXPECT_EQ(imp.UltimaContagem().atualizados, 1u);
    EXPECT_EQ(imp.UltimaContagem().semCadastro, 1u);
  }
}

// The real file system, except that "another program" cuts CLIENTES.dbf short, to its
// header and first record, just after the import's first record lock.
class TabelaCortadaAposATrava final : public os::ForwardingFileSystem {
 public:
  os::OpenResult Open(const std::string& p, os::Access a, os::Share s) override {
    os::OpenResult r = os::RealFileSystem().Open(p, a, s);
    if (r.file && p.size() >= 12 && p.compare(p.size() - 12, 12, "CLIENTES.dbf") == 0)
      r.file = std::make_unique<Arquivo>(std::move(r.file));
    return r;
  }

 private:
  class Arquivo final : public os::ForwardingFile {
   public:
    using ForwardingFile::ForwardingFile;
    os::LockResult TryLock(std::uint64_t o, std::uint64_t n, os::LockKind k) override {
      const os::LockResult r = Inner().TryLock(o, n, k);
      if (!cortada_ && k == os::LockKind::Exclusive) {
        cortada_ = true;
        Inner().Truncate(450 + 235);
      }
      return r;
    }

   private:
    bool cortada_ = false;
  };
};

TEST_P(ImportacaoModoTest, TabelaCortadaDuranteAImportacaoInterrompe) {
  TabelaCortadaAposATrava fs;
  SaidaGravada saida;
  Importacao::Opcoes opcoes;
  opcoes.modo = GetParam();
  opcoes.configuracao = Prepara({{"a@x", "52998224725", {}}, {"b@x", "11144477735", {}}});
  Importacao imp(saida, opcoes, {&fs, nullptr});
  imp.Executa();
  EXPECT_EQ(imp.UltimoResultado(), Importacao::Resultado::Interrompida);
  ASSERT_GE(saida.eventos.size(), 4u);
  EXPECT_EQ(saida.eventos[3].rfind(
                "informacao: A importação foi interrompida:\nThe table file ends before record 2, "
                "which its header counts: the file was cut short.",
                0),
            0u)
      << saida.eventos[3];
  // Record 1 was being reloaded under its lock, with the record after it (row by row), or
  // the block of records 1 and 2 under their range lock (planned): nothing written, and
  // the rows read say so.
  const std::string contagem =
      Planejada() ? "\nLinhas lidas: 2\nAtualizados: 0\n" : "\nLinhas lidas: 1\nAtualizados: 0\n";
  EXPECT_NE(saida.eventos[3].find(contagem), std::string::npos) << saida.eventos[3];
  EXPECT_EQ(Emails(opcoes.configuracao.dirZevo)[0], "");
}

// ---- another program at work while the import runs ------------------------------------

// Rows over the small set (active order: record order) that follow from record to record:
// a customer on two records, one listed on two rows far apart, a bare 14-digit CNPJ that
// only following reaches, a document only a deleted record carries.
const std::vector<ClienteRow> kLinhasSeguidas = {
    {"r1@x", "529.982.247-25", {}},   // 1 by searching
    {"r2@x", "11144477735", {}},      // 2 follows
    {"r3@x", "11222333000181", {}},   // 3 follows through CGC_CLI (14 chars: CPF_CLI)
    {"r4@x", "04597043000157", {}},   // 4 follows through CGC_CLI
    {"r5@x", "286.754.194-81", {}},   // 9 by searching
    {"r6@x", "28675419481", {}},      // 10 follows (the same document)
    {"r7@x", "28675419481", {}},      // 12 does not carry it: 9 again, r5 replaced
    {"r8@x", "82045716317", {}},      // 14 by searching (13 is deleted)
    {"r9@x", "45317890241", {}},      // 18 by searching
    {"r10@x", "19028374000143", {}},  // 19 only by following: searched, none
    {"r11@x", "93541134780", {}},     // 20 follows
    {"r12@x", "36251748044", {}},     // only the deleted 11: none
    {"r13@x", "52998224725", {}},     // 1 again: r1 replaced
};

// An index file of dir written again from the table, as the program that changed a key
// does: in place, with its change counter moved on.
void ReescreveIndice(const std::string& dir, const std::string& nome, const std::string& campo) {
  const std::string cdx = dir + nome + ".CDX";
  const std::string antes = LeArquivo(cdx);
  xbase::BuildIndex(dir + "CLIENTES.dbf", dir + "NOVO.CDX", {{nome, campo}});
  std::string novo = LeArquivo(dir + "NOVO.CDX");
  fs::remove(dir + "NOVO.CDX");
  novo[11] = static_cast<char>(antes[11] + 1);  // the counter (BE) at 8..11
  std::ofstream(cdx, std::ios::binary | std::ios::trunc) << novo;
}

// What another program does to the table: the records it writes, and the change.
struct Mudanca {
  const char* nome;
  std::vector<std::uint32_t> escritos;
  std::function<void(const std::string& dir)> faz;
  bool mesmasContagens = true;  // false where a change found only by reading is not seen
};

const Mudanca kMudancas[] = {
    {"e-mail de um registro seguido",
     {19},
     [](const std::string& d) {
       Escreve(d + "CLIENTES.dbf", Em(19, kEmail), Campo("zevo@x", 60));
     }},
    {"e-mail de um registro que nenhuma linha alcança",
     {16},
     [](const std::string& d) {
       Escreve(d + "CLIENTES.dbf", Em(16, kEmail), Campo("zevo@x", 60));
     }},
    {"e-mail já igual ao que a importação grava",
     {14},
     [](const std::string& d) { Escreve(d + "CLIENTES.dbf", Em(14, kEmail), Campo("r8@x", 60)); }},
    {"documento mudado num registro que só se alcança seguindo",
     {19},
     [](const std::string& d) {
       Escreve(d + "CLIENTES.dbf", Em(19, kCgc), "19028374000144");
       ReescreveIndice(d, "INDCGCCL", "CGC_CLI");
     }},
    {"documento passado de um registro a outro",
     {1, 21},
     [](const std::string& d) {
       Escreve(d + "CLIENTES.dbf", Em(1, kCpf), "52998224799");
       Escreve(d + "CLIENTES.dbf", Em(21, kCpf), "52998224725");
       ReescreveIndice(d, "INDCPFCL", "CPF_CLI");
     }},
    {"registro seguido excluído",
     {10},
     [](const std::string& d) { Escreve(d + "CLIENTES.dbf", Em(10, 0), "*"); }},
    {"registro procurado excluído",
     {18},
     [](const std::string& d) { Escreve(d + "CLIENTES.dbf", Em(18, 0), "*"); }},
    {"registro excluído recuperado",
     {11},
     [](const std::string& d) { Escreve(d + "CLIENTES.dbf", Em(11, 0), " "); },
     false},
    {"registro excluído recuperado antes do outro do mesmo documento",
     {13},
     [](const std::string& d) { Escreve(d + "CLIENTES.dbf", Em(13, 0), " "); }},
    {"registro acrescentado com um documento sem cadastro",
     {23},
     [](const std::string& d) {
       const std::string dbf = d + "CLIENTES.dbf";
       std::string novo = LeArquivo(dbf).substr(Em(12, 0), kTamanhoRegistro);
       novo.replace(kCodigo, 6, "000023");
       novo.replace(kCpf, 11, "36251748044");
       Escreve(dbf, Em(23, 0), novo + "\x1A");
       Escreve(dbf, 4, std::string("\x17\0\0\0", 4));
       for (const auto& [nome, campo] :
            {std::pair<const char*, const char*>{"INDCODCL", "CODIGO_CLI"},
             {"INDCPFCL", "CPF_CLI"},
             {"INDCGCCL", "CGC_CLI"}})
         ReescreveIndice(d, nome, campo);
     }},
    {"ordem mudada: o segundo registro do documento vai para o fim",
     {10},
     [](const std::string& d) {
       Escreve(d + "CLIENTES.dbf", Em(10, kCodigo), "000099");
       ReescreveIndice(d, "INDCODCL", "CODIGO_CLI");
     }},
};

// Whatever another program changes between the plan and its applying (or, row by row,
// while the first row is written), each record it did not write ends as a row-by-row
// import run after the change leaves it, and one it wrote holds its value or that one's.
TEST_F(ImportacaoTest, OutroProgramaMudandoATabelaDaOMesmoQueLinhaALinhaDepoisDaMudanca) {
  const Configuracao base = Prepara(kLinhasSeguidas);
  for (const Mudanca& mudanca : kMudancas) {
    SCOPED_TRACE(mudanca.nome);
    // The reference: the change made first, then the import row by row.
    Pasta ref;
    Configuracao cr = base;
    cr.dirZevo = CopiaFixture(ref, "small");
    mudanca.faz(cr.dirZevo);
    const std::vector<Registro> mudados = LeRegistros(cr.dirZevo);
    SaidaGravada sr;
    Importacao::Opcoes opcoesReferencia;
    opcoesReferencia.modo = Importacao::Modo::PorLinha;
    opcoesReferencia.configuracao = cr;
    Importacao referencia(sr, opcoesReferencia);
    ASSERT_EQ(referencia.Executa(), Importacao::Resultado::Concluida);
    const std::vector<Registro> esperados = LeRegistros(cr.dirZevo);
    for (const Importacao::Modo modo : kModos) {
      SCOPED_TRACE(NomeDoModo(modo));
      Pasta outra;
      Configuracao c = base;
      c.dirZevo = CopiaFixture(outra, "small");
      OutroProgramaNaPrimeiraTrava fs([&](std::uint64_t) { mudanca.faz(c.dirZevo); });
      SaidaGravada saida;
      Importacao::Opcoes opcoes;
      opcoes.modo = modo;
      opcoes.configuracao = c;
      Importacao imp(saida, opcoes, {&fs, nullptr});
      ASSERT_EQ(imp.Executa(), Importacao::Resultado::Concluida);
      const std::vector<Registro> finais = LeRegistros(c.dirZevo);
      ASSERT_EQ(finais.size(), esperados.size());
      for (std::size_t i = 0; i < finais.size(); ++i) {
        const auto n = static_cast<std::uint32_t>(i + 1);
        const bool dele = std::find(mudanca.escritos.begin(), mudanca.escritos.end(), n) !=
                          mudanca.escritos.end();
        if (dele)
          EXPECT_TRUE(finais[i].email == esperados[i].email || finais[i].email == mudados[i].email)
              << "registro " << n << ": " << finais[i].email;
        else
          EXPECT_EQ(finais[i].email, esperados[i].email) << "registro " << n;
      }
      if (mudanca.mesmasContagens) {
        EXPECT_EQ(TextoContagem(imp.UltimaContagem()), TextoContagem(referencia.UltimaContagem()));
      }
      EXPECT_EQ(imp.UltimoModo(), modo);
    }
  }
}

// A second process that edits the EMAIL of random records of a table, each under the
// record's lock as ZEVO does (lock, write, unlock), until it is told to stop; it tells
// which record got which e-mail ("zevo<k>@x", k counting its edits).
class EditorDeEmails {
 public:
  explicit EditorDeEmails(const std::string& dbf) {
    int parar[2], edicoes[2];
    if (::pipe(parar) != 0 || ::pipe(edicoes) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(parar[1]);
      ::close(edicoes[0]);
      Edita(dbf, parar[0], edicoes[1]);
      ::_exit(0);
    }
    ::close(parar[0]);
    ::close(edicoes[1]);
    parar_ = parar[1];
    edicoes_ = edicoes[0];
  }
  // Waits until the editor has made its first edit, so it is editing when the import
  // starts; false when none came within a limit only a hung editor reaches.
  bool EsperaPrimeiraEdicao() {
    pollfd p{edicoes_, POLLIN, 0};
    const auto limite =
        std::chrono::duration_cast<std::chrono::milliseconds>(test_support::kEsperaMaxima);
    if (::poll(&p, 1, static_cast<int>(limite.count())) != 1 ||
        ::read(edicoes_, primeira_, sizeof primeira_) != sizeof primeira_)
      return false;
    temPrimeira_ = true;
    return true;
  }
  // Stops the editor; the last e-mail it wrote into each record it edited.
  std::map<std::uint32_t, std::string> Para() {
    ::close(parar_);
    std::map<std::uint32_t, std::string> ultimos;
    if (temPrimeira_) ultimos[primeira_[0]] = "zevo" + std::to_string(primeira_[1]) + "@x";
    std::uint32_t e[2];
    while (::read(edicoes_, e, sizeof e) == sizeof e)
      ultimos[e[0]] = "zevo" + std::to_string(e[1]) + "@x";
    ::close(edicoes_);
    ::waitpid(pid_, nullptr, 0);
    return ultimos;
  }

 private:
  static void Edita(const std::string& dbf, int parar, int edicoes) {
    const int fd = ::open(dbf.c_str(), O_RDWR);
    unsigned char h[12];
    if (fd < 0 || ::pread(fd, h, sizeof h, 0) != sizeof h) return;
    const std::uint32_t registros =
        h[4] | h[5] << 8 | h[6] << 16 | static_cast<std::uint32_t>(h[7]) << 24;
    const std::uint32_t cabecalho = h[8] | h[9] << 8, tamanho = h[10] | h[11] << 8;
    ::fcntl(parar, F_SETFL, O_NONBLOCK);
    std::uint64_t estado = 88172645463325252ull;
    char b;
    for (std::uint32_t k = 1; ::read(parar, &b, 1) < 0 && errno == EAGAIN; ++k) {
      estado ^= estado << 13, estado ^= estado >> 7, estado ^= estado << 17;
      const auto n = static_cast<std::uint32_t>(estado % registros) + 1;
      const off_t registro = cabecalho + static_cast<off_t>(n - 1) * tamanho;
      struct flock trava {};
      trava.l_type = F_WRLCK;
      trava.l_whence = SEEK_SET;
      trava.l_start = 0x40000000 + registro;
      trava.l_len = 1;
      if (::fcntl(fd, F_SETLK, &trava) != 0) continue;  // held by the import: another one
      std::string email = "zevo" + std::to_string(k) + "@x";
      email.resize(60, ' ');
      const bool escrito = ::pwrite(fd, email.data(), email.size(), registro + 102) == 60;
      trava.l_type = F_UNLCK;
      ::fcntl(fd, F_SETLK, &trava);
      const std::uint32_t e[2] = {n, k};
      if (escrito && ::write(edicoes, e, sizeof e) != sizeof e) return;
      ::usleep(100);
    }
  }
  pid_t pid_ = -1;
  int parar_ = -1, edicoes_ = -1;
  std::uint32_t primeira_[2] = {};  // the first edit, read by EsperaPrimeiraEdicao
  bool temPrimeira_ = false;
};

// The demo's ZEVO folder copied into ref/zevo/ and imported there alone, the way modo
// says: what an import leaves when no other program runs. Its counts; none when it did
// not complete.
std::optional<Contagem> ImportaUmaCopiaSozinha(const demo::Feito& feito, const Pasta& ref,
                                               Importacao::Modo modo) {
  fs::create_directories(ref / "zevo");
  for (const auto& e : fs::directory_iterator(feito.dirZevo))
    fs::copy_file(e.path(), fs::path(ref / "zevo") / e.path().filename());
  SaidaGravada saida;
  Importacao::Opcoes opcoes;
  opcoes.modo = modo;
  opcoes.configuracao = Configura(ref / "zevo/", feito.banco);
  Importacao sozinha(saida, opcoes);
  if (sozinha.Executa() != Importacao::Resultado::Concluida) return std::nullopt;
  return sozinha.UltimaContagem();
}

// While another process edits e-mails of random records under their locks, every record
// it did not touch ends exactly as a row-by-row import alone leaves it, whichever way the
// import takes; one it touched holds its last e-mail or the import's.
TEST_P(ImportacaoModoTest, OutroProcessoEditandoEmailsNaoMudaOsDemaisRegistros) {
  const demo::Feito feito = demo::GeraDemo(pasta.str(), {20000, 25000, 9});
  Pasta ref;
  ASSERT_TRUE(ImportaUmaCopiaSozinha(feito, ref, Importacao::Modo::PorLinha));
  const std::vector<Registro> esperados = LeRegistros(ref / "zevo/");

  SaidaGravada saida;
  Importacao::Opcoes opcoes;
  opcoes.modo = GetParam();
  opcoes.configuracao = Configura(feito.dirZevo, feito.banco);
  Importacao imp(saida, opcoes);
  EditorDeEmails editor(feito.dirZevo + "CLIENTES.dbf");
  ASSERT_TRUE(editor.EsperaPrimeiraEdicao());
  const Importacao::Resultado resultado = imp.Executa();
  const std::map<std::uint32_t, std::string> editados = editor.Para();
  ASSERT_EQ(resultado, Importacao::Resultado::Concluida);
  EXPECT_GT(editados.size(), 100u);
  const std::vector<Registro> finais = LeRegistros(feito.dirZevo);
  ASSERT_EQ(finais.size(), esperados.size());
  std::size_t errados = 0;
  for (std::size_t i = 0; i < finais.size(); ++i) {
    const auto n = static_cast<std::uint32_t>(i + 1);
    const auto editado = editados.find(n);
    const bool certo = finais[i].email == esperados[i].email ||
                       (editado != editados.end() && finais[i].email == editado->second);
    if (!certo && ++errados <= 5)
      ADD_FAILURE() << "registro " << n << ": " << finais[i].email << ", esperado "
                    << esperados[i].email;
  }
  EXPECT_EQ(errados, 0u);
}

// Two planned imports of the same rows into one table at once, each in a process of its
// own: each sees the other's e-mails appear under its locks. Neither reports a row "sem
// cadastro" that an import alone finds, and the table ends as one import alone leaves it:
// two imports over the table's image, and one of them from the index files.
TEST_F(ImportacaoTest, DuasImportacoesAoMesmoTempo) {
  const demo::Feito feito = demo::GeraDemo(pasta.str(), {20000, 25000, 13});
  Pasta ref;
  const std::optional<Contagem> sozinha =
      ImportaUmaCopiaSozinha(feito, ref, Importacao::Modo::Plano);
  ASSERT_TRUE(sozinha);
  // Each import reads a database of its own (the embedded engine opens a file for one
  // process), with the same rows.
  const std::string bancos[] = {pasta / "a.fdb", pasta / "b.fdb"};
  for (const std::string& b : bancos) fs::copy_file(feito.banco, b);
  const std::pair<Importacao::Modo, Importacao::Modo> pares[] = {
      {Importacao::Modo::Plano, Importacao::Modo::Plano},
      {Importacao::Modo::Indices, Importacao::Modo::Plano}};
  for (const auto& [primeira, segunda] : pares) {
    SCOPED_TRACE(std::string(NomeDoModo(primeira)) + " e " + NomeDoModo(segunda));
    Pasta juntas;
    fs::create_directories(juntas / "zevo");
    for (const auto& e : fs::directory_iterator(feito.dirZevo))
      fs::copy_file(e.path(), fs::path(juntas / "zevo") / e.path().filename());
    const Importacao::Modo modos[] = {primeira, segunda};
    pid_t filhos[2];
    for (int i = 0; i < 2; ++i) {
      filhos[i] = ::fork();
      if (filhos[i] == 0) {
        SaidaGravada saida;
        Importacao::Opcoes opcoes;
        opcoes.modo = modos[i];
        opcoes.configuracao = Configura(juntas / "zevo/", bancos[i]);
        Importacao imp(saida, opcoes);
        const bool certo = imp.Executa() == Importacao::Resultado::Concluida &&
                           imp.UltimaContagem().semCadastro == sozinha->semCadastro &&
                           imp.UltimaContagem().naoAplicadas == 0;
        // What it showed goes to the test's output when it is not what one import alone
        // shows.
        if (!certo)
          for (const std::string& e : saida.eventos) std::fprintf(stderr, "%d: %s\n", i, e.c_str());
        ::_exit(certo ? 0 : 1);
      }
    }
    for (const pid_t filho : filhos) {
      int status = 0;
      ::waitpid(filho, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(Emails(juntas / "zevo/"), Emails(ref / "zevo/"));
  }
}

}  // namespace
}  // namespace importacao
