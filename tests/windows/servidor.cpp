// The Windows tests' Firebird server and client: where the fixture wrote the server's
// port, and databases made there through the client library's own calls.
#include "servidor.h"

#include <windows.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include <ibase.h>

namespace janelas_teste {
namespace {

// The client library's calls these helpers make, resolved once.
struct Api {
  decltype(&isc_create_database) create_database = nullptr;
  decltype(&isc_attach_database) attach_database = nullptr;
  decltype(&isc_detach_database) detach_database = nullptr;
  decltype(&isc_start_transaction) start_transaction = nullptr;
  decltype(&isc_commit_transaction) commit_transaction = nullptr;
  decltype(&isc_dsql_execute_immediate) execute_immediate = nullptr;
  decltype(&fb_interpret) interpret = nullptr;
};

template <typename Fn>
void Resolve(HMODULE biblioteca, const char* nome, Fn& destino) {
  destino = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(biblioteca, nome)));
  if (destino == nullptr) throw std::runtime_error(std::string("fbclient.dll lacks ") + nome);
}

const Api& Biblioteca() {
  static const Api api = [] {
    const std::string caminho = BibliotecaCliente();
    HMODULE biblioteca = LoadLibraryA(caminho.c_str());
    if (biblioteca == nullptr) throw std::runtime_error("cannot load " + caminho);
    Api a;
    Resolve(biblioteca, "isc_create_database", a.create_database);
    Resolve(biblioteca, "isc_attach_database", a.attach_database);
    Resolve(biblioteca, "isc_detach_database", a.detach_database);
    Resolve(biblioteca, "isc_start_transaction", a.start_transaction);
    Resolve(biblioteca, "isc_commit_transaction", a.commit_transaction);
    Resolve(biblioteca, "isc_dsql_execute_immediate", a.execute_immediate);
    Resolve(biblioteca, "fb_interpret", a.interpret);
    return a;
  }();
  return api;
}

// Throws the library's text, after what was being done, when the status vector holds an
// error.
void Verifica(const ISC_STATUS* status, const std::string& feito) {
  if (status[0] != 1 || status[1] == 0) return;
  std::string texto = feito + ":";
  char linha[1024];
  const ISC_STATUS* cursor = status;
  while (Biblioteca().interpret(linha, sizeof linha, &cursor) > 0)
    texto += std::string(" ") + linha;
  throw std::runtime_error(texto);
}

// Appends one attachment parameter: its tag, its length and its value.
void AcrescentaAoDpb(std::string& dpb, char tag, const std::string& valor) {
  dpb += tag;
  dpb += static_cast<char>(valor.size());
  dpb += valor;
}

// The attachment parameters: SYSDBA, UTF-8 texts and a UTF-8 file name.
std::string Dpb(const std::string& extra = "") {
  std::string dpb(1, static_cast<char>(isc_dpb_version1));
  AcrescentaAoDpb(dpb, isc_dpb_user_name, "SYSDBA");
  AcrescentaAoDpb(dpb, isc_dpb_password, ServidorFirebird()->senha);
  AcrescentaAoDpb(dpb, isc_dpb_lc_ctype, "UTF8");
  AcrescentaAoDpb(dpb, isc_dpb_utf8_filename, "");
  return dpb + extra;
}

// Runs each statement in a transaction of the attachment's own, committed at the end.
void ExecutaEm(isc_db_handle& db, const std::vector<std::string>& comandos) {
  ISC_STATUS_ARRAY status{};
  isc_tr_handle tr = 0;
  Biblioteca().start_transaction(status, &tr, 1, &db, 0, nullptr);
  Verifica(status, "start transaction");
  for (const std::string& sql : comandos) {
    Biblioteca().execute_immediate(status, &db, &tr, 0, sql.c_str(), SQL_DIALECT_V6, nullptr);
    Verifica(status, sql);
  }
  Biblioteca().commit_transaction(status, &tr);
  Verifica(status, "commit");
}

void Cria(const std::string& endereco, const std::vector<std::string>& comandos) {
  std::string extra;
  AcrescentaAoDpb(extra, isc_dpb_set_db_charset, "WIN1252");
  extra += std::string("\x04\x04\x00\x20\x00\x00", 6);  // isc_dpb_page_size: 8192
  extra += std::string("\x3F\x04\x03\x00\x00\x00", 6);  // isc_dpb_sql_dialect: 3
  static_assert(isc_dpb_page_size == 4 && isc_dpb_sql_dialect == 0x3F);
  const std::string dpb = Dpb(extra);
  ISC_STATUS_ARRAY status{};
  isc_db_handle db = 0;
  Biblioteca().create_database(status, 0, endereco.c_str(), &db, static_cast<short>(dpb.size()),
                               dpb.data(), 0);
  Verifica(status, "create " + endereco);
  ExecutaEm(db, {"CREATE TABLE CLIENTE (CLICODIGO INTEGER NOT NULL PRIMARY KEY,"
                 " CLINOME VARCHAR(60), CLIEMAIL VARCHAR(100), CLICNPJCPF VARCHAR(20),"
                 " CLICIDADE VARCHAR(40), CLIATIVO CHAR(1))"});
  ExecutaEm(db, comandos);
  Biblioteca().detach_database(status, &db);
  Verifica(status, "detach");
}

