// House command button: every kind's settings, the rules that turn a button back into an
// ordinary one, storing and reading by kind, the glyph files, and a missing picture.
#include <QtTest>

#include <QFile>

#include "bmp.h"
#include "ebotoes2.h"
#include "formdesc.h"

using K = TKindPersonalizado;
using L = TButtonLayout;

// Every test builds its own TeBitBtn2, so the only state shared between tests is the glyph loader
// that missingPicture swaps and puts back.
class TestEBotoes2 : public QObject {
  Q_OBJECT

 private slots:
  // A new button starts with no kind effect: 90 × 44, no glyph or caption, spacing 4, margin -1
  // and the glyph on the left.
  void newButton();
  void kinds_data();
  void kinds();
  void customAfterPresetKeepsWhatItLoaded();
  void captionOnConfirmarGivesImportButton();
  void cancelStaysOn();
  void kindsThatKeepLayoutAndSpacing();
  void sameKindTwiceReloadsGlyph();
  void writtenGlyphOnPresetNotStored();
  void presetsStoreOnlyTheirKind();
  void kindAppliedAfterOtherProperties();
  void badKindRejected();
  void negativeSpacingsLayOutAlike();
  void glyphFiles();
  void missingPicture();
};

void TestEBotoes2::newButton() {
  TeBitBtn2 b;
  QCOMPARE(b.size(), QSize(90, 44));
  QCOMPARE(b.KindPersonalizado(), K::eCustom);
  QVERIFY(b.Glyph().isNull());
  QVERIFY(b.Caption().isEmpty());
  QCOMPARE(b.Spacing(), 4);
  QCOMPARE(b.Margin(), -1);
  QCOMPARE(b.Layout(), L::blGlyphLeft);
}

