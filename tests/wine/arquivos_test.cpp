// The Windows file boundary as the operating system sees it: which GetFileAttributesW
// failures count as absence, path tests on real paths, Unicode names, DOS share modes
// and byte-range locks held or seen by another program.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstddef>

#include "apoio.h"
#include "os/os.h"
#include "win_file.h"

namespace janelas_teste {
namespace {

using os::PathKind;

// The first six codes must mean the path is missing; the rest mean it may exist but cannot be
// reached or read, and must not count as missing.
TEST(Ausencia, SoOsCodigosDeAusenciaContamComoInexistente) {
  struct Caso {
    unsigned long codigo;
    bool ausente;
  };
  constexpr Caso kCasos[] = {
      {ERROR_FILE_NOT_FOUND, true},  {ERROR_PATH_NOT_FOUND, true},
      {ERROR_INVALID_NAME, true},    {ERROR_BAD_NETPATH, true},
      {ERROR_NOT_READY, true},       {ERROR_BAD_NET_NAME, true},
      {ERROR_ACCESS_DENIED, false},  {ERROR_SHARING_VIOLATION, false},
      {ERROR_LOCK_VIOLATION, false}, {ERROR_NETWORK_ACCESS_DENIED, false},
      {ERROR_LOGON_FAILURE, false},  {ERROR_INVALID_DRIVE, false},
      {ERROR_BAD_DEV_TYPE, false},   {ERROR_DIRECTORY, false},
  };
  for (const Caso& c : kCasos)
    EXPECT_EQ(os::detail::IsAbsenceError(c.codigo), c.ausente) << c.codigo;
}

TEST(Ausencia, CaminhosReais) {
  Pasta dir;
  EscreveArquivo(dir.arquivo("tabela.dbf"), "x");
  struct Caso {
    std::string caminho;
    PathKind tipo;
    DWORD erro;  // what GetFileAttributesW reports, 0 when it succeeds
  };
  // A trailing "\" or "/" on the directory still finds it, and the name matches in any case. A
  // trailing "\" after a file gives ERROR_PATH_NOT_FOUND.
  const Caso kCasos[] = {
      {dir.caminho(), PathKind::Directory, 0},
      {dir.caminho() + "\\", PathKind::Directory, 0},
      {dir.caminho() + "/", PathKind::Directory, 0},
      {dir.arquivo("tabela.dbf"), PathKind::File, 0},
      {dir.arquivo("TABELA.DBF"), PathKind::File, 0},
      {dir.arquivo("nada.dbf"), PathKind::Missing, ERROR_FILE_NOT_FOUND},
      {dir.arquivo("nada\\tabela.dbf"), PathKind::Missing, ERROR_PATH_NOT_FOUND},
      {dir.arquivo("tabela.dbf\\"), PathKind::Missing, ERROR_PATH_NOT_FOUND},
      {dir.arquivo("a<b"), PathKind::Missing, ERROR_INVALID_NAME},
      {dir.arquivo("a?b"), PathKind::Missing, ERROR_INVALID_NAME},
      {"", PathKind::Missing, ERROR_PATH_NOT_FOUND},
      {"\\", PathKind::Directory, 0},  // the root of the current drive
  };
  for (const Caso& c : kCasos) {
    SCOPED_TRACE(c.caminho);
    EXPECT_EQ(os::RealFileSystem().Probe(c.caminho), c.tipo);
    // The error is cleared so a code left by an earlier call cannot be read as this case's result.
    SetLastError(0);
    const DWORD atributos = GetFileAttributesW(Caminho(c.caminho).c_str());
    EXPECT_EQ(atributos == INVALID_FILE_ATTRIBUTES ? GetLastError() : 0, c.erro);
  }
  // Bytes that are not UTF-8 must come back as Missing instead of throwing.
  EXPECT_EQ(os::RealFileSystem().Probe("C:\\\xff\xfe.dbf"), PathKind::Missing);  // not UTF-8
}

// A file held open by another program, even without sharing, still exists.
TEST(Ausencia, ArquivoPresoPorOutroProgramaExiste) {
  Pasta dir;
  EscreveArquivo(dir.arquivo("CLIENTES.dbf"), "x");
  // The other program opens with share 0; Probe must still report the file, not absence.
  OutroPrograma outro({"exclusivo", dir.arquivo("CLIENTES.dbf")});
  ASSERT_EQ(outro.resposta(), "pronto");
  EXPECT_EQ(os::RealFileSystem().Probe(dir.arquivo("CLIENTES.dbf")), PathKind::File);
}

TEST(Unicode, NomesForaDoCodigoAnsi) {
  // The suffix mixes scripts that no single ANSI code page holds.
  Pasta dir(" Açaí Ωmega Жук 日本");
  os::FileSystem& fs = os::RealFileSystem();
  EXPECT_EQ(fs.Probe(dir.caminho()), PathKind::Directory);
  const std::string name = "Ünïcode € 数据.dbf";
  {
    os::OpenResult created = fs.Create(dir.arquivo(name));
    ASSERT_TRUE(created.file) << created.error;
    const std::byte data[] = {std::byte{1}, std::byte{2}, std::byte{3}};
    // Three bytes written at offset 5 give size 8 = 5 + 3, and bytes 0 to 4 become a gap.
    EXPECT_EQ(created.file->WriteAt(5, data).bytes, 3u);
    EXPECT_EQ(created.file->Size(), 8u);
  }
  EXPECT_EQ(fs.Probe(dir.arquivo(name)), PathKind::File);
  EXPECT_TRUE(std::filesystem::exists(Caminho(dir.arquivo(name))));
  const std::vector<std::string> names = fs.List(dir.caminho());
  EXPECT_EQ(names, std::vector<std::string>{name});
  EXPECT_EQ(os::FindNoCase(fs, dir.caminho(), "Ünïcode € 数据.DBF"), name);
  os::OpenResult opened = fs.Open(dir.arquivo(name), os::Access::ReadOnly, os::Share::DenyNone);
  ASSERT_TRUE(opened.file);
  std::byte back[8];
  const os::IoResult r = opened.file->ReadAt(0, back);
  EXPECT_EQ(r.bytes, 8u);
  EXPECT_EQ(back[0], std::byte{0});  // the gap reads as zeros
  EXPECT_EQ(back[7], std::byte{3});
  // Offset 8 equals the size: the read gives 0 bytes and ok(), not an error.
  EXPECT_EQ(opened.file->ReadAt(8, back).bytes, 0u);  // at the end: short, not an error
  EXPECT_TRUE(opened.file->ReadAt(8, back).ok());
}

struct ModoCaso {
  os::Share nosso;
  const char* deles;             // the other program's order
  const char* respostaEsperada;  // what it gets when we opened first
  bool abrimosDepois;            // whether our open succeeds when it opened first
};

TEST(Compartilhamento, ModosDoDosEntreProgramas) {
  const std::string violacao = "erro " + std::to_string(ERROR_SHARING_VIOLATION);
  // Only deny-none against a sharing open lets both programs open; every pair involving share 0
  // fails with a sharing violation in both orders.
  const ModoCaso kCasos[] = {
      {os::Share::DenyNone, "compartilhado", "pronto", true},
      {os::Share::DenyNone, "exclusivo", violacao.c_str(), false},
      {os::Share::Exclusive, "compartilhado", violacao.c_str(), false},
      {os::Share::Exclusive, "exclusivo", violacao.c_str(), false},
  };
  Pasta dir;
  const std::string caminho = dir.arquivo("CLIENTES.dbf");
  EscreveArquivo(caminho, "x");
  os::FileSystem& fs = os::RealFileSystem();
  for (const ModoCaso& c : kCasos) {
    SCOPED_TRACE(std::string(c.deles) +
                 (c.nosso == os::Share::Exclusive ? " / exclusive" : " / deny none"));
    {
      os::OpenResult nossa = fs.Open(caminho, os::Access::ReadWrite, c.nosso);
      ASSERT_TRUE(nossa.file);
      OutroPrograma outro({c.deles, caminho});
      EXPECT_EQ(outro.resposta(), c.respostaEsperada);
    }
    // This child holds the file until the end of the iteration, while our open is attempted.
    OutroPrograma outro({c.deles, caminho});
    ASSERT_EQ(outro.resposta(), "pronto");
    os::OpenResult nossa = fs.Open(caminho, os::Access::ReadWrite, c.nosso);
    EXPECT_EQ(nossa.file != nullptr, c.abrimosDepois);
    EXPECT_EQ(nossa.share_violation, !c.abrimosDepois);
    if (!nossa.file) {
      EXPECT_EQ(nossa.error, static_cast<int>(ERROR_SHARING_VIOLATION));
    }
  }
  // The table writer's Create takes the file only when no one else has it open.
  OutroPrograma outro({"compartilhado", caminho});
  ASSERT_EQ(outro.resposta(), "pronto");
  // Create must refuse while the other program has the file open; the size stays 1, the single "x"
  // written above.
  os::OpenResult criado = fs.Create(caminho);
  EXPECT_FALSE(criado.file);
  EXPECT_TRUE(criado.share_violation);
  EXPECT_EQ(std::filesystem::file_size(Caminho(caminho)), 1u);  // not truncated
}

TEST(Travas, FaixasDeBytesVistasPorOutroPrograma) {
  Pasta dir;
  const std::string path = dir.arquivo("CLIENTES.dbf");
  EscreveArquivo(path, "x");
  os::OpenResult opened =
      os::RealFileSystem().Open(path, os::Access::ReadWrite, os::Share::DenyNone);
  ASSERT_TRUE(opened.file);
  os::File& f = *opened.file;
  constexpr std::uint64_t kFar = 0x7FFFFFFE;  // far past the end, as xBase locks are
  ASSERT_EQ(f.TryLock(kFar, 1, os::LockKind::Exclusive), os::LockResult::Locked);
  // The neighbouring bytes are free, so the lock covers exactly [kFar, kFar+1).
  EXPECT_EQ(TentaTravar(path, kFar, 1), "recusada");
  EXPECT_EQ(TentaTravar(path, kFar - 1, 1), "livre");
  EXPECT_EQ(TentaTravar(path, kFar + 1, 1), "livre");
  ASSERT_TRUE(f.Unlock(kFar, 1));
  EXPECT_EQ(TentaTravar(path, kFar, 1), "livre");

  // A lock above 4 GiB uses the high half of the offset.
  constexpr std::uint64_t kHigh = 0x100000010ull;
  ASSERT_EQ(f.TryLock(kHigh, 2, os::LockKind::Shared), os::LockResult::Locked);
  // Our shared lock on [kHigh, kHigh+2) still refuses the other program's exclusive lock on
  // kHigh+1.
  EXPECT_EQ(TentaTravar(path, kHigh + 1, 1), "recusada");
  // 0x10 is kHigh's low half; it being free shows the high half 1 was kept.
  EXPECT_EQ(TentaTravar(path, 0x10, 1), "livre");
  ASSERT_TRUE(f.Unlock(kHigh, 2));

  // The "trava" child keeps its lock until outro dies at the end of the test.
  OutroPrograma outro({"trava", path, std::to_string(kFar), "1"});
  ASSERT_EQ(outro.resposta(), "pronto");
  EXPECT_EQ(f.TryLock(kFar, 1, os::LockKind::Exclusive), os::LockResult::Refused);
  // A shared lock is refused too, because the other program's lock is exclusive.
  EXPECT_EQ(f.TryLock(kFar, 1, os::LockKind::Shared), os::LockResult::Refused);
  EXPECT_EQ(f.TryLock(kFar - 1, 1, os::LockKind::Exclusive), os::LockResult::Locked);
  EXPECT_TRUE(f.Unlock(kFar - 1, 1));
  EXPECT_FALSE(f.Unlock(kFar, 1));  // never ours
}

}  // namespace
}  // namespace janelas_teste
