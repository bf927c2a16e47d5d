// The Firebird client layer against real database files: text of every character set
// the customer table may use, numbers, NULLs, settings, the read-only transaction and
// the texts of each failure.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <ibase.h>
#include <signal.h>

#include <thread>

#include "../support/entrada.h"
#include "../support/espera.h"
#include "../support/silent_listener.h"
#include "fbtestdb.h"
#include "fbtestserver.h"
#include "firebird/firebird.h"
#include "os/os.h"

namespace fs = std::filesystem;
using firebird::Connection;
using firebird::Error;
using firebird::Query;
namespace tdb = firebird::testsupport;

namespace {

// Every Firebird process of this test program shares no lock files with any other.
const std::string& kLockFolder = firebird::testsupport::UsePrivateLockFolder();

constexpr char kClientLibrary[] = "libfbclient.so.2";
// The customer statement of the import, exactly as it runs there.
constexpr char kCustomerSql[] = " SELECT cli.cliemail, cli.CLICNPJCPF  FROM CLIENTE cli ";

class FirebirdTest : public ::testing::Test {
 protected:
  // The database is made by the first test of the process, in SetUp: when isql cannot
  // make it, that test fails. (Made in SetUpTestSuite, a failure there marks every test
  // of the suite skipped, and ctest counts skipped tests as not run, not as failed.)
  void SetUp() override {
    if (db_ == nullptr) CreateDatabase();
  }

  static void CreateDatabase() {
    // One directory per process: ctest runs each test in a process of its own, in
    // parallel.
    if (dir_ == nullptr)
      dir_ = new fs::path(fs::temp_directory_path() / ("fbtest-" + std::to_string(::getpid())));
    fs::create_directories(*dir_);
    const std::string db = (*dir_ / "clientes.fdb").string();
    std::string script = tdb::CreateDatabaseSql(db, "WIN1252") + tdb::CreateClienteTableSql();
    // Customers as a legacy program keeps them: punctuation, blanks, NULLs, accents.
    script +=
        "INSERT INTO CLIENTE VALUES (1, 'JOÃO DA CONCEIÇÃO', 'joao@exemplo.com.br',"
        " '123.456.789-09', 'São Paulo', 'S');\n"
        "INSERT INTO CLIENTE VALUES (2, 'PADARIA PÃO DOURADO', NULL,"
        " '12.345.678/0001-90', NULL, NULL);\n"
        "INSERT INTO CLIENTE VALUES (3, '', '', NULL, '', 'N');\n"
        "CREATE TABLE TEXTOS (ID INTEGER,"
        " U VARCHAR(30) CHARACTER SET UTF8, W VARCHAR(30) CHARACTER SET WIN1252,"
        " N VARCHAR(30) CHARACTER SET NONE, CU CHAR(10) CHARACTER SET UTF8,"
        " CW CHAR(10) CHARACTER SET WIN1252, CN CHAR(10) CHARACTER SET NONE);\n"
        // NONE holding WIN1252 bytes ("Ação é ótima" and "ÇÃ"), as a Windows program
        // without a connection character set stored them.
        "INSERT INTO TEXTOS VALUES (1, 'Ação é ótima', 'Ação é ótima',"
        " x'41E7E36F20E920F374696D61', 'Ação', 'Ação', x'C7C3');\n"
        // NONE holding UTF-8 bytes: kept as they are.
        "INSERT INTO TEXTOS VALUES (2, 'São João', 'Mãe € “aspas”', 'São João',"
        " 'ü', '€', 'ñ');\n"
        "INSERT INTO TEXTOS VALUES (3, NULL, NULL, NULL, NULL, NULL, NULL);\n"
        "INSERT INTO TEXTOS VALUES (4, '', '', '', '', '', '');\n"
        "INSERT INTO TEXTOS VALUES (5, '  a b  ', ' c  ', 'd ', ' e ', ' f ', ' g ');\n"
        "CREATE TABLE NUMEROS (ID INTEGER, S SMALLINT, I INTEGER, B BIGINT,"
        " N2 NUMERIC(18,2), N3 NUMERIC(9,3), N4 DECIMAL(4,1), DT DATE, F DOUBLE PRECISION,"
        " BL BLOB SUB_TYPE TEXT);\n"
        "INSERT INTO NUMEROS VALUES (1, -32768, 2147483647, 12345678000190, 123.45,"
        " -0.005, -12.5, DATE '2024-02-29', 1.5, 'texto');\n"
        "INSERT INTO NUMEROS VALUES (2, 0, -1, -9223372036854775808, -0.01, 1, 0, NULL,"
        " NULL, NULL);\n"
        "INSERT INTO NUMEROS VALUES (3, NULL, NULL, 9223372036854775807, NULL, NULL, NULL,"
        " NULL, NULL, NULL);\n"
        "CREATE TABLE VAZIA (ID INTEGER, NOME VARCHAR(10));\n"
        "CREATE TABLE ANOTACOES (ID INTEGER);\n"
        "COMMIT;\n";
    tdb::RunIsql(script);  // throws IsqlError: the test that asked fails with isql's text
    db_ = new std::string(db);
  }

