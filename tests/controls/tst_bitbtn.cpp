// Bitmap-button base: glyph and caption placement by spacing and margin, transparency of
// the bottom-left colour, dialog-button keys and results, and storing by defaults.
#include <QtTest>

#include <QDialog>
#include <QLineEdit>
#include <QVBoxLayout>

#include "bitbtn.h"
#include "bmp.h"
#include "formdesc.h"

// Qt Test runs each private slot as one test; placement runs once per row that placement_data
// adds, and the other slots each build their own button, so no state passes between them.
class TestBitBtn : public QObject {
  Q_OBJECT

 private slots:
  void placement_data();
  void placement();
  void bottomLeftColourIsTransparent();
  void glyphBytesKept();
  void cancelAndModalResult();
  void enterPressesTheFocusedButton();
  void storesOnlyWhatDiffersFromDefaults();
  void readRejectsWrongTypes();
};

// A 32x32 glyph: magenta background (the bottom-left colour) with a blue square.
static QImage TestGlyph() {
  QImage image(32, 32, QImage::Format_RGB32);
  image.fill(QColor(255, 0, 255));
  for (int y = 8; y < 24; ++y) {
    for (int x = 8; x < 24; ++x) image.setPixel(x, y, qRgb(0, 0, 200));
  }
  return image;
}

// Each row sets a caption, whether TestGlyph is set, a layout number that placement casts to
// TButtonLayout, a spacing and a margin; the rule picks which branch of checks placement runs.
void TestBitBtn::placement_data() {
  QTest::addColumn<QString>("caption");
  QTest::addColumn<bool>("withGlyph");
  QTest::addColumn<int>("layout");
  QTest::addColumn<int>("spacing");
  QTest::addColumn<int>("margin");
  // Expected glyph x and caption x (or y for top/bottom), from the text's measured size t.
  QTest::addColumn<QString>("rule");
  // If the caption measured 50 pixels, the group would be 32 + 4 + 50 = 86 wide, filling the area
  // exactly, so the glyph would sit at 0 and the caption at 36.
  QTest::newRow("centred group") << "Importar" << true << 0 << 4 << -1 << "centred";
  // With a 14-pixel caption the group is 32 + 20 + 14 = 66, so gx = (86 - 66 + 1) / 2 = 10 and tx
  // = 10 + 52 = 62.
  QTest::newRow("wide spacing") << "Ok" << true << 0 << 20 << -1 << "centred";
  // A negative spacing splits the free width into three equal parts: left margin, gap and right
  // margin; a 50-pixel caption gives (86 - 32 - 50) / 3 = 1 each.
  QTest::newRow("negative: thirds") << "&Incluir" << true << 0 << -5 << -1 << "thirds";
  QTest::newRow("no caption: spacing ignored") << "" << true << 0 << -6 << -1 << "glyph only";
  QTest::newRow("no glyph: spacing ignored") << "Sair" << false << 0 << 30 << -1 << "text only";
  // The margin row keeps spacing at -1, and placement checks that the caption is then centred in
  // the room right of the glyph.
  QTest::newRow("margin, auto spacing") << "Sair" << true << 0 << -1 << 5 << "margin";
  QTest::newRow("glyph right") << "Sair" << true << 1 << 4 << -1 << "right";
  QTest::newRow("glyph top") << "Sair" << true << 2 << 2 << -1 << "top";
}

