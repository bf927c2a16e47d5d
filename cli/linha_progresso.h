// The progress line atualiza-email draws on standard error: redrawn in place after a
// carriage return and erased with the erase-line escape where the terminal understands
// it, otherwise overwritten with blanks; never drawn where standard error is no terminal
// (a file or a pipe would keep every redraw and the escape bytes).
#pragma once

#include <os/os.h>

#include <cstddef>
#include <ostream>
#include <string>

class LinhaProgresso {
 public:
  static constexpr const char* kApagaLinha = "\r\033[K";  // CR, then erase to end of line

  LinhaProgresso(std::ostream& out, os::ProgressLine modo) : out_(out), modo_(modo) {}

  bool Ativa() const { return modo_ != os::ProgressLine::None; }

  void Desenha(const std::string& texto) {
    if (!Ativa()) return;
    const std::size_t largura = Largura(texto);
    std::string linha = "\r" + texto;
    // Without the escape the shorter line's tail would keep the old line's characters.
    if (modo_ == os::ProgressLine::CarriageReturn && largura < largura_)
      linha.append(largura_ - largura, ' ');
    out_ << linha << std::flush;
    largura_ = largura;
    desenhada_ = true;
  }

  void Apaga() {
    if (!desenhada_) return;
    if (modo_ == os::ProgressLine::Escapes)
      out_ << kApagaLinha;
    else
      out_ << '\r' << std::string(largura_, ' ') << '\r';
    out_ << std::flush;
    desenhada_ = false;
    largura_ = 0;
  }

 private:
  // Characters on the screen: UTF-8 continuation bytes take no column.
  static std::size_t Largura(const std::string& utf8) {
    std::size_t n = 0;
    for (unsigned char c : utf8) n += (c & 0xC0) != 0x80;
    return n;
  }

  std::ostream& out_;
  os::ProgressLine modo_;
  std::size_t largura_ = 0;  // of the line on the screen
  bool desenhada_ = false;
};