// Settings a kind leaves on a new button that first had layout blGlyphTop and spacing 7
// (so that kinds which leave layout and spacing alone show it).
void TestEBotoes2::kinds_data() {
  // Layouts go in int columns and are compared as ints in kinds.
  QTest::addColumn<int>("kind");
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("caption");
  QTest::addColumn<QString>("hint");
  QTest::addColumn<int>("layout");
  QTest::addColumn<int>("spacing");
  QTest::addColumn<bool>("cancel");
  QTest::addColumn<int>("bits");  // glyph depth; 0 for no glyph
  const int top = static_cast<int>(L::blGlyphTop);
  const int left = static_cast<int>(L::blGlyphLeft);
  const QString keptCaption = QStringLiteral("antes");
  const QString keptHint = QStringLiteral("dica antes");
  const QString fechaForm = QStringLiteral("Fecha o formulario atual.");
  struct Row {
    K kind;
    const char* name;
    QString caption, hint;
    int layout, spacing;
    bool cancel;
    int bits;
  };
  // Rows holding "antes" and "dica antes" are kinds that keep the caption or hint set before them
  // (eCustom, ePesquisar, eCD; ePrintSetup keeps only the caption); only eSair turns Cancel on;
  // bits is 24 for eCancelar and eGravar and 8 for eVoltar, ePrintSetup, eCalculadora, eCalcFita
  // and eCD.
  const Row rows[] = {
      {K::eCustom, "eCustom", keptCaption, keptHint, top, 7, false, 0},
      {K::eIncluir, "eIncluir", "&Incluir", "Inclui o registro atual.", left, -5, false, 32},
      {K::eAlterar, "eAlterar", "&Alterar", "Altera o registro atual.", left, -6, false, 32},
      {K::eCancelar, "eCancelar", "Ca&ncelar", "Cancela o registro atual. Abandona as Mudanças",
       left, -6, false, 24},
      {K::eGravar, "eGravar", "&Gravar", "Grava o registro atual.", left, -6, false, 24},
      {K::eExcluir, "eExcluir", "&Excluir", "Exclui o registro atual.", left, -4, false, 32},
      {K::ePrimeiro, "ePrimeiro", "P&rimeiro", "Posiciona no primeiro registro.", left, -6, false,
       32},
      {K::eAnterior, "eAnterior", "Anteri&or", "Posiciona no registro anterior.", left, -6, false,
       32},
      {K::eProximo, "eProximo", "&Próximo", "Posiciona no próximo registro.", left, -6, false, 32},
      {K::eUltimo, "eUltimo", "&Último", "Posiciona no último registro.", left, -6, false, 32},
      {K::ePesquisar, "ePesquisar", keptCaption, keptHint, left, -6, false, 32},
      {K::eAtualizar, "eAtualizar", "A&tualizar", "Atualiza a tabela.", left, -2, false, 32},
      {K::eFechar, "eFechar", "&Fechar", fechaForm, left, -8, false, 32},
      {K::eVoltar, "eVoltar", "&Fechar", fechaForm, left, 4, false, 8},
      {K::eConfirmar, "eConfirmar", "&Confirma", "Confirma a seleção.", left, 4, false, 32},
      {K::eSair, "eSair", "Sair", fechaForm, top, 7, true, 32},
      {K::eImprimir, "eImprimir", "Im&primir", "Imprimir.", left, 4, false, 32},
      {K::eVisualiza, "eVisualiza", "&Visualiza", "Visualiza o relatório.", left, 7, false, 32},
      {K::ePreview, "ePreview", "&Visualiza", "Visualiza o relatório.", left, 4, false, 32},
      {K::eGrafico, "eGrafico", "&Grafico", "Visualiza o Grafico.", left, 4, false, 32},
      {K::ePrintSetup, "ePrintSetup", keptCaption, "Seleciona a Impressora.", left, 7, false, 8},
      {K::eCalculadora, "eCalculadora", "&Calculadora", "Calculadora", top, 7, false, 8},
      {K::eCalcFita, "eCalcFita", "&Calculadora", "Calculadora", top, 7, false, 8},
      {K::eCD, "eCD", keptCaption, keptHint, top, 7, false, 8},
      {K::eNovo, "eNovo", "&Novo", "Inclui um novo registro.", top, 7, false, 32},
  };
  // The table must have one row per kind: 25 rows against kKindCount.
  QCOMPARE(static_cast<int>(std::size(rows)), kKindCount);
  for (const Row& r : rows) {
    QTest::newRow(r.name) << static_cast<int>(r.kind) << r.name << r.caption << r.hint << r.layout
                          << r.spacing << r.cancel << r.bits;
  }
}

// The button is given non-default values first, so each row shows what the kind resets and what it
// leaves as it was.
void TestEBotoes2::kinds() {
  QFETCH(int, kind);
  QFETCH(QString, name);
  QFETCH(QString, caption);
  QFETCH(QString, hint);
  QFETCH(int, layout);
  QFETCH(int, spacing);
  QFETCH(bool, cancel);
  QFETCH(int, bits);
  TeBitBtn2 b;
  b.SetCaption("antes");
  b.SetHint("dica antes");
  b.SetLayout(L::blGlyphTop);
  b.SetSpacing(7);
  b.SetNumGlyphs(2);
  b.SetModalResult(1);
  b.SetKindPersonalizado(static_cast<K>(kind));
  QCOMPARE(static_cast<int>(b.KindPersonalizado()), kind);
  QCOMPARE(KindName(b.KindPersonalizado()), name);
  K parsed = K::eCustom;
  // KindFromName is given the upper-case name, so it has to match names regardless of case.
  QVERIFY(KindFromName(name.toUpper(), &parsed));
  QCOMPARE(static_cast<int>(parsed), kind);
  QCOMPARE(b.Caption(), caption);
  QCOMPARE(b.Hint(), hint);
  QCOMPARE(static_cast<int>(b.Layout()), layout);
  QCOMPARE(b.Spacing(), spacing);
  QCOMPARE(b.Cancel(), cancel);
  // Every kind, eCustom included, puts NumGlyphs back to 1, ModalResult to mrNone and Margin to
  // -1, and turns Default off.
  QCOMPARE(b.NumGlyphs(), 1);
  QCOMPARE(b.ModalResult(), mrNone);
  QCOMPARE(b.Margin(), -1);
  QVERIFY(!b.Default());
  if (bits == 0) {
    QVERIFY(b.Glyph().isNull());
  } else {
    QCOMPARE(b.Glyph().size(), QSize(32, 32));
    QCOMPARE(bmp::Inspect(b.GlyphData()).bitsPerPixel, bits);
  }
}