void TestBitBtn::placement() {
  QFETCH(QString, caption);
  QFETCH(bool, withGlyph);
  QFETCH(int, layout);
  QFETCH(int, spacing);
  QFETCH(int, margin);
  QFETCH(QString, rule);
  TBitBtn button;
  button.SetCaption(caption);
  if (withGlyph) button.SetGlyph(TestGlyph());
  button.SetLayout(static_cast<TButtonLayout>(layout));
  button.SetSpacing(spacing);
  button.SetMargin(margin);
  // The area does not start at the origin, so every position below is taken relative to area.x()
  // and area.y(); this checks that CalcPlacement adds the area's offset.
  const QRect area(10, 5, 86, 40);
  // Qt::TextShowMnemonic hides the '&' of "&Incluir", so t is the width of the text as drawn.
  const QSize t = button.fontMetrics().size(Qt::TextShowMnemonic, caption);
  const TGlyphPlacement at = button.CalcPlacement(area);
  const int gx = at.glyph.x() - area.x();
  const int tx = at.caption.x() - area.x();
  if (rule == "centred") {
    // The +1 before halving gives any odd leftover pixel to the left side: a leftover of 1 gives
    // gx = 1, not 0.
    QCOMPARE(gx, (86 - (32 + spacing + t.width()) + 1) / 2);
    QCOMPARE(tx, gx + 32 + spacing);
  } else if (rule == "thirds") {
    QCOMPARE(gx, (86 - 32 - t.width()) / 3);
    QCOMPARE(tx - (gx + 32), gx);
  } else if (rule == "glyph only") {
    QCOMPARE(gx, (86 - 32 + 1) / 2);
    QVERIFY(at.caption.isEmpty());
  } else if (rule == "text only") {
    QVERIFY(at.glyph.isEmpty());
    QCOMPARE(tx, (86 - t.width() + 1) / 2);
  } else if (rule == "margin") {
    QCOMPARE(gx, 5);
    // With a 30-pixel caption: 5 + 32 + (86 - 5 - 32 - 30) / 2 = 37 + 9 = 46.
    QCOMPARE(tx, 5 + 32 + (86 - 5 - 32 - t.width()) / 2);
  } else if (rule == "right") {
    // m is the centred group's outer margin; the glyph ends m pixels from the right edge, and the
    // caption ends the spacing of 4 before the glyph.
    const int m = (86 - (32 + 4 + t.width()) + 1) / 2;
    QCOMPARE(gx, 86 - m - 32);
    QCOMPARE(tx, gx - 4 - t.width());
  } else if (rule == "top") {
    // Top layout centres vertically in the 40-pixel height, using the text's height, and still
    // centres the glyph across: (86 - 32 + 1) / 2 = 27.
    const int m = (40 - (32 + 2 + t.height()) + 1) / 2;
    QCOMPARE(at.glyph.y() - area.y(), m);
    QCOMPARE(at.caption.y() - area.y(), m + 32 + 2);
    QCOMPARE(gx, (86 - 32 + 1) / 2);
  }
  // For layouts 0 and 1 the glyph is centred vertically: (40 - 32 + 1) / 2 = 4.
  if (layout < 2 && withGlyph) QCOMPARE(at.glyph.y() - area.y(), (40 - 32 + 1) / 2);
}

// Point (16, 16) from the glyph's corner lies in the blue square (8 to 23); the three corner
// points lie in the magenta background, which is the bottom-left colour and must not appear in the
// grabbed picture.
void TestBitBtn::bottomLeftColourIsTransparent() {
  TBitBtn button;
  button.resize(90, 44);
  button.SetGlyph(TestGlyph());
  const QImage shot = button.grab().toImage().convertToFormat(QImage::Format_RGB32);
  const QPoint g = button.CalcPlacement(button.DrawingArea()).glyph.topLeft();
  QCOMPARE(QColor(shot.pixel(g + QPoint(16, 16))), QColor(0, 0, 200));
  for (const QPoint& corner : {QPoint(1, 1), QPoint(30, 2), QPoint(2, 30)}) {
    QVERIFY(QColor(shot.pixel(g + corner)) != QColor(255, 0, 255));
  }
}

