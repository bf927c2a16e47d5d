// The Firebird client layer: the client library loaded at run time by the name in the
// settings, one connection in a read-only snapshot, and queries that stream rows as
// UTF-8 text. Talks to the library through its classic C API; never links against it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace firebird {

// Every failure carries the client library's own text (all lines of the status
// vector, joined by line breaks) or, for failures of this layer, its own message; and
// what kind of failure it is, told by the library's error codes, never by its text.
class Error : public std::runtime_error {
 public:
  enum class Kind {
    Other,
    LibraryNotLoaded,  // the client library cannot be loaded (Subject: the name tried)
    Login,             // the user name or the password was refused
    Unreachable,       // no connection to the server could be made (Subject: the host)
    NoAnswer,          // the server did not answer within Seconds()
    ConnectionLost,    // an open connection to the server broke
    OpenedByServer,    // the database file is held by a Firebird server
    NotADatabase,      // not a database this client opens (no database, another ODS)
    UnknownObject,     // a table or column the statement names does not exist
    NoPermission,      // the user may not read a table the statement names
    Cancelled,         // the wait on the server was ended on request (SetWaitCallback)
  };
  explicit Error(const std::string& text, Kind kind = Kind::Other, std::string subject = {},
                 int seconds = 0)
      : std::runtime_error(text), kind_(kind), subject_(std::move(subject)), seconds_(seconds) {}
  Kind GetKind() const { return kind_; }
  const std::string& Subject() const { return subject_; }
  int Seconds() const { return seconds_; }

 private:
  Kind kind_;
  std::string subject_;
  int seconds_;
};

// Client-library calls still running on threads that stopped waiting for them (a
// connection attempt given up on request): the process should end without the library's
// exit handlers, which would wait for them.
int AbandonedCalls();

class Query;

// One column of a query's current row, read by its name: query.FieldByName(name).AsString().
class Field {
 public:
  std::string AsString() const;  // NULL and "no current row" read as ""
  bool IsNull() const;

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

  // Seconds a connection attempt waits for the server (the library's connect timeout,
  // and this layer's own limit on the attempt); applies from the next connect.
  static constexpr int kDefaultConnectTimeout = 15;
  void SetConnectTimeout(int seconds);
  // Milliseconds a call on the open connection may wait for the server's answer before
  // it is cancelled and fails with Kind::NoAnswer.
  static constexpr int kDefaultAnswerTimeoutMs = 20000;
  void SetAnswerTimeoutMs(int milliseconds);
  // Called about every 50 ms on a thread that waits for the server (connecting, a query's
  // Open, its Next while rows are fetched ahead, disconnecting); may be called on any
  // thread that uses the connection. Returning true ends a wait that has lasted more than
  // kStopAfterMs: the call fails with Kind::Cancelled within about a further 300 ms (the
  // client's cancel call, then, for a server that does not answer it, its abort).
  static constexpr int kStopAfterMs = 200;
  void SetWaitCallback(std::function<bool()> callback);
  // Runs the wait callback once on the calling thread, as a thread that waits for the
  // server does: for a caller that waits for what the connection does on another thread
  // (rows fetched there). True when the callback asks to stop.
  bool AskStop();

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

  void Open();   // runs the statement in the connection's transaction
  void First();  // the first row is current (only valid right after Open)
  void Next();
  bool Eof() const;
  bool Active() const;

  // Column access by name (without regard to case) or by index. Text, text BLOBs,
  // integers, scaled and floating-point numbers read as text; any other type throws an
  // Error naming the column.
  int FieldIndex(std::string_view name) const;  // throws Error for an unknown name
  Field FieldByName(std::string_view name) const { return Field(*this, FieldIndex(name)); }
  int FieldCount() const;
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
