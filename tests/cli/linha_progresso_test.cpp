// The command line's progress line: what reaches standard error in each kind of
// terminal, for a run of redraws that shrink, grow and end erased.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "linha_progresso.h"

namespace {

struct Caso {
  os::ProgressLine modo;
  std::string esperado;
};

TEST(LinhaProgresso, RedesenhaEApagaConformeOTerminal) {
  const Caso casos[] = {
      // Nothing at all for a file or a pipe.
      {os::ProgressLine::None, ""},
      // A terminal erases the line with the escape.
      {os::ProgressLine::Escapes, "\rImportação: 10\rImportação: 9\rÉ\r\033[K"},
      // A console without escapes overwrites the longer line's tail with blanks, and
      // erases with blanks as wide as the line on the screen (accents take one column).
      {os::ProgressLine::CarriageReturn,
       "\rImportação: 10\rImportação: 9 \rÉ" + std::string(12, ' ') + "\r \r"},
  };
  for (const Caso& c : casos) {
    std::ostringstream out;
    LinhaProgresso linha(out, c.modo);
    linha.Desenha("Importação: 10");
    linha.Desenha("Importação: 9");
    linha.Desenha("É");
    linha.Apaga();
    linha.Apaga();  // erasing twice writes nothing more
    EXPECT_EQ(out.str(), c.esperado) << static_cast<int>(c.modo);
  }
}

}  // namespace