  static void TearDownTestSuite() {
    if (dir_ == nullptr) return;
    std::error_code ignored;
    fs::remove_all(*dir_, ignored);
    delete db_;
    delete dir_;
    db_ = nullptr;
    dir_ = nullptr;
  }

  // A connection set up as the import command does, before connecting.
  static void Configure(Connection& c, const std::string& database,
                        const std::string& user = "SYSDBA") {
    c.SetDatabase(database);
    c.SetUsername(user);
    c.SetPassword("masterkey");
    c.SetSpecificOption("ClientLibrary", kClientLibrary);
  }

  // Every row of a query as texts, column by column.
  static std::vector<std::vector<std::string>> ReadAll(Query& q) {
    std::vector<std::vector<std::string>> rows;
    for (q.First(); !q.Eof(); q.Next()) {
      std::vector<std::string> row;
      for (int i = 0; i < q.FieldCount(); ++i) row.push_back(q.AsString(i));
      rows.push_back(row);
    }
    return rows;
  }

  static std::vector<std::vector<std::string>> Select(const std::string& sql) {
    Connection c;
    Configure(c, *db_);
    c.SetConnected(true);
    Query q(c);
    q.SetSQL(sql);
    q.Open();
    return ReadAll(q);
  }

  // The message of the Error that fn throws, or "no error".
  template <typename Fn>
  static std::string ErrorText(Fn fn) {
    try {
      fn();
    } catch (const Error& e) {
      return e.what();
    }
    return "no error";
  }

  static fs::path* dir_;
  static std::string* db_;
};

fs::path* FirebirdTest::dir_ = nullptr;
std::string* FirebirdTest::db_ = nullptr;

TEST_F(FirebirdTest, CustomerStatementReadsTextsAndNulls) {
  Connection c;
  Configure(c, *db_);
  c.SetConnected(true);
  Query q(c);
  q.Close();
  q.ClearSQL();
  q.SetSQL(kCustomerSql);
  q.Open();
  q.First();
  std::vector<std::pair<std::string, std::string>> rows;
  for (; !q.Eof(); q.Next()) {
    rows.emplace_back(q.FieldByName("CLIEMAIL").AsString(), q.FieldByName("CLICNPJCPF").AsString());
  }
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"joao@exemplo.com.br", "123.456.789-09"}, {"", "12.345.678/0001-90"}, {"", ""}};
  EXPECT_EQ(rows, expected);
  // Names match without regard to case, aliases included.
  EXPECT_EQ(q.FieldIndex("cliemail"), 0);
  EXPECT_EQ(q.FieldIndex("CliCnpjCpf"), 1);
  q.Close();
  EXPECT_FALSE(q.Active());
}

TEST_F(FirebirdTest, TextOfEveryCharacterSet) {
  const auto rows = Select("SELECT ID, U, W, N, CU, CW, CN FROM TEXTOS ORDER BY ID");
  const std::vector<std::vector<std::string>> expected = {
      {"1", "Ação é ótima", "Ação é ótima", "Ação é ótima", "Ação", "Ação", "ÇÃ"},
      {"2", "São João", "Mãe € “aspas”", "São João", "ü", "€", "ñ"},
      {"3", "", "", "", "", "", ""},
      {"4", "", "", "", "", "", ""},
      // Variable-width text exactly as stored; fixed-width without trailing blanks.
      {"5", "  a b  ", " c  ", "d ", " e", " f", " g"},
  };
  EXPECT_EQ(rows, expected);
}

TEST_F(FirebirdTest, NullAndEmptyAreTheEmptyTextButIsNullTellsThemApart) {
  Connection c;
  Configure(c, *db_);
  c.SetConnected(true);
  Query q(c);
  q.SetSQL("SELECT N, CW FROM TEXTOS WHERE ID IN (3, 4) ORDER BY ID");
  q.Open();
  EXPECT_TRUE(q.IsNull(0));
  EXPECT_TRUE(q.FieldByName("CW").IsNull());
  q.Next();
  EXPECT_FALSE(q.IsNull(0));
  EXPECT_EQ(q.AsStringView(0), "");
  q.Next();
  EXPECT_TRUE(q.Eof());
}