// Changing to eCustom keeps the glyph, caption, hint, spacing and Cancel that eFechar and eSair
// left, but still resets NumGlyphs. Because a custom button has no kind to reload them from, they
// are written out.
void TestEBotoes2::customAfterPresetKeepsWhatItLoaded() {
  TeBitBtn2 b;
  b.SetKindPersonalizado(K::eSair);
  b.SetKindPersonalizado(K::eFechar);  // Cancel stays on from eSair
  const QByteArray glyph = b.GlyphData();
  b.SetNumGlyphs(2);
  b.SetKindPersonalizado(K::eCustom);
  QCOMPARE(b.GlyphData(), glyph);
  QCOMPARE(b.Caption(), QStringLiteral("&Fechar"));
  QCOMPARE(b.Hint(), QStringLiteral("Fecha o formulario atual."));
  QCOMPARE(b.Spacing(), -8);
  QVERIFY(b.Cancel());
  QCOMPARE(b.NumGlyphs(), 1);
  formdesc::Object o{"b", "TeBitBtn2", {}, {}};
  b.WriteProperties(&o);
  QVERIFY(o.Find("Caption") && o.Find("Hint"));
  QCOMPARE(std::get<QByteArray>(*o.Find("Glyph.Data")), glyph);
}

// Setting a caption on a preset makes it eCustom but keeps the preset's hint, glyph and spacing.
// The writer then adds caption, hint and glyph bytes before the kind, in the order checked below.
void TestEBotoes2::captionOnConfirmarGivesImportButton() {
  TeBitBtn2 b;
  b.setGeometry(335, 232, 90, 44);
  b.SetKindPersonalizado(K::eConfirmar);
  b.SetCaption("Importar");
  QCOMPARE(b.KindPersonalizado(), K::eCustom);
  QCOMPARE(b.Hint(), QStringLiteral("Confirma a seleção."));
  // The upper-case name finds the same resource that glyphFiles lists as "eConfirma2"; 4150 bytes
  // is a 32 × 32, 32-bit BMP.
  QCOMPARE(b.GlyphData(), LoadGlyphResource("ECONFIRMA2"));
  QCOMPARE(b.GlyphData().size(), 4150);
  QCOMPARE(b.Spacing(), 4);
  formdesc::Object o{"btnImportar", "TeBitBtn2", {}, {}};
  b.WriteProperties(&o);
  QStringList names;
  for (const auto& p : o.properties) names << p.name;
  QCOMPARE(names, QStringList({"Left", "Top", "Width", "Height", "Caption", "Hint", "Glyph.Data",
                               "KindPersonalizado"}));
  QCOMPARE(std::get<QString>(*o.Find("Caption")), QStringLiteral("Importar"));
  QCOMPARE(std::get<formdesc::Identifier>(*o.Find("KindPersonalizado")).name,
           QStringLiteral("eCustom"));
  // Setting the hint alone also makes a preset ordinary and keeps its caption.
  TeBitBtn2 h;
  h.SetKindPersonalizado(K::eGravar);
  h.SetHint("Grava.");
  QCOMPARE(h.KindPersonalizado(), K::eCustom);
  QCOMPARE(h.Caption(), QStringLiteral("&Gravar"));
}