void TestBitBtn::glyphBytesKept() {
  // A glyph given as a BMP file is stored with its own bytes; a picture becomes 32 bits.
  TBitBtn button;
  // An 8-bit BMP is used so that keeping the bytes can be told apart from re-encoding them at 32
  // bits.
  const QByteArray eight = bmp::Encode(TestGlyph(), 8);
  QVERIFY(button.SetGlyphData(eight));
  QCOMPARE(button.GlyphData(), eight);
  QCOMPARE(button.Glyph().size(), QSize(32, 32));
  button.SetGlyph(TestGlyph());
  QCOMPARE(bmp::Inspect(button.GlyphData()).bitsPerPixel, 32);
  // 14 + 40 header bytes plus 32 × 32 pixels × 4 bytes = 54 + 4096 = 4150.
  QCOMPARE(button.GlyphData().size(), 4150);
  // A failed SetGlyphData does not keep the earlier glyph: both the picture and its bytes end up
  // empty.
  QVERIFY(!button.SetGlyphData("not a picture"));
  QVERIFY(button.Glyph().isNull());
  QVERIFY(button.GlyphData().isEmpty());
}

// Escape in a dialog clicks the enabled cancel button; its modal result of 2 becomes the dialog's
// result and the dialog closes.
void TestBitBtn::cancelAndModalResult() {
  QDialog dialog;
  auto* layout = new QVBoxLayout(&dialog);
  auto* cancel = new TBitBtn(&dialog);
  cancel->SetCancel(true);
  cancel->SetModalResult(2);
  layout->addWidget(cancel);
  dialog.show();
  QVERIFY(QTest::qWaitForWindowActive(&dialog));
  QSignalSpy clicked(cancel, &QAbstractButton::clicked);
  QTest::keyClick(&dialog, Qt::Key_Escape);
  // QTRY_COMPARE waits, because the click only comes when the press animation ends.
  QTRY_COMPARE(clicked.count(), 1);
  QCOMPARE(dialog.result(), 2);
  QVERIFY(!dialog.isVisible());

  // A disabled cancel button is not pressed by Escape.
  dialog.show();
  QVERIFY(QTest::qWaitForWindowActive(&dialog));
  // The button is disabled after the dialog is shown again, so the second Escape finds it already
  // disabled.
  cancel->setEnabled(false);
  QTest::keyClick(&dialog, Qt::Key_Escape);
  // A press by key shows the button down at once and clicks it when the animation ends:
  // not down now, it is never clicked.
  QVERIFY(!cancel->isDown());
  QCOMPARE(clicked.count(), 1);
}

void TestBitBtn::enterPressesTheFocusedButton() {
  // Either Enter key presses the button that has the focus, also when another is the
  // window's default; Escape, a modified Enter or an edit's Enter press nothing more.
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* edit = new QLineEdit(&window);
  auto* plain = new TBitBtn(&window);
  auto* byDefault = new TBitBtn(&window);
  byDefault->SetDefault(true);
  for (QWidget* w : std::initializer_list<QWidget*>{edit, plain, byDefault}) layout->addWidget(w);
  window.show();
  QVERIFY(QTest::qWaitForWindowActive(&window));
  QSignalSpy plainClicked(plain, &QAbstractButton::clicked);
  QSignalSpy defaultClicked(byDefault, &QAbstractButton::clicked);
  plain->setFocus();
  QTest::keyClick(plain, Qt::Key_Return);
  // The keypad's Enter arrives as Key_Enter with KeypadModifier; it must count like Return.
  QTest::keyClick(plain, Qt::Key_Enter, Qt::KeypadModifier);
  QCOMPARE(plainClicked.count(), 2);
  QTest::keyClick(plain, Qt::Key_Escape);
  // Control+Return counts as a modified Enter, so it must not press the button.
  QTest::keyClick(plain, Qt::Key_Return, Qt::ControlModifier);
  // A press by key shows the button down at once and clicks it when the animation ends:
  // neither is down now, so neither is clicked later.
  QVERIFY(!plain->isDown());
  QVERIFY(!byDefault->isDown());
  QCOMPARE(plainClicked.count(), 2);
  QCOMPARE(defaultClicked.count(), 0);
  // In the edit, Enter goes to the window's default button.
  edit->setFocus();
  QTest::keyClick(edit, Qt::Key_Return);
  QTRY_COMPARE(defaultClicked.count(), 1);
  // Waiting until byDefault is released lets the next check see that no second click followed.
  QTRY_VERIFY(!byDefault->isDown());
  QCOMPARE(defaultClicked.count(), 1);
  QCOMPARE(plainClicked.count(), 2);
}