TEST_F(FirebirdTest, IntegersAndScaledNumericsAreExactDecimalText) {
  const auto rows = Select("SELECT S, I, B, N2, N3, N4 FROM NUMEROS ORDER BY ID");
  const std::vector<std::vector<std::string>> expected = {
      {"-32768", "2147483647", "12345678000190", "123.45", "-0.005", "-12.5"},
      {"0", "-1", "-9223372036854775808", "-0.01", "1.000", "0.0"},
      {"", "", "9223372036854775807", "", "", ""},
  };
  EXPECT_EQ(rows, expected);
}

TEST_F(FirebirdTest, OtherTypesAndUnknownNamesAreErrorsNamingTheColumn) {
  Connection c;
  Configure(c, *db_);
  c.SetConnected(true);
  Query q(c);
  q.SetSQL("SELECT DT, F, BL, CAST(BL AS BLOB SUB_TYPE BINARY) FROM NUMEROS WHERE ID = 1");
  q.Open();
  EXPECT_EQ(ErrorText([&] { q.AsString("DT"); }),
            "Field 'DT' cannot be read as text: type DATE is not supported");
  EXPECT_EQ(ErrorText([&] { q.AsString(3); }),
            "Field 'CAST' cannot be read as text: type BLOB is not supported");
  // Floating-point numbers and text BLOBs are read as their text.
  EXPECT_EQ(q.AsString(1), "1.5");
  EXPECT_EQ(q.AsString("bl"), "texto");
  EXPECT_EQ(ErrorText([&] { q.FieldByName("CLIEMAIL"); }), "Field 'CLIEMAIL' not found");
  q.Close();
  EXPECT_EQ(ErrorText([&] { q.FieldByName("DT"); }), "Query is not open");
}

TEST_F(FirebirdTest, EmptyTableIsAtItsEndAtOnce) {
  Connection c;
  Configure(c, *db_);
  c.SetConnected(true);
  Query q(c);
  q.SetSQL("SELECT ID, NOME FROM VAZIA");
  q.Open();
  q.First();
  EXPECT_TRUE(q.Active());
  EXPECT_TRUE(q.Eof());
  EXPECT_EQ(q.FieldByName("NOME").AsString(), "");  // no current row reads as empty
  q.Next();
  EXPECT_TRUE(q.Eof());
}

TEST_F(FirebirdTest, FirstRunsAgainInTheSameSnapshotAndQueriesShareTheTransaction) {
  Connection c;
  Configure(c, *db_);
  c.SetConnected(true);
  Query count(c);
  count.SetSQL("SELECT COUNT(*) FROM CLIENTE");
  Query q(c);
  q.SetSQL(kCustomerSql);
  q.Open();
  q.Next();
  count.Open();
  EXPECT_EQ(count.AsString(0), "3");
  q.Next();
  EXPECT_EQ(q.AsString("CLICNPJCPF"), "");
  q.First();
  EXPECT_EQ(q.AsString("CLICNPJCPF"), "123.456.789-09");
  q.Next();
  EXPECT_EQ(q.AsString("CLICNPJCPF"), "12.345.678/0001-90");
  // Walked to its end, the result starts again too.
  const auto rows = ReadAll(q);
  EXPECT_EQ(rows.size(), 3u);
  EXPECT_EQ(ReadAll(q), rows);
}

// Runs one writing statement in a read-write transaction of an attachment of its own,
// straight through the client API, as another program would.
void WriteElsewhere(const std::string& db, const char* sql) {
  std::string error;
  auto lib = os::LoadLibrary(kClientLibrary, &error);
  ASSERT_TRUE(lib) << error;
  auto attach =
      reinterpret_cast<decltype(&isc_attach_database)>(lib->Symbol("isc_attach_database"));
  auto detach =
      reinterpret_cast<decltype(&isc_detach_database)>(lib->Symbol("isc_detach_database"));
  auto start = reinterpret_cast<decltype(&isc_start_multiple)>(lib->Symbol("isc_start_multiple"));
  auto commit =
      reinterpret_cast<decltype(&isc_commit_transaction)>(lib->Symbol("isc_commit_transaction"));
  auto immediate = reinterpret_cast<decltype(&isc_dsql_execute_immediate)>(
      lib->Symbol("isc_dsql_execute_immediate"));
  ISC_STATUS_ARRAY status{};
  const char dpb[] = {isc_dpb_version1, isc_dpb_user_name, 6, 'S', 'Y', 'S', 'D', 'B', 'A'};
  isc_db_handle handle = 0;
  attach(status, 0, db.c_str(), &handle, sizeof dpb, dpb);
  ASSERT_EQ(status[1], 0);
  struct {
    isc_db_handle* db;
    int length;
    const char* tpb;
  } target{&handle, 0, nullptr};
  isc_tr_handle transaction = 0;
  start(status, &transaction, 1, &target);
  ASSERT_EQ(status[1], 0);
  immediate(status, &handle, &transaction, 0, sql, 3, nullptr);
  EXPECT_EQ(status[1], 0);
  commit(status, &transaction);
  detach(status, &handle);
}