// After eSair turns Cancel on, no kind turns it off. The loop casts each index from 0 to
// kKindCount - 1 to a kind.
void TestEBotoes2::cancelStaysOn() {
  TeBitBtn2 b;
  b.SetKindPersonalizado(K::eSair);
  for (int k = 0; k < kKindCount; ++k) {
    b.SetKindPersonalizado(static_cast<K>(k));
    QVERIFY(b.Cancel());
  }
}

// eFechar first sets layout left and spacing -8; each of these five kinds must leave both as they
// are.
void TestEBotoes2::kindsThatKeepLayoutAndSpacing() {
  for (const K kind : {K::eSair, K::eCalculadora, K::eCalcFita, K::eCD, K::eNovo}) {
    TeBitBtn2 b;
    b.SetKindPersonalizado(K::eFechar);
    b.SetKindPersonalizado(kind);
    QCOMPARE(b.Spacing(), -8);
    QCOMPARE(b.Layout(), L::blGlyphLeft);
  }
}

// Setting the same kind again, twice in a row, must still end with that kind's own glyph and
// caption, not the 16 × 16 picture or "x".
void TestEBotoes2::sameKindTwiceReloadsGlyph() {
  TeBitBtn2 once;
  once.SetKindPersonalizado(K::eIncluir);
  TeBitBtn2 twice;
  twice.SetKindPersonalizado(K::eIncluir);
  twice.SetGlyph(QImage(16, 16, QImage::Format_RGB32));
  twice.SetCaption("x");
  twice.SetKindPersonalizado(K::eIncluir);
  twice.SetKindPersonalizado(K::eIncluir);
  QCOMPARE(twice.GlyphData(), once.GlyphData());
  QCOMPARE(twice.Caption(), once.Caption());
  QCOMPARE(twice.KindPersonalizado(), K::eIncluir);
}

// Stores `b` into a description text and builds a new button from it.
static void RoundTrip(const TeBitBtn2& b, TeBitBtn2* back, formdesc::Object* stored) {
  formdesc::Object o{"b", "TeBitBtn2", {}, {}};
  b.WriteProperties(&o);
  QString error;
  QVERIFY2(formdesc::Parse(formdesc::Write(o), stored, &error), qPrintable(error));
  QVERIFY2(back->ReadProperties(*stored, &error), qPrintable(error));
}

// Unlike caption and hint, SetGlyph leaves the kind as it is. Only the kind is written, so reading
// reloads the eGravar2 picture and the red one is lost.
void TestEBotoes2::writtenGlyphOnPresetNotStored() {
  TeBitBtn2 b;
  b.SetKindPersonalizado(K::eGravar);
  QImage other(32, 32, QImage::Format_RGB32);
  other.fill(Qt::red);
  b.SetGlyph(other);
  QCOMPARE(b.KindPersonalizado(), K::eGravar);
  TeBitBtn2 back;
  formdesc::Object stored;
  RoundTrip(b, &back, &stored);
  QVERIFY(!stored.Find("Glyph.Data"));
  QCOMPARE(back.GlyphData(), LoadGlyphResource("eGravar2"));
}

// k starts at 1, skipping the table's first kind, eCustom. Each preset writes none of caption,
// hint or glyph, writes its kind last, and reading the kind back rebuilds the same button.
void TestEBotoes2::presetsStoreOnlyTheirKind() {
  for (int k = 1; k < kKindCount; ++k) {
    TeBitBtn2 b;
    b.SetKindPersonalizado(static_cast<K>(k));
    TeBitBtn2 back;
    formdesc::Object stored;
    RoundTrip(b, &back, &stored);
    QVERIFY(!stored.Find("Caption") && !stored.Find("Hint") && !stored.Find("Glyph.Data"));
    QCOMPARE(stored.properties.back().name, QStringLiteral("KindPersonalizado"));
    QCOMPARE(back.KindPersonalizado(), b.KindPersonalizado());
    QCOMPARE(back.Caption(), b.Caption());  // empty for ePesquisar, ePrintSetup and eCD
    QCOMPARE(back.Hint(), b.Hint());        // empty for ePesquisar and eCD
    QCOMPARE(back.GlyphData(), b.GlyphData());
    QCOMPARE(back.Spacing(), b.Spacing());
    QCOMPARE(back.Cancel(), b.Cancel());
  }
}

