// Demo data: the ZEVO table from the engine's generator, then CLIENTE rows drawn from its
// documents (mostly in the table's order, as two systems fed by the same office tend to
// be), written into a new Firebird database through the isql tool.
#include "demo.h"

#include <fbtestdb.h>
#include <xbase/writer.h>
#include <xbase/xbase.h>
#include "testdata/seeded_random.h"
#include "testdata/zevo_customers.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

namespace demo {
namespace {

using Rng = testdata::SeededRandom;

struct Registro {
  std::string cpf, cgc, email;
};

// Rows per EXECUTE BLOCK: keeps each statement well under the server's size limits.
constexpr int kLinhasPorBloco = 200;

constexpr const char* kNomes[] = {"joao",   "maria", "jose",  "ana",     "antonio", "francisca",
                                  "carlos", "paula", "pedro", "juliana", "luis",    "marcia"};
constexpr const char* kSobrenomes[] = {"silva", "santos",  "oliveira", "souza",    "lima",
                                       "costa", "ribeiro", "almeida",  "carvalho", "rocha"};
// Addresses people really type: accented (fit code page 850), one with a letter code
// page 850 lacks, and one longer than the 60 bytes of EMAIL.
constexpr const char* kAcentuados[] = {"joão.araújo", "conceição", "márcia.gonçalves",
                                       "sebastião.brandão", "andré.falcão"};
constexpr const char* kForaDaPagina = "dušan.markovic";
constexpr const char* kLongo = "departamento.financeiro.contas.a.pagar.e.receber";

std::vector<Registro> LeRegistros(const std::string& csv) {
  std::ifstream in(csv, std::ios::binary);
  if (!in) throw xbase::DataError("Cannot read file: " + csv);
  std::vector<Registro> regs;
  std::string linha;
  std::getline(in, linha);  // header: recno,deleted,cpf_cli,cgc_cli,email
  while (std::getline(in, linha)) {
    std::vector<std::string> c;
    std::stringstream ss(linha);
    for (std::string campo; std::getline(ss, campo, ',');) c.push_back(campo);
    c.resize(5);
    regs.push_back({c[2], c[3], c[4]});
  }
  return regs;
}

std::string Pontuado(const std::string& d) {
  if (d.size() == 11)
    return d.substr(0, 3) + "." + d.substr(3, 3) + "." + d.substr(6, 3) + "-" + d.substr(9);
  if (d.size() == 14)
    return d.substr(0, 2) + "." + d.substr(2, 3) + "." + d.substr(5, 3) + "/" + d.substr(8, 4) +
           "-" + d.substr(12);
  return d;
}

bool SoDigitos(const std::string& s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

std::optional<std::string> NovoEmail(Rng& rng, std::uint32_t k) {
  const std::uint32_t r = rng.Below(1000);
  const std::string n = std::to_string(k);
  if (r < 20) return std::nullopt;
  if (r < 30) return std::string(kLongo) + n + "@construtorahorizonte.com.br";
  if (r < 35) return std::string(kForaDaPagina) + n + "@exemplo.com.br";
  if (r < 90) return std::string(kAcentuados[rng.Below(5)]) + n + "@exemplo.com.br";
  if (r < 100) return "  contato" + n + "@empresa.example  ";
  return std::string(kNomes[rng.Below(12)]) + "." + kSobrenomes[rng.Below(10)] + n +
         (r < 600 ? "@exemplo.com.br" : "@correio.example");
}

}  // namespace

Feito GeraDemo(const std::string& saida, const Tamanhos& t) {
  namespace fs = std::filesystem;
  const fs::path base = fs::absolute(saida);
  const fs::path zevo = base / "zevo";
  const fs::path quelmar = base / "quelmar";
  fs::remove_all(zevo);
  fs::create_directories(zevo);
  fs::create_directories(quelmar);

  testdata::WriteZevoCustomers(zevo.string(), t.registros, t.semente);
  const fs::path csv = zevo / "CLIENTES.csv";
  const std::vector<Registro> regs = LeRegistros(csv.string());
  fs::remove(csv);  // a ZEVO directory holds only the system's own files

  Rng rng{t.semente * 7919 + 17};
  const fs::path banco = quelmar / "MIRANTEX.fdb";
  std::string script = firebird::testsupport::CreateDatabaseSql(banco.string()) +
                       firebird::testsupport::CreateClienteTableSql() + "SET TERM ^ ;\n";
  std::size_t proximo = 0;
  std::optional<std::string> anterior;
  for (std::uint32_t k = 1; k <= t.clientes; ++k) {
    std::optional<std::string> doc;
    std::optional<std::string> email = NovoEmail(rng, k);
    const std::uint32_t r = rng.Below(1000);
    if (r < 30 && anterior) {
      doc = anterior;  // the same customer twice in a row
    } else if (r < 45) {
      const char* const semDigitos[] = {nullptr, "", "ISENTO", "   ", "./-"};
      const char* s = semDigitos[rng.Below(5)];
      if (s) doc = s;
    } else if (r < 150 || regs.empty()) {
      std::string d;
      for (int i = 0; i < 11; ++i) d += static_cast<char>('0' + rng.Below(10));
      doc = rng.Below(2) ? Pontuado(d) : d;  // a customer ZEVO does not have
    } else {
      const std::size_t i = rng.Below(5) == 0 ? rng.Below(static_cast<std::uint32_t>(regs.size()))
                                              : proximo++ % regs.size();
      const Registro& reg = regs[i];
      const std::uint32_t forma = rng.Below(100);
      if (SoDigitos(reg.cpf) && (reg.cgc.empty() || forma < 50)) {
        doc = forma < 50 ? Pontuado(reg.cpf) : reg.cpf;
      } else if (SoDigitos(reg.cgc)) {
        doc = forma < 75 ? Pontuado(reg.cgc) : forma < 90 ? reg.cgc : Pontuado(reg.cgc) + " ";
      } else {
        doc = reg.cpf.empty() ? reg.cgc : reg.cpf;
      }
      if (!reg.email.empty() && rng.Below(100) < 45) email = reg.email;  // already up to date
    }
    anterior = doc;
    if ((k - 1) % kLinhasPorBloco == 0) script += "EXECUTE BLOCK AS BEGIN\n";
    script += "INSERT INTO CLIENTE (CLICODIGO, CLINOME, CLIEMAIL, CLICNPJCPF, CLIATIVO) VALUES (" +
              std::to_string(k) + ", 'CLIENTE " + std::to_string(k) + "', " +
              firebird::testsupport::Literal(email) + ", " + firebird::testsupport::Literal(doc) +
              ", 'S');\n";
    if (k % kLinhasPorBloco == 0 || k == t.clientes) script += "END^\n";
  }
  script += "SET TERM ; ^\nCOMMIT;\n";
  fs::remove(banco);
  firebird::testsupport::RunIsql(script);
  return {zevo.string() + "/", banco.string()};
}

}  // namespace demo