TEST_F(FirebirdTest, QueriesSeeTheSnapshotOfTheConnect) {
  Connection c;
  Configure(c, *db_);
  c.SetConnected(true);
  Query q(c);
  q.SetSQL("SELECT COUNT(*) FROM ANOTACOES");
  q.Open();
  const std::string before = q.AsString(0);
  WriteElsewhere(*db_, "INSERT INTO ANOTACOES VALUES (1)");
  q.Close();
  q.Open();
  EXPECT_EQ(q.AsString(0), before);  // committed since the connect: not seen
  c.SetConnected(false);
  c.SetConnected(true);
  q.Open();
  EXPECT_EQ(q.AsString(0), std::to_string(std::stoi(before) + 1));
}

TEST_F(FirebirdTest, TheTransactionIsReadOnly) {
  Connection c;
  Configure(c, *db_);
  c.SetConnected(true);
  for (const char* sql : {"UPDATE CLIENTE SET CLIEMAIL = 'x'", "DELETE FROM CLIENTE",
                          "INSERT INTO VAZIA VALUES (1, 'x')"}) {
    Query q(c);
    q.SetSQL(sql);
    EXPECT_EQ(ErrorText([&] { q.Open(); }), "attempted update during read-only transaction") << sql;
    EXPECT_FALSE(q.Active());
  }
  EXPECT_EQ(Select("SELECT COUNT(*), COUNT(CLIEMAIL) FROM CLIENTE"),
            (std::vector<std::vector<std::string>>{{"3", "2"}}));
}

TEST_F(FirebirdTest, SettingsAndTheClientLibraryOption) {
  Connection c;
  EXPECT_EQ(c.SpecificOptions(), std::vector<std::string>{"InterBase.ClientLibrary=gds32.dll"});
  c.SetSpecificOption("ClientLibrary", "fbclient.dll");
  EXPECT_EQ(c.SpecificOptions(), std::vector<std::string>{"InterBase.ClientLibrary=fbclient.dll"});
  EXPECT_EQ(c.ClientLibrary(), "fbclient.dll");
  c.SetSpecificOption("ClientLibrary", "");
  EXPECT_TRUE(c.SpecificOptions().empty());
  EXPECT_EQ(c.ClientLibrary(), kClientLibrary);  // the platform's default
  c.SetSpecificOption("ClientLibrary", "a.so");
  EXPECT_EQ(c.SpecificOptions(), std::vector<std::string>{"InterBase.ClientLibrary=a.so"});
  c.SetDatabase("  \t/x/y.fdb  ");
  EXPECT_EQ(c.Database(), "/x/y.fdb");
  // Disconnecting what is not connected does nothing.
  c.SetConnected(false);
  EXPECT_FALSE(c.Connected());
}

TEST_F(FirebirdTest, EmptyLibraryNameAndBlanksAroundThePathConnect) {
  Connection c;
  Configure(c, "  " + *db_ + " ");
  c.SetSpecificOption("ClientLibrary", "");
  c.SetConnected(true);
  EXPECT_TRUE(c.Connected());
}

TEST_F(FirebirdTest, ChangedSettingClosesTheConnectionEqualOneDoesNot) {
  Connection c;
  Configure(c, *db_);
  c.SetConnected(true);
  Query q(c);
  q.SetSQL(kCustomerSql);
  q.Open();
  // The import copies all settings again before disconnecting: equal values keep all.
  Configure(c, " " + *db_);
  EXPECT_TRUE(c.Connected());
  EXPECT_TRUE(q.Active());

  const std::vector<std::function<void(Connection&)>> changes = {
      [](Connection& x) { x.SetUsername("OUTRO"); },
      [](Connection& x) { x.SetPassword("outra"); },
      [](Connection& x) { x.SetDatabase(*db_ + ".outro"); },
      [](Connection& x) { x.SetSpecificOption("ClientLibrary", ""); },
  };
  for (std::size_t i = 0; i < changes.size(); ++i) {
    Configure(c, *db_);
    c.SetConnected(true);
    q.Open();
    ASSERT_TRUE(q.Active());
    changes[i](c);
    EXPECT_FALSE(c.Connected()) << i;
    EXPECT_FALSE(q.Active()) << i;
  }
  Configure(c, *db_);
  c.SetConnected(true);
  q.Open();
  c.SetConnected(false);  // disconnecting closes the open query
  EXPECT_FALSE(q.Active());
  EXPECT_EQ(ErrorText([&] { q.Open(); }), "Query cannot be opened: the connection is closed");
}