// The kind is read first in the text, yet Caption 'Outro', NumGlyphs 2, ModalResult 1 and Spacing
// 9 all give way to eConfirmar's values. The caption also does not turn the button into eCustom,
// as SetCaption would after the kind.
void TestEBotoes2::kindAppliedAfterOtherProperties() {
  // Stored out of order on purpose: the kind still wins over caption and NumGlyphs.
  const char text[] =
      "object b: TeBitBtn2\n"
      "  KindPersonalizado = eConfirmar\n"
      "  Caption = 'Outro'\n"
      "  NumGlyphs = 2\n"
      "  ModalResult = 1\n"
      "  Spacing = 9\n"
      "end\n";
  formdesc::Object o;
  QString error;
  QVERIFY(formdesc::Parse(text, &o, &error));
  TeBitBtn2 b;
  QVERIFY2(b.ReadProperties(o, &error), qPrintable(error));
  QCOMPARE(b.KindPersonalizado(), K::eConfirmar);
  QCOMPARE(b.Caption(), QStringLiteral("&Confirma"));
  QCOMPARE(b.NumGlyphs(), 1);
  QCOMPARE(b.ModalResult(), mrNone);
  QCOMPARE(b.Spacing(), 4);
}

// The unknown kind comes after a valid caption; the whole read fails and the caption is not
// applied either.
void TestEBotoes2::badKindRejected() {
  formdesc::Object o;
  QString error;
  QVERIFY(formdesc::Parse("object b: TeBitBtn2\n Caption = 'x'\n KindPersonalizado = eNada\nend\n",
                          &o, &error));
  TeBitBtn2 b;
  QVERIFY(!b.ReadProperties(o, &error));
  QCOMPARE(error, QStringLiteral("b.KindPersonalizado: kind expected"));
  QVERIFY(b.Caption().isEmpty());  // nothing applied
}

// Any negative spacing, from -1 to -1000, gives the same placement, where the gap equals the left
// margin.
void TestEBotoes2::negativeSpacingsLayOutAlike() {
  TeBitBtn2 reference;
  reference.SetKindPersonalizado(K::eIncluir);
  reference.SetSpacing(-1);
  const QRect area = reference.DrawingArea();
  const TGlyphPlacement expected = reference.CalcPlacement(area);
  // QRect::right() is left + width - 1. For a glyph at 10, 32 wide (right 41), and a caption at
  // 52, the gap is 52 - 41 - 1 = 10.
  const int gap = expected.caption.left() - expected.glyph.right() - 1;
  QCOMPARE(gap, expected.glyph.left() - area.left());  // margin and gap alike
  for (const int spacing : {-2, -4, -5, -6, -8, -1000}) {
    TeBitBtn2 b;
    b.SetKindPersonalizado(K::eIncluir);
    b.SetSpacing(spacing);
    const TGlyphPlacement at = b.CalcPlacement(area);
    QCOMPARE(at.glyph, expected.glyph);
    QCOMPARE(at.caption, expected.caption);
  }
}

