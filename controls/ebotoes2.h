// ebotoes2: TeBitBtn2, the house command button of data-entry windows. Its
// KindPersonalizado turns it into one of 24 preset commands, each with its own glyph,
// caption, hint and layout; a preset button stores only its kind in a window description.
#pragma once

#include <QImage>
#include <QString>
#include <cstdint>

#include "bitbtn.h"

enum class TKindPersonalizado : std::uint8_t {
  eCustom,
  eIncluir,
  eAlterar,
  eCancelar,
  eGravar,
  eExcluir,
  ePrimeiro,
  eAnterior,
  eProximo,
  eUltimo,
  ePesquisar,
  eAtualizar,
  eFechar,
  eVoltar,
  eConfirmar,
  eSair,
  eImprimir,
  eVisualiza,
  ePreview,
  eGrafico,
  ePrintSetup,
  eCalculadora,
  eCalcFita,
  eCD,
  eNovo,
};
constexpr int kKindCount = 25;

// "eCustom", "eIncluir", ...; the reverse matches without regard to case.
QString KindName(TKindPersonalizado kind);
bool KindFromName(const QString& name, TKindPersonalizado* kind);

// The program's glyph pictures, found by name without regard to case ("eConfirma2").
// A name with no picture gives an empty byte array and no error.
QByteArray LoadGlyphResource(const QString& name);
// Replaces the source of glyph pictures (tests); returns the previous one.
using GlyphLoader = QByteArray (*)(const QString& name);
GlyphLoader SetGlyphLoader(GlyphLoader loader);

class TeBitBtn2 : public TBitBtn {
  Q_OBJECT

 public:
  static constexpr int kWidth = 90;
  static constexpr int kHeight = 44;

  // A new button is 90x44, of kind eCustom, with no glyph.
  explicit TeBitBtn2(QWidget* parent = nullptr);
  ~TeBitBtn2() override;

  TKindPersonalizado KindPersonalizado() const { return fKindPersonalizado; }
  // Applies the kind every time, also when it is the current one.
  void SetKindPersonalizado(TKindPersonalizado kind);

  // Writing the caption or the hint makes the button an ordinary one (eCustom) and
  // changes nothing else; writing the glyph (base's SetGlyph) keeps the kind.
  void SetCaption(const QString& caption) override;
  void SetHint(const QString& hint) override;

  // The kind is always stored, last; caption, hint and glyph only while it is eCustom.
  void WriteProperties(formdesc::Object* object) const override;
  // The stored kind is applied after every other stored property.
  bool ReadProperties(const formdesc::Object& object, QString* error) override;

 protected:
  bool IsCaptionStored() const override;
  bool IsHintStored() const override;
  bool IsGlyphStored() const override;

 private:
  TKindPersonalizado fKindPersonalizado = TKindPersonalizado::eCustom;
};