TEST_F(FirebirdTest, ChangedLibraryNameTakesEffectAtTheNextConnect) {
  Connection c;
  Configure(c, *db_);
  c.SetConnected(true);
  c.SetConnected(false);
  c.SetSpecificOption("ClientLibrary", "libnaoexiste.so");
  EXPECT_EQ(ErrorText([&] { c.SetConnected(true); }), "Cannot load client DLL: libnaoexiste.so");
  try {
    c.SetConnected(true);
  } catch (const Error& e) {
    EXPECT_EQ(e.GetKind(), Error::Kind::LibraryNotLoaded);
    EXPECT_EQ(e.Subject(), "libnaoexiste.so");
  }
  EXPECT_FALSE(c.Connected());
  c.SetSpecificOption("ClientLibrary", kClientLibrary);
  c.SetConnected(true);
  EXPECT_TRUE(c.Connected());
}

TEST_F(FirebirdTest, AccentedDatabasePathOpens) {
  const fs::path dir = *dir_ / "Importação São João";
  fs::create_directories(dir);
  const std::string copy = (dir / "cópia.fdb").string();
  fs::copy_file(*db_, copy);
  Connection c;
  Configure(c, copy);
  c.SetConnected(true);
  Query q(c);
  q.SetSQL("SELECT COUNT(*) FROM CLIENTE");
  q.Open();
  EXPECT_EQ(q.AsString(0), "3");
}

struct FailureCase {
  const char* what;
  const char* library;   // the client library option
  const char* database;  // relative to the test directory, or "$DB" for the fixture
  const char* user;
  const char* sql;      // run when the connect succeeds
  const char* message;  // "$PATH" stands for the full database path
};

constexpr FailureCase kFailures[] = {
    {"wrong library name", "libfbclient-nao-existe.so.9", "$DB", "SYSDBA", "",
     "Cannot load client DLL: libfbclient-nao-existe.so.9"},
    {"library without the API", "libm.so.6", "$DB", "SYSDBA", "",
     "Cannot load client DLL: libm.so.6"},
    {"missing file", kClientLibrary, "nao-existe.fdb", "SYSDBA", "",
     "I/O error during \"open\" operation for file \"$PATH\"\n"
     "Error while trying to open file\nNo such file or directory"},
    {"missing file under an accented name", kClientLibrary, "Ação/não.fdb", "SYSDBA", "",
     "I/O error during \"open\" operation for file \"$PATH\"\n"
     "Error while trying to open file\nNo such file or directory"},
    {"not a database", kClientLibrary, "texto.fdb", "SYSDBA", "",
     "I/O error during \"read\" operation for file \"$PATH\"\n"
     "File size is less than expected"},
    {"unknown table", kClientLibrary, "$DB", "SYSDBA", " SELECT X FROM CLIENTES_NAO ",
     "Dynamic SQL Error\nSQL error code = -204\nTable unknown\nCLIENTES_NAO\n"
     "At line 1, column 16"},
    {"user without rights", kClientLibrary, "$DB", "FULANO", kCustomerSql,
     "no permission for SELECT access to TABLE CLIENTE"},
};

TEST_F(FirebirdTest, EachFailureCarriesTheLibrarysText) {
  std::ofstream(*dir_ / "texto.fdb") << "isto não é um banco de dados\n";
  for (const auto& f : kFailures) {
    const std::string path =
        std::string(f.database) == "$DB" ? *db_ : (*dir_ / f.database).string();
    std::string expected = f.message;
    if (auto at = expected.find("$PATH"); at != std::string::npos) {
      expected.replace(at, 5, path);
    }
    Connection c;
    Configure(c, path, f.user);
    c.SetSpecificOption("ClientLibrary", f.library);
    Query q(c);
    q.SetSQL(f.sql);
    EXPECT_EQ(ErrorText([&] {
                c.SetConnected(true);
                q.Open();
              }),
              expected)
        << f.what;
    EXPECT_FALSE(q.Active()) << f.what;
  }
}

// Numbers 1 to 1000, one a row, from a recursive statement (at most 1024 levels deep).
constexpr char kNumbersSql[] =
    "WITH RECURSIVE N AS (SELECT 1 AS I FROM RDB$DATABASE"
    " UNION ALL SELECT I + 1 FROM N WHERE I < 1000) ";

