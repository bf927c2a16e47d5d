// Making Firebird database files for tests, benchmarks and demo data: runs the isql
// tool in embedded mode on a script, and builds the customer table CLIENTE from a list
// of rows or from a generated sequence of customers.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace firebird::testsupport {

// A new, empty lock folder for Firebird (the embedded engine's and the client's shared
// lock files), removed when the process ends: one stuck Firebird process elsewhere on
// the machine can then never hold up a test. Give it to a child as FIREBIRD_LOCK.
std::string NewLockFolder();
// Points this process's FIREBIRD_LOCK (and so that of every isql and child it starts) at
// a lock folder of its own; the same folder on every call. Call it before the first
// Firebird call of a test program.
const std::string& UsePrivateLockFolder();

// A failure of the isql tool, carrying what it printed.
class IsqlError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The text between single quotes in SQL (quotes doubled), for literals and paths.
std::string Quote(const std::string& text);
// A literal for an optional text: NULL when it has no value.
std::string Literal(const std::optional<std::string>& text);

// Runs the script (UTF-8) with the isql tool, stopping at the first failing statement.
// The script creates or connects to its database itself. `environment` ("NAME=value
// ...", shell-quoted) is set for the tool only. Throws IsqlError on failure.
void RunIsql(const std::string& script, const std::string& environment = "");

// The script lines that create a database file (replacing nothing: the file must not
// exist) with the given default character set, connected as SYSDBA (with the password,
// for a server, when one is given), client text UTF-8.
std::string CreateDatabaseSql(const std::string& path,
                              const std::string& default_charset = "WIN1252",
                              const std::string& password = "");

// One customer row; a missing value is stored as NULL.
struct ClienteRow {
  std::optional<std::string> email;     // CLIEMAIL
  std::optional<std::string> document;  // CLICNPJCPF
  std::optional<std::string> name;      // CLINOME
};

// The customer table: CLICODIGO INTEGER NOT NULL PRIMARY KEY (1, 2, ... in list order),
// CLINOME VARCHAR(60), CLIEMAIL VARCHAR(100), CLICNPJCPF VARCHAR(20),
// CLICIDADE VARCHAR(40), CLIATIVO CHAR(1), all text in the database's default charset.
std::string CreateClienteTableSql();

// Creates the database file at path (an existing file is removed first) holding the
// customer table with these rows. A path on a server needs SYSDBA's password.
void CreateClienteDatabase(const std::string& path, const std::vector<ClienteRow>& rows,
                           const std::string& default_charset = "WIN1252",
                           const std::string& password = "");

// Creates the database file at path with `count` generated customers, by one loop run
// inside the server (about 3 s per million rows). Customer i (1-based) has
// CLICODIGO i, CLINOME "CLIENTE <i>", CLIEMAIL GeneratedEmail(i) and CLICNPJCPF
// GeneratedDocument(i).
void CreateGeneratedClienteDatabase(const std::string& path, std::int64_t count);

// The generated customer i's document: every third customer (i % 3 == 0) a company
// with the CNPJ "NN.NNN.NNN/NNNN-NN" of i's 14-digit zero-padded digits, every other a
// person with the CPF "NNN.NNN.NNN-NN" of i's 11-digit zero-padded digits.
std::string GeneratedDocument(std::int64_t i);
// The generated customer i's e-mail: "cliente<i>@exemplo.com.br".
std::string GeneratedEmail(std::int64_t i);

}  // namespace firebird::testsupport
