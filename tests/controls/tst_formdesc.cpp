// Window description format: a description with every kind of value survives a read and
// a write unchanged, and malformed texts fail with a message naming the line.
#include <QtTest>

#include "formdesc.h"

using formdesc::Identifier;
using formdesc::Object;

// The tests need only Parse, Write and the Object lookups, so no widget is built.
class TestFormDesc : public QObject {
  Q_OBJECT

 private slots:
  void roundTrip();
  void valuesAsRead();
  void findAndSet();
  void malformed_data();
  void malformed();
};

// Written exactly as Write lays it out, so reading and writing must give it back.
static const char kDescription[] =
    "object frmImportacao: TfrmImportacao\n"
    "  Caption = 'Atualização E-mail Cliente'\n"
    "  ClientWidth = 441\n"
    "  Left = -12\n"
    "  Visible = False\n"
    "  Hint = 'D''Ávila'#13#10'linha 2'\n"
    "  Empty = ''\n"
    "  Items = ('INDCODCL' 'INDNOMCL' '')\n"
    "  NoItems = ()\n"
    "  Glyph.Data = {\n"
    "    000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F\n"
    "    FF}\n"
    "  object cxGroupBox1: TcxGroupBox\n"
    "    Left = 16\n"
    "    object edtDirZevo: TJvDirectoryEdit\n"
    "      Text = 'C:\\ZEVO\\'\n"
    "    end\n"
    "  end\n"
    "  object btnImportar: TeBitBtn2\n"
    "    KindPersonalizado = eCustom\n"
    "  end\n"
    "end\n";

// Parse followed by Write must give back the same bytes, including two spaces per nesting level
// and the hex block split after 32 bytes.
void TestFormDesc::roundTrip() {
  Object root;
  QString error;
  QVERIFY2(formdesc::Parse(kDescription, &root, &error), qPrintable(error));
  QCOMPARE(formdesc::Write(root), QByteArray(kDescription));
}

// Find ignores case ("caption"). Integers come back as qint64 and False as an Identifier. ''
// becomes one quote and #13#10 becomes CR LF. The hex block becomes bytes 0 to 31 then FF.
void TestFormDesc::valuesAsRead() {
  Object root;
  QString error;
  QVERIFY(formdesc::Parse(kDescription, &root, &error));
  QCOMPARE(root.name, QStringLiteral("frmImportacao"));
  QCOMPARE(root.className, QStringLiteral("TfrmImportacao"));
  QCOMPARE(std::get<QString>(*root.Find("caption")), QStringLiteral("Atualização E-mail Cliente"));
  QCOMPARE(std::get<qint64>(*root.Find("Left")), qint64{-12});
  QCOMPARE(std::get<Identifier>(*root.Find("Visible")).name, QStringLiteral("False"));
  QCOMPARE(std::get<QString>(*root.Find("Hint")), QStringLiteral("D'Ávila\r\nlinha 2"));
  QCOMPARE(std::get<QStringList>(*root.Find("Items")), QStringList({"INDCODCL", "INDNOMCL", ""}));
  QByteArray data;
  for (int i = 0; i < 32; ++i) data += static_cast<char>(i);
  data += '\xFF';
  QCOMPARE(std::get<QByteArray>(*root.Find("Glyph.Data")), data);
  // children counts only the two direct children, yet FindChild reaches edtDirZevo inside
  // cxGroupBox1.
  QCOMPARE(root.children.size(), size_t{2});
  const Object* edit = root.FindChild("edtDirZevo");
  QVERIFY(edit);
  QCOMPARE(std::get<QString>(*edit->Find("Text")), QStringLiteral("C:\\ZEVO\\"));
  QVERIFY(root.Find("Missing") == nullptr);
  QVERIFY(root.FindChild("Missing") == nullptr);
}

// Set matches names regardless of case and replaces in place, keeping the first spelling and
// position. Remove also ignores case and returns false when nothing matches.
void TestFormDesc::findAndSet() {
  Object o{"b", "TeBitBtn2", {}, {}};
  o.Set("Caption", QStringLiteral("A"));
  o.Set("Width", qint64{90});
  o.Set("caption", QStringLiteral("B"));  // replaces in place
  QCOMPARE(o.properties.size(), size_t{2});
  QCOMPARE(o.properties[0].name, QStringLiteral("Caption"));
  QCOMPARE(std::get<QString>(o.properties[0].value), QStringLiteral("B"));
  QVERIFY(o.Remove("CAPTION"));
  QVERIFY(!o.Remove("Caption"));
  QCOMPARE(o.properties.size(), size_t{1});
}

void TestFormDesc::malformed_data() {
  QTest::addColumn<QByteArray>("text");
  QTest::addColumn<QString>("message");
  QTest::newRow("empty") << QByteArray("") << "Line 1: 'object' expected";
  QTest::newRow("no end") << QByteArray("object a: TA\n  X = 1\n")
                          << "Line 1: 'end' missing for object a";
  QTest::newRow("no colon") << QByteArray("object a TA\nend\n")
                            << "Line 1: ':' expected after the object name";
  QTest::newRow("no equals") << QByteArray("object a: TA\n  X 1\nend\n")
                             << "Line 2: '=' expected after X";
  QTest::newRow("open string") << QByteArray("object a: TA\n  X = 'abc\nend\n")
                               << "Line 2: unterminated string";
  QTest::newRow("odd hex") << QByteArray("object a: TA\n  X = {\n ABC}\nend\n")
                           << "Line 3: odd number of hexadecimal digits";
  QTest::newRow("bad hex") << QByteArray("object a: TA\n  X = {0G}\nend\n")
                           << "Line 2: hexadecimal digit expected";
  // 9223372036854775808 is 2^63, one more than the largest qint64.
  QTest::newRow("too big") << QByteArray("object a: TA\n  X = 9223372036854775808\nend\n")
                           << "Line 2: number out of range";
  QTest::newRow("no value") << QByteArray("object a: TA\n  X = \nend\n")
                            << "Line 2: value expected";
  QTest::newRow("list item") << QByteArray("object a: TA\n  X = ('a' 1)\nend\n")
                             << "Line 2: string expected in list";
  QTest::newRow("after child") << QByteArray("object a: TA\n  object b: TB\n  end\n  X = 1\nend\n")
                               << "Line 4: property X after a child object";
  QByteArray deep;
  for (int i = 0; i < 100000; ++i) deep += "object a: TA\n";
  QTest::newRow("too deep") << deep << "Line 65: objects nested too deeply";
  QTest::newRow("trailing") << QByteArray("object a: TA\nend\nend\n")
                            << "Line 3: text after the last 'end'";
}

// root starts filled, to show that a failed Parse leaves it as it was.
void TestFormDesc::malformed() {
  QFETCH(QByteArray, text);
  QFETCH(QString, message);
  Object root{"kept", "TKept", {}, {}};
  QString error;
  QVERIFY(!formdesc::Parse(text, &root, &error));
  QCOMPARE(error, message);
  QCOMPARE(root.name, QStringLiteral("kept"));  // untouched on failure
}

// QTEST_APPLESS_MAIN runs without an application object, since nothing here is a widget.
QTEST_APPLESS_MAIN(TestFormDesc)
#include "tst_formdesc.moc"
