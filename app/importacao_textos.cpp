// The import's small pure pieces: the defaults, the document digits, the directory's
// closing separator and the text of the counts.
#include <os/os.h>

#include <algorithm>

#include "importacao.h"

namespace importacao {

// The defaults are chosen by the platform's path separator: with '\\' the Windows paths and client
// library, otherwise the POSIX ones.
Configuracao ConfiguracaoPadrao() {
  if (os::PathSeparator() == '\\') {  // Windows
    return {"D:\\sis\\firma100\\", "D:\\kav\\MIRANTEX.gdb", "gds32.dll", "SYSDBA", "PEDRAUVA"};
  }
  return {"/sis/firma100/", "/kav/MIRANTEX.gdb", "libfbclient.so.2", "SYSDBA", "PEDRAUVA"};
}

// Keeps only ASCII digits, in order: "123.456.789-09" gives "12345678909", and text without digits
// gives an empty string.
std::string ExtraiDigitos(std::string_view texto) {
  std::string digitos;
  for (char c : texto) {
    if (c >= '0' && c <= '9') digitos += c;
  }
  return digitos;
}

bool BancoRemoto(std::string_view banco) {
  while (!banco.empty() && static_cast<unsigned char>(banco.front()) <= ' ') banco.remove_prefix(1);
  const auto minuscula = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
  for (std::string_view protocolo : {"inet://", "inet4://", "inet6://", "xnet://", "wnet://"}) {
    if (banco.size() > protocolo.size() &&
        std::equal(protocolo.begin(), protocolo.end(), banco.begin(),
                   [&](char p, char c) { return p == minuscula(c); }))
      return true;
  }
  std::size_t fim = 0;  // end of the host name
  // A bracketed host such as "[::1]:db" ends after ']'; without the closing bracket the name is
  // taken as local.
  if (!banco.empty() && banco.front() == '[') {
    fim = banco.find(']');
    if (fim == std::string_view::npos) return false;
    ++fim;
  } else {
    const auto nomeHost = [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
             c == '-' || c == '_';
    };
    while (fim < banco.size() && nomeHost(banco[fim])) ++fim;
    // A single character before ':' is a drive letter, so "C:\\db.gdb" stops with fim 1 and stays
    // local, while "srv:/db" reaches fim 3.
    if (fim < 2) return false;  // none, or a drive letter
  }
  // In "srv/3050:/db" the text between '/' and ':' is the port or service; an empty one, as in
  // "srv/:db", is not remote.
  if (fim < banco.size() && banco[fim] == '/') {  // port number or service name
    std::size_t porta = fim + 1;
    while (porta < banco.size() && banco[porta] != ':' && banco[porta] != '/' && banco[porta] != '\\') ++porta;
    if (porta == fim + 1) return false;
    fim = porta;
  }
  // Remote only when the host, and any port, is followed by ':' and at least one more character,
  // so "srv:" alone is local.
  return fim < banco.size() && banco[fim] == ':' && fim + 1 < banco.size();
}

std::string ComSeparadorFinal(const std::string& dir) {
  // The separator is added only when missing; an empty dir gives the separator alone.
  if (!dir.empty() && dir.back() == os::PathSeparator()) return dir;
  return dir + os::PathSeparator();
}

std::string TextoIndicesDanificados(const std::vector<std::string>& arquivos) {
  std::string texto;
  // Each damaged file gives its own line, beginning with a newline, so the text can be appended to
  // a message and an empty list adds nothing.
  for (const std::string& arquivo : arquivos)
    texto += "\nÍndice danificado, substituído pela leitura da tabela: " + arquivo +
             ". Reconstrua os índices no ZEVO.";
  return texto;
}

std::string TextoContagem(const Contagem& c) {
  return "Linhas lidas: " + std::to_string(c.lidas) +
         "\nAtualizados: " + std::to_string(c.atualizados) +
         "\nJá atualizados: " + std::to_string(c.jaAtualizados) +
         "\nSem cadastro: " + std::to_string(c.semCadastro) +
         "\nSem dígitos: " + std::to_string(c.semDigitos) +
         "\nNão couberam: " + std::to_string(c.naoGravados);
}

}  // namespace importacao
