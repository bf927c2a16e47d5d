// Window descriptions: the reader (a small scanner over the whole text, tracking lines
// for its messages) and the writer, which lays a tree out in the same indented form.
#include "formdesc.h"

#include <limits>

namespace formdesc {

// Linear search that ignores case and returns the first match; the pointer is valid only until
// properties changes.
const Value* Object::Find(const QString& property) const {
  for (const Property& p : properties) {
    if (p.name.compare(property, Qt::CaseInsensitive) == 0) return &p.value;
  }
  return nullptr;
}

// A match keeps both its place and its original spelling. A new property is appended, so Write
// emits it last.
void Object::Set(const QString& property, Value value) {
  for (Property& p : properties) {
    if (p.name.compare(property, Qt::CaseInsensitive) == 0) {
      p.value = std::move(value);
      return;
    }
  }
  properties.push_back({property, std::move(value)});
}

// Only the first match is removed.
bool Object::Remove(const QString& property) {
  for (auto it = properties.begin(); it != properties.end(); ++it) {
    if (it->name.compare(property, Qt::CaseInsensitive) == 0) {
      properties.erase(it);
      return true;
    }
  }
  return false;
}

// Depth first: a child is tested, then its own subtree, before the next sibling. The first match
// found wins.
const Object* Object::FindChild(const QString& childName) const {
  for (const Object& c : children) {
    if (c.name.compare(childName, Qt::CaseInsensitive) == 0) return &c;
    if (const Object* deeper = c.FindChild(childName)) return deeper;
  }
  return nullptr;
}

namespace {

// Deepest nesting of objects accepted; keeps a hostile text from exhausting the stack.
constexpr int kMaxDepth = 64;

// Reads the text byte by byte; names are ASCII, strings are UTF-8 between quotes.
class Reader {
 public:
  // Only a reference is kept, so the text must outlive the reader, as it does in Parse.
  explicit Reader(const QByteArray& text) : text_(text) {}

  // Exactly one top-level object, and nothing but blanks may follow its 'end'.
  bool ReadRoot(Object* root) {
    SkipBlanks();
    if (!ReadObject(root)) return false;
    SkipBlanks();
    if (pos_ < text_.size()) return Fail(QStringLiteral("text after the last 'end'"));
    return true;
  }

  QString error() const { return error_; }

 private:
  static bool IsNameStart(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
  }
  static bool IsNameChar(char c) { return IsNameStart(c) || (c >= '0' && c <= '9'); }
  static int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  }

  // The message takes the line being read at the moment. A later failure would overwrite it, but
  // callers return at once.
  bool Fail(const QString& what) {
    error_ = QStringLiteral("Line %1: %2").arg(line_).arg(what);
    return false;
  }
  // At the end this returns '\0', which is no digit, quote or name start, so the scanning loops
  // stop without their own end checks.
  char Peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
  bool AtEnd() const { return pos_ >= text_.size(); }

  // This is the only place where line_ advances, so every newline outside a string must pass
  // through here.
  void SkipBlanks() {
    while (!AtEnd()) {
      const char c = text_[pos_];
      if (c == '\n') {
        ++line_;
      } else if (c != ' ' && c != '\t' && c != '\r') {
        return;
      }
      ++pos_;
    }
  }

  // Skips spaces and tabs only, for tokens that must stay on their line.
  void SkipSpaces() {
    while (!AtEnd() && (Peek() == ' ' || Peek() == '\t' || Peek() == '\r')) ++pos_;
  }

  // A name: letters, digits and '_', with dots between parts (Glyph.Data).
  QString ReadName(bool dotted) {
    // When the first byte cannot start a name, the result is empty and pos_ does not move; callers
    // treat empty as an error.
    const qsizetype start = pos_;
    if (!IsNameStart(Peek())) return {};
    while (!AtEnd() && (IsNameChar(Peek()) || (dotted && Peek() == '.'))) ++pos_;
    return QString::fromLatin1(text_.mid(start, pos_ - start));
  }