// A button left at its defaults writes only its geometry; the fully set one must come back
// unchanged after being written as text and parsed again.
void TestBitBtn::storesOnlyWhatDiffersFromDefaults() {
  TBitBtn plain;
  plain.setGeometry(335, 232, 75, 25);
  formdesc::Object o{"b", "TBitBtn", {}, {}};
  plain.WriteProperties(&o);
  QStringList names;
  for (const auto& p : o.properties) names << p.name;
  QCOMPARE(names, QStringList({"Left", "Top", "Width", "Height"}));

  TBitBtn full;
  full.setGeometry(1, 2, 3, 4);
  full.SetCaption("&Ok");
  full.SetHint("dica");
  full.SetCancel(true);
  full.SetDefault(true);
  full.SetShowHint(true);
  full.SetModalResult(1);
  full.SetGlyph(TestGlyph());
  full.SetLayout(TButtonLayout::blGlyphBottom);
  full.SetMargin(3);
  full.SetNumGlyphs(2);
  full.SetSpacing(-3);
  formdesc::Object stored{"b", "TBitBtn", {}, {}};
  full.WriteProperties(&stored);
  formdesc::Object parsed;
  QString error;
  // Going through Write and Parse checks that every value survives the text form, not only the
  // in-memory object.
  QVERIFY2(formdesc::Parse(formdesc::Write(stored), &parsed, &error), qPrintable(error));
  TBitBtn back;
  QVERIFY2(back.ReadProperties(parsed, &error), qPrintable(error));
  QCOMPARE(back.geometry(), QRect(1, 2, 3, 4));
  QCOMPARE(back.Caption(), QStringLiteral("&Ok"));
  QCOMPARE(back.Hint(), QStringLiteral("dica"));
  // Reading Hint also sets the widget's tool tip.
  QCOMPARE(back.toolTip(), QStringLiteral("dica"));
  QVERIFY(back.Cancel() && back.Default() && back.ShowHint());
  QCOMPARE(back.ModalResult(), 1);
  QCOMPARE(back.GlyphData(), full.GlyphData());
  QCOMPARE(back.Layout(), TButtonLayout::blGlyphBottom);
  QCOMPARE(back.Margin(), 3);
  QCOMPARE(back.NumGlyphs(), 2);
  QCOMPARE(back.Spacing(), -3);
}

// Each text is valid for Parse, so the rejection and its message come from ReadProperties, named
// as object.property.
void TestBitBtn::readRejectsWrongTypes() {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"object b: TBitBtn\n Width = 'wide'\nend\n", "b.Width: integer expected"},
      {"object b: TBitBtn\n Caption = Ok\nend\n", "b.Caption: string expected"},
      {"object b: TBitBtn\n Cancel = 1\nend\n", "b.Cancel: True or False expected"},
      {"object b: TBitBtn\n Layout = blGlyphMiddle\nend\n", "b.Layout: button layout expected"},
      {"object b: TBitBtn\n NumGlyphs = 5\nend\n", "b.NumGlyphs: 1 to 4 expected"},
      {"object b: TBitBtn\n Glyph.Data = {00}\nend\n", "b.Glyph.Data: not a BMP picture"},
  };
  for (const Case& c : cases) {
    formdesc::Object o;
    QString error;
    QVERIFY(formdesc::Parse(c.text, &o, &error));
    TBitBtn button;
    // ReadProperties returns false and writes the message in error.
    QVERIFY(!button.ReadProperties(o, &error));
    QCOMPARE(error, QString::fromLatin1(c.message));
  }
}

// QTEST_MAIN creates the application object that the widgets need.
QTEST_MAIN(TestBitBtn)
#include "tst_bitbtn.moc"