// An SQL literal: NULL, or the text in single quotes with its quotes doubled.
std::string Literal(const std::optional<std::string>& texto) {
  if (!texto) return "NULL";
  std::string literal = "'";
  for (char c : *texto) {
    literal += c;
    if (c == '\'') literal += '\'';
  }
  return literal + "'";
}

}  // namespace

std::string Servidor::Endereco(const std::string& nome) const {
  return "127.0.0.1/" + std::to_string(porta) + ":" + pasta + "/" + nome;
}

const Servidor* ServidorFirebird() {
  static const std::optional<Servidor> servidor = []() -> std::optional<Servidor> {
    std::ifstream in(SERVIDOR_FIREBIRD);
    Servidor s;
    std::string porta;
    if (!std::getline(in, porta) || !std::getline(in, s.pasta) || !std::getline(in, s.senha))
      return std::nullopt;
    s.porta = std::stoi(porta);
    return s;
  }();
  return servidor ? &*servidor : nullptr;
}

std::string BibliotecaCliente() { return FBCLIENT_DLL; }

std::string FaltaServidor() {
  if (BibliotecaCliente().empty())
    return "no fbclient.dll in this build (tools/windows-test.sh builds one)";
  if (ServidorFirebird() == nullptr)
    return std::string("no Firebird server: ") + SERVIDOR_FIREBIRD + " (servidor_firebird.sh)";
  return "";
}

std::string NomeUnico(const std::string& prefixo) {
  // Under Wine a process id comes back in the next run (a new wineserver numbers from the
  // start again), and the server's folder holds the databases of every run: the time since
  // the system started tells two runs apart.
  static int contador = 0;
  return prefixo + "-" + std::to_string(GetCurrentProcessId()) + "-" +
         std::to_string(GetTickCount64()) + "-" + std::to_string(++contador) + ".fdb";
}

void CriaBanco(const std::string& endereco, const std::vector<Cliente>& clientes) {
  std::vector<std::string> comandos;
  for (const Cliente& c : clientes) {
    comandos.push_back(
        "INSERT INTO CLIENTE (CLICODIGO, CLINOME, CLIEMAIL, CLICNPJCPF, CLIATIVO) VALUES (" +
        std::to_string(comandos.size() + 1) + ", " + Literal(c.nome) + ", " + Literal(c.email) +
        ", " + Literal(c.documento) + ", 'S')");
  }
  Cria(endereco, comandos);
}

void CriaBancoGerado(const std::string& endereco, std::int64_t quantos) {
  Cria(endereco, {"EXECUTE BLOCK AS DECLARE i BIGINT = 1; DECLARE d VARCHAR(11); BEGIN"
                  " WHILE (i <= " +
                  std::to_string(quantos) +
                  ") DO BEGIN d = LPAD(i, 11, '0');"
                  " INSERT INTO CLIENTE (CLICODIGO, CLINOME, CLIEMAIL, CLICNPJCPF, CLIATIVO) VALUES"
                  " (:i, 'CLIENTE ' || :i, 'cliente' || :i || '@exemplo.com.br',"
                  " SUBSTRING(:d FROM 1 FOR 3) || '.' || SUBSTRING(:d FROM 4 FOR 3) || '.' ||"
                  " SUBSTRING(:d FROM 7 FOR 3) || '-' || SUBSTRING(:d FROM 10 FOR 2), 'S');"
                  " i = i + 1; END END"});
}

void Executa(const std::string& endereco, const std::vector<std::string>& comandos) {
  const std::string dpb = Dpb();
  ISC_STATUS_ARRAY status{};
  isc_db_handle db = 0;
  Biblioteca().attach_database(status, 0, endereco.c_str(), &db, static_cast<short>(dpb.size()),
                               dpb.data());
  Verifica(status, "attach " + endereco);
  ExecutaEm(db, comandos);
  Biblioteca().detach_database(status, &db);
  Verifica(status, "detach");
}

}  // namespace janelas_teste