TEST_F(FirebirdTest, FetchFailureArrivesAtItsRowWithTheLibrarysText) {
  Connection c;
  Configure(c, *db_);
  c.SetConnected(true);
  Query q(c);
  // The same failure in the first row fails Open with the library's text.
  q.SetSQL("SELECT 1 / 0 FROM RDB$DATABASE");
  const std::string expected = ErrorText([&] { q.Open(); });
  ASSERT_NE(expected.find("divide by zero"), std::string::npos) << expected;
  // Rows after the first few hundred are fetched ahead of the caller; the failure
  // still comes at its own row, after every row before it.
  q.SetSQL(std::string(kNumbersSql) + "SELECT I, 1 / (I - 700) FROM N");
  q.Open();
  int rows = 0;
  const std::string message = ErrorText([&] {
    for (; !q.Eof(); q.Next()) {
      ASSERT_EQ(q.AsString(0), std::to_string(rows + 1));
      ++rows;
    }
  });
  EXPECT_EQ(rows, 699);
  EXPECT_EQ(message, expected);
  EXPECT_FALSE(q.Active());
  EXPECT_TRUE(q.Eof());
  // The connection goes on: the query opens again and other queries run.
  q.Open();
  EXPECT_EQ(q.AsString(0), "1");
  Query count(c);
  count.SetSQL("SELECT COUNT(*) FROM CLIENTE");
  count.Open();
  EXPECT_EQ(count.AsString(0), "3");
}

TEST_F(FirebirdTest, StoppingInTheMiddleOfALargeResultIsPromptAndLeavesTheConnectionUsable) {
  // A billion rows: far more than are fetched ahead, and more than could be fetched to the
  // end within the bound below.
  const std::string large = std::string(kNumbersSql) + "SELECT A.I, C.I FROM N A, N B, N C";
  struct Stop {
    const char* how;
    std::function<void(Connection&, std::unique_ptr<Query>&)> stop;
  };
  const Stop stops[] = {
      {"Close", [](Connection&, std::unique_ptr<Query>& q) { q->Close(); }},
      {"new SQL",
       [](Connection&, std::unique_ptr<Query>& q) { q->SetSQL("SELECT 1 FROM RDB$DATABASE"); }},
      {"First", [](Connection&, std::unique_ptr<Query>& q) { q->First(); }},
      {"disconnect", [](Connection& c, std::unique_ptr<Query>&) { c.SetConnected(false); }},
      {"destruction", [](Connection&, std::unique_ptr<Query>& q) { q.reset(); }},
  };
  for (const auto& s : stops) {
    Connection c;
    Configure(c, *db_);
    c.SetConnected(true);
    auto q = std::make_unique<Query>(c);
    q->SetSQL(large);
    q->Open();
    for (int i = 0; i < 300; ++i) q->Next();
    EXPECT_EQ(q->AsString(1), "301") << s.how;
    // The product stops at once, without fetching the rest; a stop that fetched the rest
    // would take hours, and only a bound that fails that is kept here.
    const auto start = std::chrono::steady_clock::now();
    s.stop(c, q);
    EXPECT_LT(std::chrono::steady_clock::now() - start, test_support::kEsperaMaxima) << s.how;
    c.SetConnected(true);
    Query count(c);
    count.SetSQL("SELECT COUNT(*) FROM CLIENTE");
    count.Open();
    EXPECT_EQ(count.AsString(0), "3") << s.how;
  }
}

}  // namespace

