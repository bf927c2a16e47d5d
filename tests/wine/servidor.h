// The Firebird server the Windows tests import from, started natively on this machine by
// servidor_firebird.sh (a ctest fixture), and the Firebird client built for Windows
// (tools/fbclient-windows.sh): databases on that server made through that client.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace janelas_teste {

struct Servidor {
  int porta = 0;
  std::string pasta;  // the folder for its databases, as the server names it
  std::string senha;  // SYSDBA's
  // "127.0.0.1/<porta>:<pasta>/<nome>", the connection string of a database there.
  std::string Endereco(const std::string& nome) const;
};

// The server of this test run, or nullptr when the fixture did not start one.
const Servidor* ServidorFirebird();
// The full Windows path of the fbclient.dll this build was given, "" when none.
std::string BibliotecaCliente();
// What the tests that import from the server lack ("" when nothing): the library or
// the server.
std::string FaltaServidor();
// Ends the running test when that is missing: a failure under CI, a skip by hand
// (REQUIRE_INPUT, from apoio.h).
#define PULA_SEM_SERVIDOR() REQUIRE_INPUT(FaltaServidor().empty(), FaltaServidor())

// A name no other test process uses, for a database file on the server.
std::string NomeUnico(const std::string& prefixo);

// One customer row; a missing value is stored as NULL.
struct Cliente {
  std::optional<std::string> email;      // CLIEMAIL
  std::optional<std::string> documento;  // CLICNPJCPF
  std::optional<std::string> nome;       // CLINOME
};

// Creates the database (default character set WIN1252, the file must not exist) with
// the customer table CLIENTE (CLICODIGO 1, 2, ... in list order) holding these rows,
// through the client library, as SYSDBA. The name is passed as UTF-8 with its flag.
// Throws std::runtime_error with the library's text on failure.
void CriaBanco(const std::string& endereco, const std::vector<Cliente>& clientes);
// The same with `quantos` generated customers, made by one loop inside the server:
// customer i has the e-mail "cliente<i>@exemplo.com.br" and the document of i's
// 11 digits, zero-padded, as a CPF "NNN.NNN.NNN-NN".
void CriaBancoGerado(const std::string& endereco, std::int64_t quantos);
// Runs the statements in one transaction of an attachment of its own, and commits.
void Executa(const std::string& endereco, const std::vector<std::string>& comandos);

}  // namespace janelas_teste
