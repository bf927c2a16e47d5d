// Database files for tests and demo data, made by the isql tool in embedded mode.
#include "fbtestdb.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include <unistd.h>

#ifndef FIREBIRD_ISQL
// A build may define the isql command; by default the shell finds isql-fb on PATH.
#define FIREBIRD_ISQL "isql-fb"
#endif

namespace firebird::testsupport {
namespace {

// POSIX shell quoting: a quote closes the quoted text, adds an escaped quote and reopens it, so
// it's becomes 'it'\''s'.
std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted.push_back(c);
    }
  }
  return quoted + "'";
}

// Left-pads with zeros up to width; a longer number keeps all its digits, e.g. Padded(42, 5) is
// 00042.
std::string Padded(std::int64_t i, std::size_t width) {
  std::string digits = std::to_string(i);
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return digits;
}

// The lock folders this process made, removed at its exit.
std::mutex g_folders_mutex;
// Made with the first lock folder and never deleted, so RemoveLockFolders can still walk it while
// the process exits.
std::vector<std::string>* g_folders = nullptr;

void RemoveLockFolders() {
  std::lock_guard lock(g_folders_mutex);
  std::error_code ignored;
  for (const auto& folder : *g_folders) std::filesystem::remove_all(folder, ignored);
}

}  // namespace

std::string NewLockFolder() {
  // mkdtemp replaces the trailing XXXXXX in place, so pattern ends up as the created folder's
  // path; the pid marks which process made it.
  std::string pattern = (std::filesystem::temp_directory_path() /
                         ("fblock-" + std::to_string(::getpid()) + "-XXXXXX"))
                            .string();
  if (::mkdtemp(pattern.data()) == nullptr) throw IsqlError("cannot make a lock folder");
  std::lock_guard lock(g_folders_mutex);
  // The exit handler is registered only once, with the first folder.
  if (g_folders == nullptr) {
    g_folders = new std::vector<std::string>;
    std::atexit(RemoveLockFolders);
  }
  g_folders->push_back(pattern);
  return pattern;
}

const std::string& UsePrivateLockFolder() {
  // A function-local static is initialised once, so FIREBIRD_LOCK is set once, overwriting any
  // inherited value, and every later call returns the same folder.
  static const std::string folder = [] {
    std::string f = NewLockFolder();
    ::setenv("FIREBIRD_LOCK", f.c_str(), 1);
    return f;
  }();
  return folder;
}

// SQL doubles a quote inside a literal: O'Neil becomes 'O''Neil'; no other character is escaped.
std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    quoted.push_back(c);
    if (c == '\'') quoted.push_back('\'');
  }
  return quoted + "'";
}

std::string Literal(const std::optional<std::string>& text) {
  return text ? Quote(*text) : std::string("NULL");
}

void RunIsql(const std::string& script, const std::string& environment) {
  namespace fs = std::filesystem;
  static int counter = 0;
  // The pid and a per-call counter give each script its own file name.
  const fs::path file = fs::temp_directory_path() / ("fbtestdb-" + std::to_string(::getpid()) +
                                                     "-" + std::to_string(++counter) + ".sql");
  {
    // The stream closes at the end of this block, so the script is flushed before isql reads it.
    std::ofstream out(file, std::ios::binary);
    out << script;
    if (!out) throw IsqlError("cannot write the script " + file.string());
  }
  // -b stops at the first failing statement, -i reads the file, and 2>&1 puts isql's error
  // messages into output for the exception.
  const std::string command = (environment.empty() ? std::string() : environment + " ") +
                              FIREBIRD_ISQL + " -q -b -i " + ShellQuote(file.string()) + " 2>&1";
  std::string output;
  int status = -1;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    // Status stays -1 when popen fails, and pclose gives a nonzero wait status when isql exits
    // nonzero; both throw below.
    status = ::pclose(pipe);
  }
  std::error_code ignored;
  // The script file is removed before any throw.
  fs::remove(file, ignored);
  if (status != 0) throw IsqlError("isql failed (" + std::to_string(status) + "): " + output);
}

std::string CreateDatabaseSql(const std::string& path, const std::string& default_charset,
                              const std::string& password) {
  // SET NAMES UTF8 comes first, so the script's literals are read as UTF-8 and stored in the
  // default character set.
  return "SET NAMES UTF8;\nCREATE DATABASE " + Quote(path) + " USER 'SYSDBA'" +
         (password.empty() ? std::string() : " PASSWORD " + Quote(password)) +
         " PAGE_SIZE 8192 DEFAULT CHARACTER SET " + default_charset + ";\n";
}