namespace {

// The generated demo customers read back as the texts the C++ side predicts, which the
// import's tests and demo tables rely on to build matching ZEVO records.
TEST(FirebirdTestSupport, GeneratedCustomersMatchTheirPredictedTexts) {
  const fs::path dir = fs::temp_directory_path() / ("fbgen-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string db = (dir / "gerado.fdb").string();
  tdb::CreateGeneratedClienteDatabase(db, 7);
  EXPECT_EQ(tdb::GeneratedDocument(3), "00.000.000/0000-03");
  EXPECT_EQ(tdb::GeneratedDocument(7), "000.000.000-07");
  {
    Connection c;
    c.SetDatabase(db);
    c.SetUsername("SYSDBA");
    c.SetSpecificOption("ClientLibrary", kClientLibrary);
    c.SetConnected(true);
    Query q(c);
    q.SetSQL("SELECT CLICODIGO, CLIEMAIL, CLICNPJCPF FROM CLIENTE ORDER BY CLICODIGO");
    q.Open();
    std::int64_t expected = 0;
    for (; !q.Eof(); q.Next()) {
      ++expected;
      EXPECT_EQ(q.AsString(0), std::to_string(expected));
      EXPECT_EQ(q.AsString("CLIEMAIL"), tdb::GeneratedEmail(expected));
      EXPECT_EQ(q.AsString("CLICNPJCPF"), tdb::GeneratedDocument(expected));
    }
    EXPECT_EQ(expected, 7);
  }
  fs::remove_all(dir);
}

}  // namespace

namespace {

using Kind = firebird::Error::Kind;
using Clock = std::chrono::steady_clock;

struct KindOf {
  Kind kind = Kind::Other;
  std::string text, subject;
  int seconds = 0;
  double elapsed = 0;
};

template <typename Fn>
KindOf Failure(Fn fn) {
  const auto start = Clock::now();
  try {
    fn();
  } catch (const Error& e) {
    return {e.GetKind(), e.what(), e.Subject(), e.Seconds(),
            std::chrono::duration<double>(Clock::now() - start).count()};
  }
  return {Kind::Other, "no error", {}, 0, 0};
}

// A database file this engine refuses for its on-disk structure: a fresh one whose
// header claims ODS 11 (Firebird 2.5), as the header page stores it at byte 18.
void MakeOds11(const std::string& path) {
  tdb::RunIsql(tdb::CreateDatabaseSql(path) + "COMMIT;\n");
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekg(18);
  unsigned char ods[2];
  f.read(reinterpret_cast<char*>(ods), 2);
  ods[0] = 11;  // the low byte; the high byte keeps the Firebird flag
  f.seekp(18);
  f.write(reinterpret_cast<const char*>(ods), 2);
}

TEST(FirebirdFailures, EachCommonFailureHasItsKindAndTheLibrarysText) {
  REQUIRE_INPUT(tdb::TestServer::Available(), "the Firebird server package");
  tdb::TestServer server;
  const fs::path dir = fs::temp_directory_path() / ("fbkinds-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string onServer = server.Folder() + "/c.fdb";
  tdb::RunIsql(
      tdb::CreateDatabaseSql(server.Address(onServer), "WIN1252", tdb::TestServer::kPassword) +
          tdb::CreateClienteTableSql(),
      "ISC_USER=SYSDBA ISC_PASSWORD=" + std::string(tdb::TestServer::kPassword));
  const std::string local = (dir / "local.fdb").string();
  tdb::CreateClienteDatabase(local, {});
  MakeOds11((dir / "ods11.fdb").string());
  std::ofstream(dir / "texto.fdb") << "isto não é um banco de dados\n";
  const test_support::SilentListener silent;

  struct Case {
    std::string what, database, user, password, sql;
    Kind kind;
    std::string subject;  // the host or the library named, when there is one
  };
  const std::string pass = tdb::TestServer::kPassword;
  const Case cases[] = {
      {"wrong password", server.Address(onServer), "SYSDBA", "Errada", "", Kind::Login, ""},
      {"nobody listening", "127.0.0.1/1:/dados/X.fdb", "SYSDBA", pass, "", Kind::Unreachable,
       "127.0.0.1"},
      {"silent server", silent.Address("/dados/X.fdb"), "SYSDBA", pass, "", Kind::NoAnswer, ""},
      {"file held by the server", onServer, "SYSDBA", pass, "", Kind::OpenedByServer, ""},
      {"text file", (dir / "texto.fdb").string(), "SYSDBA", "", "", Kind::NotADatabase, ""},
      {"ODS 11", (dir / "ods11.fdb").string(), "SYSDBA", "", "", Kind::NotADatabase, ""},
      {"unknown table", local, "SYSDBA", "", "SELECT X FROM CLIENTES_NAO", Kind::UnknownObject, ""},
      {"unknown column", local, "SYSDBA", "", "SELECT CLIEMAIL, NADA FROM CLIENTE",
       Kind::UnknownObject, ""},
      {"no rights", local, "FULANO", "", "SELECT CLIEMAIL FROM CLIENTE", Kind::NoPermission, ""},
  };
  Connection holder;  // keeps the server's file open while the embedded engine tries it
  holder.SetDatabase(server.Address(onServer));
  holder.SetUsername("SYSDBA");
  holder.SetPassword(pass);
  holder.SetSpecificOption("ClientLibrary", kClientLibrary);
  holder.SetConnected(true);
  for (const Case& c : cases) {
    Connection conn;
    conn.SetDatabase(c.database);
    conn.SetUsername(c.user);
    conn.SetPassword(c.password);
    conn.SetSpecificOption("ClientLibrary", kClientLibrary);
    conn.SetConnectTimeout(2);
    Query q(conn);
    q.SetSQL(c.sql);
    const KindOf got = Failure([&] {
      conn.SetConnected(true);
      q.Open();
    });
    EXPECT_EQ(got.kind, c.kind) << c.what << ": " << got.text;
    EXPECT_EQ(got.subject, c.subject) << c.what;
    EXPECT_NE(got.text, "no error") << c.what;
    if (c.kind == Kind::NoAnswer) {
      // Given up at the 2 seconds set: well before the default of 15 would end it.
      EXPECT_EQ(got.seconds, 2) << c.what;
      EXPECT_LT(got.elapsed, 10.0) << c.what;
    }
  }
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}

// A large result read from a server that is then stopped (SIGSTOP): the fetch waiting on
// it ends at the answer timeout, or on a request to stop waiting (the product promises
// within a second; only bounds that a hung fetch fails are kept here).
TEST(FirebirdFailures, AStoppedServerNeverHoldsTheCallerForEver) {
  REQUIRE_INPUT(tdb::TestServer::Available(), "the Firebird server package");
  tdb::TestServer server;
  const std::string db = server.Folder() + "/c.fdb";
  tdb::RunIsql(tdb::CreateDatabaseSql(server.Address(db), "WIN1252", tdb::TestServer::kPassword) +
                   "COMMIT;\n",
               "ISC_USER=SYSDBA ISC_PASSWORD=" + std::string(tdb::TestServer::kPassword));
  const std::string large = std::string(kNumbersSql) + "SELECT A.I, B.I FROM N A, N B";
  struct Case {
    const char* what;
    bool stop;  // ended by the callback, else by the answer timeout
    Kind kind;
    double within;  // seconds from the stop (or from the last answer)
  };
  const Case cases[] = {{"answer timeout", false, Kind::NoAnswer, 8.0},
                        {"stop request", true, Kind::Cancelled, 8.0}};
  for (const Case& c : cases) {
    Connection conn;
    conn.SetDatabase(server.Address(db));
    conn.SetUsername("SYSDBA");
    conn.SetPassword(tdb::TestServer::kPassword);
    conn.SetSpecificOption("ClientLibrary", kClientLibrary);
    conn.SetAnswerTimeoutMs(1500);
    std::atomic<bool> stop{false};
    std::atomic<int> calls{0};
    conn.SetWaitCallback([&] {
      ++calls;
      return stop.load();
    });
    conn.SetConnected(true);
    Query q(conn);
    q.SetSQL(large);
    q.Open();
    ASSERT_EQ(::kill(server.Pid(), SIGSTOP), 0);
    // The request comes from another thread once the waits are watched after the stop
    // (the wait callback called again); the fetch then ends once it has waited on the
    // stopped server for the short while a stop request needs.
    calls = 0;
    std::thread requester;
    if (c.stop)
      requester = std::thread([&] {
        test_support::EsperaAte([&] { return calls.load() > 0; });
        stop = true;
      });
    const KindOf got = Failure([&] {
      for (;;) q.Next();
    });
    if (requester.joinable()) requester.join();
    ::kill(server.Pid(), SIGCONT);
    EXPECT_EQ(got.kind, c.kind) << c.what << ": " << got.text;
    // Both well short of the default answer timeout of 20 seconds.
    EXPECT_LT(got.elapsed, 1.5 + c.within) << c.what;
    EXPECT_GT(calls.load(), 0) << c.what;
    EXPECT_FALSE(q.Active()) << c.what;
    const KindOf detach = Failure([&] { conn.SetConnected(false); });  // never hangs
    EXPECT_FALSE(conn.Connected()) << c.what << ": " << detach.text;
  }
}

// Connecting to a server that never answers: given up at the connect timeout, or on a
// stop request (within a second, the product promises; the attempt goes on alone until
// the library ends it).
TEST(FirebirdFailures, ConnectingToASilentServerEndsAtTheTimeoutOrOnRequest) {
  const test_support::SilentListener silent;
  for (const bool stop : {false, true}) {
    Connection conn;
    conn.SetDatabase(silent.Address("/dados/X.fdb"));
    conn.SetUsername("SYSDBA");
    conn.SetSpecificOption("ClientLibrary", kClientLibrary);
    conn.SetConnectTimeout(2);
    // The request comes once the attempt is seen waiting (its wait callback called again).
    int calls = 0;
    conn.SetWaitCallback([&] { return stop && ++calls > 1; });
    const KindOf got = Failure([&] { conn.SetConnected(true); });
    EXPECT_EQ(got.kind, stop ? Kind::Cancelled : Kind::NoAnswer) << got.text;
    // Either way well before the default connect timeout of 15 seconds.
    EXPECT_LT(got.elapsed, 10.0);
    EXPECT_EQ(firebird::AbandonedCalls() > 0, stop);
    EXPECT_FALSE(conn.Connected());
  }
  // The attempt left behind ends with the library's own timeout.
  test_support::EsperaAte([] { return firebird::AbandonedCalls() == 0; });
  EXPECT_EQ(firebird::AbandonedCalls(), 0);
}

}  // namespace
