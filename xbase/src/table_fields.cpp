// A table's fields: finding them by name or number, and reading and writing the
// current record's field as text or as bytes.
#include <cstring>
#include <string>
#include <string_view>

#include "table_impl.h"
#include "text/ascii.h"
#include "xbase/xbase.h"

namespace xbase {
namespace {

using format::kBlank;

}  // namespace

// A field's text as AsString gives it: UTF-8 without trailing blanks.
std::string Table::Impl::FieldText(const std::uint8_t* rec, const decode::DbfField& f) const {
  const std::uint8_t* bytes = rec + f.offset;
  // Counting back over trailing blanks: a 10-byte field holding "ab" and eight blanks leaves n at
  // 2, and an all-blank field leaves n at 0, so every type then yields empty text.
  std::size_t n = f.length;
  while (n > 0 && bytes[n - 1] == kBlank) --n;
  switch (f.type) {
    case 'C': {
      std::string out;
      if (IsAscii(bytes, n)) {  // the same bytes in every code page
        out.assign(reinterpret_cast<const char*>(bytes), n);
        return out;
      }
      out.reserve(n);
      code_page->Decode(bytes, n, &out);
      return out;
    }
    case 'N':
    case 'F':
    case 'D':
    case 'L':
      // Only the trailing blanks are gone at this point, so the trim takes what else is left, such
      // as the leading blanks of a right-aligned number.
      return std::string(
          text::TrimBlanks(std::string_view(reinterpret_cast<const char*>(bytes), n)));
    default:
      return std::string();  // memo pointers and binary fields have no text of their own
  }
}

// The bytes utf8 takes in a character field f, or why it cannot be stored there.
Fit Table::Impl::Encode(std::string_view utf8, const decode::DbfField& f,
                        std::string* bytes) const {
  // The code page is checked before the length, so text that is both unencodable and too long
  // reports NotInCodePage. The length counts encoded bytes, not characters: an 11-byte encoding in
  // a 10-byte field is TooLong.
  if (!code_page->Encode(utf8, bytes)) return Fit::NotInCodePage;
  if (bytes->size() > f.length) return Fit::TooLong;
  return Fit::Stored;
}

// A negative result means no field has that name; FieldByName relies on this to throw.
int Table::FieldIndex(std::string_view name) const { return FindField(impl_->Header(), name); }

Field Table::FieldByName(std::string_view name) {
  impl_->CheckActive();
  const int i = FieldIndex(name);
  if (i < 0) throw DataError("Field '" + std::string(name) + "' not found.");
  return Field(this, i);
}

// Valid indexes run from 0 to FieldCount() - 1.
Field Table::Fields(int index) {
  impl_->CheckActive();
  if (index < 0 || index >= FieldCount())
    throw DataError("Field index out of range: " + std::to_string(index));
  return Field(this, index);
}

int Table::FieldCount() const { return static_cast<int>(impl_->Header().fields.size()); }

// ---- fields -------------------------------------------------------------------------------

std::string Field::AsString() const {
  const Table::Impl& m = *table_->impl_;
  m.CheckActive();
  // Reads the table's working record buffer, so changes made since Edit show before Post.
  return m.FieldText(m.record.data(), m.Header().fields[static_cast<std::size_t>(index_)]);
}

Fit Field::Fits(std::string_view utf8) const {
  const Table::Impl& m = *table_->impl_;
  m.CheckActive();
  const decode::DbfField& f = m.Header().fields[static_cast<std::size_t>(index_)];
  if (f.type != 'C') throw DataError("Field " + f.name + " cannot be written as text.");
  // The encoding goes into the shared buffer encoded and is not kept; only the verdict is
  // returned, and the record is untouched.
  m.encoded.clear();
  return m.Encode(utf8, f, &m.encoded);
}

// Every setter passes through here: edit mode is required, and a field marked in field_indexed is
// refused.
const decode::DbfField& Table::Impl::ChangeableField(int field) const {
  CheckActive();
  if (!editing) throw DataError("The table is not in edit mode.");
  const decode::DbfField& f = Header().fields[static_cast<std::size_t>(field)];
  if (field_indexed[static_cast<std::size_t>(field)])
    throw DataError("Field " + f.name +
                    " is part of an index key or condition and cannot be changed.");
  return f;
}

void Table::Impl::StoreField(const decode::DbfField& f, std::string_view bytes) {
  // The caller must pass no more than f.length bytes; the rest is padded with blanks (3 bytes into
  // a 10-byte field leave 7 blanks). Setting modified is what makes Post write the record.
  std::uint8_t* dest = record.data() + f.offset;
  std::memcpy(dest, bytes.data(), bytes.size());
  std::memset(dest + bytes.size(), kBlank, f.length - bytes.size());
  modified = true;
}

Fit Field::SetAsString(std::string_view utf8) {
  Table::Impl& m = *table_->impl_;
  const decode::DbfField& f = m.ChangeableField(index_);
  if (f.type != 'C') throw DataError("Field " + f.name + " cannot be written as text.");
  std::string bytes;
  const Fit fit = m.Encode(utf8, f, &bytes);
  // On NotInCodePage or TooLong the record is left as it was.
  if (fit != Fit::Stored) return fit;
  m.StoreField(f, bytes);
  return Fit::Stored;
}

std::string Field::AsBytes() const {
  const Table::Impl& m = *table_->impl_;
  m.CheckActive();
  const decode::DbfField& f = m.Header().fields[static_cast<std::size_t>(index_)];
  // The raw stored bytes, trailing blanks included, not decoded through the code page.
  return std::string(reinterpret_cast<const char*>(m.record.data() + f.offset), f.length);
}

void Field::SetBytes(std::string_view bytes) {
  Table::Impl& m = *table_->impl_;
  const decode::DbfField& f = m.ChangeableField(index_);
  // Unlike SetAsString, the field's type is not checked; shorter input is blank-padded by
  // StoreField.
  if (bytes.size() > f.length)
    throw DataError("Field " + f.name + " holds " + std::to_string(f.length) + " bytes, not " +
                    std::to_string(bytes.size()) + ".");
  m.StoreField(f, bytes);
}

const std::string& Field::Name() const {
  return table_->impl_->Header().fields[static_cast<std::size_t>(index_)].name;
}
int Field::Width() const {
  return table_->impl_->Header().fields[static_cast<std::size_t>(index_)].length;
}

}  // namespace xbase