  // The header "object name: Class" must sit on one line, because only SkipSpaces runs between its
  // parts. The words 'object' and 'end' are compared with case, unlike property names.
  bool ReadObject(Object* obj, int depth = 1) {
    // Kept so that a missing 'end' is reported at the object's header rather than at the end of
    // the text.
    const int objectLine = line_;
    if (depth > kMaxDepth) return Fail(QStringLiteral("objects nested too deeply"));
    if (ReadName(false) != QLatin1String("object"))
      return Fail(QStringLiteral("'object' expected"));
    SkipSpaces();
    obj->name = ReadName(false);
    if (obj->name.isEmpty()) return Fail(QStringLiteral("object name expected"));
    SkipSpaces();
    if (Peek() != ':') return Fail(QStringLiteral("':' expected after the object name"));
    ++pos_;
    SkipSpaces();
    obj->className = ReadName(false);
    if (obj->className.isEmpty()) return Fail(QStringLiteral("class name expected"));
    for (;;) {
      SkipBlanks();
      if (AtEnd()) {
        line_ = objectLine;
        return Fail(QStringLiteral("'end' missing for object %1").arg(obj->name));
      }
      // Rewinding lets the nested ReadObject read the word 'object' itself.
      const qsizetype save = pos_;
      const QString word = ReadName(true);
      if (word.isEmpty()) return Fail(QStringLiteral("property name expected"));
      if (word == QLatin1String("end")) return true;
      if (word == QLatin1String("object")) {
        pos_ = save;
        obj->children.emplace_back();
        if (!ReadObject(&obj->children.back(), depth + 1)) return false;
        continue;
      }
      // Properties must come before children, which is the order the writer produces.
      if (!obj->children.empty()) {
        return Fail(QStringLiteral("property %1 after a child object").arg(word));
      }
      SkipSpaces();
      if (Peek() != '=') return Fail(QStringLiteral("'=' expected after %1").arg(word));
      ++pos_;
      SkipSpaces();
      Value value;
      if (!ReadValue(&value)) return false;
      obj->properties.push_back({word, std::move(value)});
    }
  }

  // The kind of value is chosen by its first byte. An identifier takes no dots, so True and
  // eCustom pass but a.b does not.
  bool ReadValue(Value* value) {
    const char c = Peek();
    if (c == '-' || (c >= '0' && c <= '9')) return ReadInteger(value);
    if (c == '\'' || c == '#') {
      QString s;
      if (!ReadString(&s)) return false;
      *value = s;
      return true;
    }
    if (c == '(') return ReadList(value);
    if (c == '{') return ReadBinary(value);
    if (IsNameStart(c)) {
      *value = Identifier{ReadName(false)};
      return true;
    }
    return Fail(QStringLiteral("value expected"));
  }

  bool ReadInteger(Value* value) {
    bool negative = false;
    if (Peek() == '-') {
      negative = true;
      ++pos_;
    }
    if (!(Peek() >= '0' && Peek() <= '9')) return Fail(QStringLiteral("digits expected"));
    // Accumulate as a negative number so that the smallest qint64 fits.
    qint64 n = 0;
    constexpr qint64 kMin = std::numeric_limits<qint64>::min();
    while (Peek() >= '0' && Peek() <= '9') {
      const int d = Peek() - '0';
      // Checked before multiplying. For the 19th digit of 9223372036854775808, n is
      // -922337203685477580. With d = 8 the bound (kMin+8)/10 equals n, so n becomes kMin. With d
      // = 9 the bound truncates to -922337203685477579, n is below it, and the read fails.
      if (n < (kMin + d) / 10) return Fail(QStringLiteral("number out of range"));
      n = n * 10 - d;
      ++pos_;
    }
    // Digits followed by a name character, as in 12px, are rejected rather than split into two
    // tokens.
    if (IsNameChar(Peek())) return Fail(QStringLiteral("malformed number"));
    if (!negative) {
      // kMin has no positive counterpart: 9223372036854775808 fails, while -9223372036854775808 is
      // accepted.
      if (n == kMin) return Fail(QStringLiteral("number out of range"));
      n = -n;
    }
    *value = n;
    return true;
  }

  // 'text' with '' for a quote, joined without blanks to #N character codes: 'a'#13#10'b'.
  bool ReadString(QString* out) {
    QString s;
    // Quoted parts and #N codes are joined for as long as one follows another directly; a blank
    // ends the string.
    while (Peek() == '\'' || Peek() == '#') {
      if (Peek() == '#') {
        ++pos_;
        qint64 code = 0;
        if (!(Peek() >= '0' && Peek() <= '9'))
          return Fail(QStringLiteral("character code expected"));
        while (Peek() >= '0' && Peek() <= '9') {
          code = code * 10 + (Peek() - '0');
          // Checked after each digit, so code stays small and cannot overflow however many digits
          // follow.
          if (code > 0x10FFFF) return Fail(QStringLiteral("character code out of range"));
          ++pos_;
        }
        s += QString::fromUcs4(reinterpret_cast<const char32_t*>(&code), 1);
        continue;
      }
      ++pos_;
      QByteArray bytes;
      for (;;) {
        // A string cannot span lines; a line break inside it has to be written as #13#10.
        if (AtEnd() || Peek() == '\n') return Fail(QStringLiteral("unterminated string"));
        const char c = text_[pos_++];
        // A doubled quote adds one quote byte, and a single quote closes the part.
        if (c == '\'') {
          if (Peek() != '\'') break;
          ++pos_;
        }
        bytes += c;
      }
      // The whole part is decoded at once, so multi-byte UTF-8 characters are never split.
      s += QString::fromUtf8(bytes);
    }
    *out = s;
    return true;
  }