// Each glyph resource must match, byte for byte, the committed file of the same name in upper case
// under GLYPH_DIR, and be a plain 32 × 32 BMP.
void TestEBotoes2::glyphFiles() {
  const char* const names[] = {"eIncluir2",     "eAlterar2",   "eCancelar2",  "eGravar2",
                               "eExcluir2",     "ePrimeiro2",  "eAnterior2",  "eProximo2",
                               "eUltimo2",      "ePesquisar2", "eAtualizar2", "eFechar2",
                               "eVoltar2",      "eConfirma2",  "eSair2",      "eImprimir2",
                               "eVisualiza2",   "ePreview2",   "eGrafico2",   "eCONFIG_IMPRESSORA2",
                               "eCALCULADORA2", "eCALC_FITA2", "eCD2",        "eNovo2"};
  for (const char* name : names) {
    const QByteArray data = LoadGlyphResource(name);
    QFile file(QStringLiteral(GLYPH_DIR "/%1.bmp").arg(QString::fromLatin1(name).toUpper()));
    QVERIFY2(file.open(QIODevice::ReadOnly), name);
    QCOMPARE(data, file.readAll());  // the committed file, found whatever the case
    const bmp::Info info = bmp::Inspect(data);
    QCOMPARE(info.width, 32);
    QCOMPARE(info.height, 32);
    QCOMPARE(info.infoHeaderSize, 40);
    QCOMPARE(info.compression, 0);
    // 32 × 32 pixels give 4096 bytes at 32 bits, 3072 at 24 and 1024 at 8. Each of these rows is a
    // multiple of 4 bytes, so there is no row padding.
    const int payload = 32 * 32 * info.bitsPerPixel / 8;
    // 8-bit files add a 256-entry, 4-byte palette: 54 + 1024 + 1024 = 2102 bytes; 24-bit ones have
    // 54 + 3072 = 3126.
    QCOMPARE(data.size(), 54 + (info.bitsPerPixel == 8 ? 1024 : 0) + payload);
    if (info.bitsPerPixel == 8) QCOMPARE(info.paletteEntries, 256);
    if (info.bitsPerPixel == 32) {
      // In 32-bit data the fourth byte of every pixel, from offset 57 on, must be zero.
      for (qsizetype i = 54 + 3; i < data.size(); i += 4) QCOMPARE(data[i], '\0');
    }
    // The background around the subject is the flat light grey.
    const QImage image = QImage::fromData(data, "BMP").convertToFormat(QImage::Format_RGB32);
    // (0, 31) is the bottom-left pixel, the colour that TBitBtn draws as transparent.
    QCOMPARE(QColor(image.pixel(0, 31)), QColor(223, 223, 223));
  }
  // Mixed-case names reach the same data; ePesquisar, eVisualiza and ePreview share one picture.
  const QByteArray search = LoadGlyphResource("epesquisar2");
  QCOMPARE(LoadGlyphResource("EVISUALIZA2"), search);
  QCOMPARE(LoadGlyphResource("ePreview2"), search);
}

// A loader that returns no bytes for any name, so every kind's glyph comes out missing.
static QByteArray NoPicture(const QString&) { return {}; }

// SetGlyphLoader returns the loader it replaces. It is put back before any check, so a failing
// check cannot leave the other tests without pictures.
void TestEBotoes2::missingPicture() {
  QVERIFY(LoadGlyphResource("eNaoExiste2").isEmpty());
  const GlyphLoader previous = SetGlyphLoader(&NoPicture);
  TeBitBtn2 b;
  b.SetKindPersonalizado(K::eConfirmar);
  b.SetKindPersonalizado(K::eExcluir);
  SetGlyphLoader(previous);
  QVERIFY(b.Glyph().isNull());
  QCOMPARE(b.Caption(), QStringLiteral("&Excluir"));
  QCOMPARE(b.Hint(), QStringLiteral("Exclui o registro atual."));
  QCOMPARE(b.Spacing(), -4);
  // Without a glyph the spacing does not count: the caption alone is centred.
  const QRect area = b.DrawingArea();
  const TGlyphPlacement at = b.CalcPlacement(area);
  QVERIFY(at.glyph.isEmpty());
  // The -4 spacing is ignored without a glyph: the caption is centred, with the +1 giving the odd
  // pixel to the left.
  QCOMPARE(at.caption.left() - area.left(), (area.width() - at.caption.width() + 1) / 2);
}

// QTEST_MAIN creates the application object that the widgets need.
QTEST_MAIN(TestEBotoes2)
#include "tst_ebotoes2.moc"
