// Window descriptions: a small text format of our own, read at run time, from which the
// main window and its controls are built and into which a control writes itself.
//
//   object frmImportacao: TfrmImportacao
//     Caption = 'Atualização E-mail Cliente'
//     ClientWidth = 441
//     Visible = False
//     KindPersonalizado = eCustom
//     Items = ('INDCODCL' 'INDNOMCL')
//     Glyph.Data = {424D3610...}
//     object cxGroupBox1: TcxGroupBox
//       ...
//     end
//   end
//
// One property per line, "Name = value"; values are integers, quoted UTF-8 strings
// ('' stands for a quote inside; control characters are written as #N codes joined to
// the quoted parts, as in 'one'#13#10'two'), identifiers (enumeration values, True/False), lists
// of strings in parentheses and binary data as hexadecimal in braces (may span lines).
// Properties keep their order; children follow their parent's properties. Property and
// object names match without regard to case.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <variant>
#include <vector>

namespace formdesc {

struct Identifier {
  QString name;
  bool operator==(const Identifier&) const = default;
};

using Value = std::variant<qint64, QString, Identifier, QStringList, QByteArray>;

struct Property {
  QString name;
  Value value;
};

struct Object {
  QString name;       // e.g. btnImportar
  QString className;  // e.g. TeBitBtn2
  std::vector<Property> properties;
  std::vector<Object> children;

  const Value* Find(const QString& property) const;    // null when not stored
  void Set(const QString& property, Value value);      // replaces or appends
  bool Remove(const QString& property);                // false when not stored
  const Object* FindChild(const QString& name) const;  // any depth; null when absent
};

// Parses a description; on a malformed text returns false with a message naming the line.
bool Parse(const QByteArray& text, Object* root, QString* error);
QByteArray Write(const Object& root);

}  // namespace formdesc