  // Items are separated by blanks, including line breaks, and must all be strings; () gives an
  // empty list.
  bool ReadList(Value* value) {
    ++pos_;  // '('
    QStringList items;
    for (;;) {
      SkipBlanks();
      if (AtEnd()) return Fail(QStringLiteral("')' missing"));
      if (Peek() == ')') {
        ++pos_;
        break;
      }
      QString item;
      if (Peek() != '\'' && Peek() != '#') return Fail(QStringLiteral("string expected in list"));
      if (!ReadString(&item)) return false;
      items.push_back(item);
    }
    *value = items;
    return true;
  }

  // Blanks may fall anywhere, even between the two digits of one byte; high holds a pending first
  // digit. {4 24D} gives the bytes 0x42 0x4D.
  bool ReadBinary(Value* value) {
    ++pos_;  // '{'
    QByteArray bytes;
    int high = -1;
    for (;;) {
      SkipBlanks();
      if (AtEnd()) return Fail(QStringLiteral("'}' missing"));
      const char c = text_[pos_];
      if (c == '}') {
        ++pos_;
        break;
      }
      const int v = HexValue(c);
      if (v < 0) return Fail(QStringLiteral("hexadecimal digit expected"));
      ++pos_;
      if (high < 0) {
        high = v;
      } else {
        bytes += static_cast<char>(high * 16 + v);
        high = -1;
      }
    }
    if (high >= 0) return Fail(QStringLiteral("odd number of hexadecimal digits"));
    *value = bytes;
    return true;
  }

  const QByteArray& text_;
  // pos_ is a byte offset into text_; line_ counts from 1 and is used only for messages.
  qsizetype pos_ = 0;
  int line_ = 1;
  QString error_;
};

// Hexadecimal bytes per line of binary data in written descriptions.
constexpr qsizetype kBinaryBytesPerLine = 32;

// Quotes are opened and closed around printable runs, with codes below 32 written outside them.
// For example, a CR LF b becomes 'a'#13#10'b', which ReadString reads back unchanged.
QByteArray QuoteString(const QString& s) {
  if (s.isEmpty()) return "''";
  QByteArray out;
  bool inQuotes = false;
  for (const char32_t ch : s.toUcs4()) {
    if (ch < 32) {
      if (inQuotes) out += '\'';
      inQuotes = false;
      out += '#' + QByteArray::number(static_cast<uint>(ch));
      continue;
    }
    if (!inQuotes) out += '\'';
    inQuotes = true;
    if (ch == U'\'') {
      out += "''";
    } else {
      out += QString::fromUcs4(&ch, 1).toUtf8();
    }
  }
  if (inQuotes) out += '\'';
  return out;
}

// The indent is used only for binary data, which puts 32 bytes per line two spaces deeper; empty
// data is written as {}.
void WriteValue(const Value& value, const QByteArray& indent, QByteArray* out) {
  if (const auto* n = std::get_if<qint64>(&value)) {
    *out += QByteArray::number(*n);
  } else if (const auto* s = std::get_if<QString>(&value)) {
    *out += QuoteString(*s);
  } else if (const auto* id = std::get_if<Identifier>(&value)) {
    *out += id->name.toLatin1();
  } else if (const auto* list = std::get_if<QStringList>(&value)) {
    *out += '(';
    for (qsizetype i = 0; i < list->size(); ++i) {
      if (i > 0) *out += ' ';
      *out += QuoteString(list->at(i));
    }
    *out += ')';
  } else if (const auto* bytes = std::get_if<QByteArray>(&value)) {
    *out += '{';
    for (qsizetype i = 0; i < bytes->size(); i += kBinaryBytesPerLine) {
      *out += '\n' + indent + "  " + bytes->mid(i, kBinaryBytesPerLine).toHex().toUpper();
    }
    *out += '}';
  }
}

// Each level indents two more spaces, properties come before children, and 'end' closes the
// object, which is the layout ReadObject requires.
void WriteObject(const Object& obj, int depth, QByteArray* out) {
  const QByteArray indent(2 * static_cast<qsizetype>(depth), ' ');
  *out += indent + "object " + obj.name.toLatin1() + ": " + obj.className.toLatin1() + '\n';
  for (const Property& p : obj.properties) {
    *out += indent + "  " + p.name.toLatin1() + " = ";
    WriteValue(p.value, indent + "  ", out);
    *out += '\n';
  }
  for (const Object& child : obj.children) WriteObject(child, depth + 1, out);
  *out += indent + "end\n";
}

}  // namespace

// The result is parsed into a local first, so *root stays untouched on failure; error may be null.
bool Parse(const QByteArray& text, Object* root, QString* error) {
  Reader reader(text);
  Object parsed;
  if (!reader.ReadRoot(&parsed)) {
    if (error) *error = reader.error();
    return false;
  }
  *root = std::move(parsed);
  return true;
}

// The output ends with "end\n"; Parse accepts the trailing newline as a blank.
QByteArray Write(const Object& root) {
  QByteArray out;
  WriteObject(root, 0, &out);
  return out;
}

}  // namespace formdesc
