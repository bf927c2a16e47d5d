// The Firebird client layer: the client library loaded at run time by the name in the
// settings, one connection in a read-only snapshot, and queries that stream rows as
// UTF-8 text. Talks to the library through its classic C API; never links against it.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace firebird {

// Every failure carries the client library's own text (all lines of the status
// vector, joined by line breaks) or, for failures of this layer, its own message.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Query;

// One column of a query's current row, as the import reads it:
// query.FieldByName("CLIEMAIL").AsString().
class Field {
 public:
  std::string AsString() const;  // NULL and "no current row" read as ""
  bool IsNull() const;
  int Index() const { return index_; }

 private:
  friend class Query;
  Field(const Query& query, int index) : query_(&query), index_(index) {}
  const Query* query_;
  int index_;
};

class Connection {
 public:
  Connection();
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Setting a value equal to the current one changes nothing; a different one closes
  // an open connection first.
  void SetDatabase(const std::string& path);  // leading and trailing blanks are dropped
  void SetUsername(const std::string& user);
  void SetPassword(const std::string& password);
  const std::string& Database() const;
  const std::string& Username() const;

  // Provider-specific options, one "Provider.Name=value" line each; holds the line
  // "InterBase.ClientLibrary=gds32.dll" from the start.
  const std::vector<std::string>& SpecificOptions() const;
  // Replaces the "InterBase.<name>=" line; an empty value deletes it.
  void SetSpecificOption(const std::string& name, const std::string& value);
  std::string ClientLibrary() const;  // the library the next connect loads

  // Connects (loads the library, attaches with charset UTF8, starts a read-only
  // snapshot transaction) or disconnects (closes open queries; nothing when closed).
  // The program's own handling of SIGINT and SIGTERM stays in charge: the library's
  // handlers are not left installed, and it never shuts the connection for a signal.
  void SetConnected(bool connected);
  bool Connected() const;

 private:
  friend class Query;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class Query {
 public:
  explicit Query(Connection& connection);
  ~Query();
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;

  void Close();  // harmless when nothing is open
  void ClearSQL();
  void SetSQL(const std::string& text);
  const std::string& SQL() const;

  void Open();   // runs the statement in the connection's transaction
  void First();  // the first row is current (only valid right after Open)
  void Next();
  bool Eof() const;
  bool Active() const;

  // Column access by name (without regard to case) or by index. Reading a column of a
  // type other than text, integer or scaled numeric throws an Error naming it.
  int FieldIndex(std::string_view name) const;  // throws Error for an unknown name
  Field FieldByName(std::string_view name) const { return Field(*this, FieldIndex(name)); }
  int FieldCount() const;
  std::string FieldName(int index) const;
  std::string AsString(std::string_view name) const;
  std::string AsString(int index) const;
  // Without copying: valid until the next Next/Close.
  std::string_view AsStringView(int index) const;
  bool IsNull(int index) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace firebird
