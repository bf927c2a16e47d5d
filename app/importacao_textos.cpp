// The import's small pure pieces: the defaults, the document digits, the directory's
// closing separator and the text of the counts.
#include <os/os.h>

#include "importacao.h"

namespace importacao {

Configuracao ConfiguracaoPadrao() {
  if (os::PathSeparator() == '\\') {  // Windows
    return {"D:\\sis\\firma100\\", "D:\\kav\\MIRANTEX.gdb", "gds32.dll", "SYSDBA", "PEDRAUVA"};
  }
  return {"/sis/firma100/", "/kav/MIRANTEX.gdb", "libfbclient.so.2", "SYSDBA", "PEDRAUVA"};
}

std::string ExtraiDigitos(std::string_view texto) {
  std::string digitos;
  for (char c : texto) {
    if (c >= '0' && c <= '9') digitos += c;
  }
  return digitos;
}

std::string ComSeparadorFinal(const std::string& dir) {
  if (!dir.empty() && dir.back() == os::PathSeparator()) return dir;
  return dir + os::PathSeparator();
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