std::string CreateClienteTableSql() {
  return "CREATE TABLE CLIENTE (CLICODIGO INTEGER NOT NULL PRIMARY KEY,"
         " CLINOME VARCHAR(60), CLIEMAIL VARCHAR(100), CLICNPJCPF VARCHAR(20),"
         " CLICIDADE VARCHAR(40), CLIATIVO CHAR(1));\nCOMMIT;\n";
}

void CreateClienteDatabase(const std::string& path, const std::vector<ClienteRow>& rows,
                           const std::string& default_charset, const std::string& password) {
  // CREATE DATABASE needs the file absent; removing a missing file is not an error.
  std::filesystem::remove(path);
  std::string script = CreateDatabaseSql(path, default_charset, password) + CreateClienteTableSql();
  // Numbered from 1 in list order, as CLICODIGO.
  std::int64_t code = 0;
  for (const auto& row : rows) {
    script +=
        "INSERT INTO CLIENTE (CLICODIGO, CLINOME, CLIEMAIL, CLICNPJCPF, CLIATIVO) "
        "VALUES (" +
        std::to_string(++code) + ", " + Literal(row.name) + ", " + Literal(row.email) + ", " +
        Literal(row.document) + ", 'S');\n";
  }
  script += "COMMIT;\n";
  RunIsql(script);
}

// SET TERM makes ^ end the block, since its body holds semicolons.
void CreateGeneratedClienteDatabase(const std::string& path, std::int64_t count) {
  std::filesystem::remove(path);
  // The same texts as GeneratedDocument and GeneratedEmail, built by the server.
  const std::string script =
      CreateDatabaseSql(path) + CreateClienteTableSql() +
      "SET TERM ^ ;\n"
      "EXECUTE BLOCK AS\n"
      "  DECLARE i BIGINT = 1;\n"
      "  DECLARE d VARCHAR(14);\n"
      "  DECLARE doc VARCHAR(20);\n"
      "BEGIN\n"
      "  WHILE (i <= " +
      std::to_string(count) +
      ") DO BEGIN\n"
      "    IF (MOD(i, 3) = 0) THEN BEGIN\n"
      "      d = LPAD(i, 14, '0');\n"
      "      doc = SUBSTRING(d FROM 1 FOR 2) || '.' || SUBSTRING(d FROM 3 FOR 3) || '.' ||\n"
      "            SUBSTRING(d FROM 6 FOR 3) || '/' || SUBSTRING(d FROM 9 FOR 4) || '-' ||\n"
      "            SUBSTRING(d FROM 13 FOR 2);\n"
      "    END ELSE BEGIN\n"
      "      d = LPAD(i, 11, '0');\n"
      "      doc = SUBSTRING(d FROM 1 FOR 3) || '.' || SUBSTRING(d FROM 4 FOR 3) || '.' ||\n"
      "            SUBSTRING(d FROM 7 FOR 3) || '-' || SUBSTRING(d FROM 10 FOR 2);\n"
      "    END\n"
      "    INSERT INTO CLIENTE (CLICODIGO, CLINOME, CLIEMAIL, CLICNPJCPF, CLIATIVO)\n"
      "      VALUES (:i, 'CLIENTE ' || :i, 'cliente' || :i || '@exemplo.com.br', :doc, 'S');\n"
      "    i = i + 1;\n"
      "  END\n"
      "END^\n"
      "SET TERM ; ^\n"
      "COMMIT;\n";
  RunIsql(script);
}

std::string GeneratedDocument(std::int64_t i) {
  // Mirrors the server loop: i = 3 pads to 00000000000003 and gives 00.000.000/0000-03; i = 1 pads
  // to 00000000001 and gives 000.000.000-01.
  if (i % 3 == 0) {
    const std::string d = Padded(i, 14);
    return d.substr(0, 2) + "." + d.substr(2, 3) + "." + d.substr(5, 3) + "/" + d.substr(8, 4) +
           "-" + d.substr(12, 2);
  }
  const std::string d = Padded(i, 11);
  return d.substr(0, 3) + "." + d.substr(3, 3) + "." + d.substr(6, 3) + "-" + d.substr(9, 2);
}

std::string GeneratedEmail(std::int64_t i) {
  return "cliente" + std::to_string(i) + "@exemplo.com.br";
}

}  // namespace firebird::testsupport
