// The customer table on Windows: record locks at the byte offsets every xBase program
// on the share expects, a table held exclusively by another program, and text in the
// system's OEM code page.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "apoio.h"
#include "os/os.h"
#include "xbase/xbase.h"

namespace janelas_teste {
namespace {

// Record locks, one byte per record far past the end of the file. Without a structural
// index: record n at kRecordLockBase + its own offset in the file; with one: record n
// at kStructuralLockTop - n.
constexpr std::uint64_t kRecordLockBase = 0x40000000;
constexpr std::uint64_t kStructuralLockTop = 0x7FFFFFFE;
constexpr std::size_t kTableFlagsOffset = 28;  // DBF header byte: bit 0 = structural index
constexpr char kStructuralFlag = 0x01;

// The table as the import opens it: alias, five index files, OEM translation.
struct Clientes {
  xbase::Environment env;
  xbase::Database db;
  xbase::Table table{env};
  explicit Clientes(const std::string& dir) {
    db.DataPathAlias = "KavSisDBF";
    db.DataPath = dir;
    env.Register(&db);
    table.DatabaseName = "KavSisDBF";
    table.TableName = "CLIENTES.dbf";
    table.ExtraIndexes = {"INDCODCL", "INDNOMCL", "INDCGCCL", "INDFATCL", "INDCPFCL"};
    table.OEMTranslate = true;
  }
};

std::string Mensagem(const std::function<void()>& acao) {
  try {
    acao();
  } catch (const xbase::DataError& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(TravaDeRegistro, NoMesmoByteQueNoLinuxVistaPorOutroPrograma) {
  PULA_SEM_REFERENCIA();
  for (const bool structural : {false, true}) {
    SCOPED_TRACE(structural ? "structural index" : "no structural index");
    Pasta dir(" Ação");
    CopiaReferencia("small", dir);
    const std::string dbf = dir.arquivo("CLIENTES.dbf");
    if (structural) {  // the same table with a structural index beside it
      std::filesystem::copy_file(Caminho(dir.arquivo("INDCODCL.CDX")),
                                 Caminho(dir.arquivo("CLIENTES.CDX")));
      std::fstream f(Caminho(dbf), std::ios::binary | std::ios::in | std::ios::out);
      f.seekp(kTableFlagsOffset);
      f.put(kStructuralFlag);
    }
    const Medidas m = MedidasDaTabela(dbf);
    Clientes c(dir.caminho());
    c.table.Open();
    ASSERT_TRUE(c.table.Locate("CPF_CLI", "11144477735"));
    const std::uint32_t n = c.table.RecNo();
    const std::uint64_t byte =
        structural ? kStructuralLockTop - n
                   : kRecordLockBase + m.cabecalho + std::uint64_t{n - 1} * m.registro;
    const std::uint64_t before = structural ? byte + 1 : byte - m.registro;  // record n - 1

    EXPECT_EQ(TentaTravar(dbf, byte, 1), "livre");
    c.table.Edit();
    EXPECT_EQ(TentaTravar(dbf, byte, 1), "recusada");
    EXPECT_EQ(TentaTravar(dbf, before, 1), "livre");
    EXPECT_EQ(TentaTravar(dbf, structural ? byte - 1 : byte + 1, 1), "livre");
    ASSERT_EQ(c.table.FieldByName("EMAIL").SetAsString("nova@exemplo.com.br"), xbase::Fit::Stored);
    c.table.Post();
    EXPECT_EQ(TentaTravar(dbf, byte, 1), "livre");

    {
      OutroPrograma outro({"trava", dbf, std::to_string(byte), "1"});
      ASSERT_EQ(outro.resposta(), "pronto");
      EXPECT_EQ(Mensagem([&] { c.table.Edit(); }),
                "Record Lock Failure. May be locked by another user or task.");
      EXPECT_FALSE(c.table.Editing());
    }
    c.table.Edit();  // free again once the other program has ended
    EXPECT_EQ(c.table.FieldByName("EMAIL").AsString(), "nova@exemplo.com.br");
    c.table.Cancel();
    c.table.Close();
  }
}

// A program that rewrites an index file holds this byte of it exclusively; readers take
// it shared around every read of the file's pages.
constexpr std::uint64_t kIndexLockByte = 0x7FFFFFFE;

TEST(TravaDeIndice, IndiceEmEscritaPorOutroProgramaNaoELido) {
  PULA_SEM_REFERENCIA();
  Pasta dir;
  CopiaReferencia("small", dir);
  Clientes c(dir.caminho());
  c.table.Open();
  {
    OutroPrograma outro(
        {"trava", dir.arquivo("INDCPFCL.CDX"), std::to_string(kIndexLockByte), "1"});
    ASSERT_EQ(outro.resposta(), "pronto");
    ASSERT_TRUE(c.table.Locate("CPF_CLI", "11144477735"));  // found by reading the table
    EXPECT_TRUE(c.table.IndexFellBack());
    EXPECT_EQ(c.table.FieldByName("CPF_CLI").AsString(), "11144477735");
  }
  c.table.Close();
  c.table.Open();
  ASSERT_TRUE(c.table.Locate("CPF_CLI", "11144477735"));
  EXPECT_FALSE(c.table.IndexFellBack());  // the index is used again once it is free
}

TEST(Compartilhamento, TabelaExclusivaDeOutroProgramaNaoAbre) {
  PULA_SEM_REFERENCIA();
  Pasta dir;
  CopiaReferencia("small", dir);
  {
    OutroPrograma outro({"exclusivo", dir.arquivo("CLIENTES.dbf")});
    ASSERT_EQ(outro.resposta(), "pronto");
    Clientes c(dir.caminho());
    EXPECT_EQ(Mensagem([&] { c.table.Open(); }),
              "Unable to open table: " + dir.arquivo("CLIENTES.dbf"));
    EXPECT_FALSE(c.table.Active());
  }
  // A program that shares the table (as the running system does) is no obstacle, and
  // cannot take it exclusively while we have it.
  OutroPrograma outro({"compartilhado", dir.arquivo("CLIENTES.dbf")});
  ASSERT_EQ(outro.resposta(), "pronto");
  Clientes c(dir.caminho());
  c.table.Open();
  EXPECT_TRUE(c.table.Active());
  OutroPrograma exclusivo({"exclusivo", dir.arquivo("INDCPFCL.CDX")});
  EXPECT_EQ(exclusivo.resposta(), "erro " + std::to_string(ERROR_SHARING_VIOLATION));
}

// The suite runs once per system locale; ATUALIZA_OEMCP_ESPERADO names the OEM code
// page that locale gives, so a constant in place of GetOEMCP would fail one run.
TEST(PaginaOem, TomadaDoSistema) {
  PULA_SEM_REFERENCIA();
  const int sistema = static_cast<int>(GetOEMCP());
  EXPECT_EQ(os::OemCodePage(), sistema);
  if (const char* esperado = std::getenv("ATUALIZA_OEMCP_ESPERADO")) {
    EXPECT_EQ(sistema, std::atoi(esperado));
  }

  Pasta dir;
  CopiaReferencia("small", dir);
  const std::string dbf = dir.arquivo("CLIENTES.dbf");
  Clientes c(dir.caminho());
  c.table.Open();
  EXPECT_EQ(c.table.CodePage(), sistema);
  ASSERT_TRUE(c.table.Locate("CPF_CLI", "11144477735"));
  const std::uint32_t n = c.table.RecNo();
  c.table.Edit();
  const std::string texto = "conceição@exemplo.com.br";
  std::string bytes;
  const bool cabe = xbase::ToCodePage(sistema, texto, &bytes);
  EXPECT_EQ(c.table.FieldByName("EMAIL").SetAsString(texto),
            cabe ? xbase::Fit::Stored : xbase::Fit::NotInCodePage);
  c.table.Post();
  c.table.Close();
  if (!cabe) return;
  const Medidas m = MedidasDaTabela(dbf);
  std::ifstream in(Caminho(dbf), std::ios::binary);
  std::string registro(m.registro, '\0');
  in.seekg(static_cast<std::streamoff>(m.cabecalho + std::uint64_t{n - 1} * m.registro));
  in.read(registro.data(), m.registro);
  EXPECT_NE(registro.find(bytes), std::string::npos);
}

}  // namespace
}  // namespace janelas_teste
