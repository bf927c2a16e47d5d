// The connection (settings, attach, one read-only snapshot transaction) and the query
// (prepare, execute, rows fetched ahead on a thread of their own, column text) over the
// classic client API.
#include "firebird/firebird.h"

#include <ibase.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "client_api.h"
#include "os/os.h"
#include "read_ahead.h"
#include "server_waits.h"
#include "text.h"
#include "text/ascii.h"
#include "text/utf8.h"

namespace firebird {
namespace {

using detail::BlobColumns;
using detail::ClientApi;
using detail::ReadAhead;
using detail::RowBatch;
using detail::ServerWaits;

// The connection always talks UTF-8; the server converts every column of a declared
// character set to it. Only NONE and OCTETS columns arrive as their stored bytes.
constexpr char kConnectionCharset[] = "UTF8";
constexpr int kCharsetNone = 0;
constexpr int kCharsetOctets = 1;

constexpr int kSqlDialect = 3;
constexpr short kSqlInt128 = 32752;    // Firebird 4 INT128 / wide NUMERIC
constexpr short kBlobSubtypeText = 1;  // BLOB SUB_TYPE TEXT
// A connection attempt the library has not ended this long after its own connect timeout
// is given up by this layer (a library that ignores the timeout, an embedded engine that
// waits for a lock).
constexpr std::uint64_t kConnectGraceMs = 2000;
// An attempt that fails this close to the connect timeout failed for the timeout.
constexpr std::uint64_t kConnectTimeoutSlackMs = 500;
constexpr short kInitialColumns = 8;  // XSQLVARs allocated before the first describe

// The read-only snapshot: the program can change nothing in the database whatever
// statement it runs, and every query of a connection sees the same committed state.
constexpr char kReadOnlySnapshot[] = {isc_tpb_version3, isc_tpb_read, isc_tpb_concurrency,
                                      isc_tpb_wait};

// One database in the parameter block of isc_start_multiple (the client library's TEB).
struct TransactionTarget {
  isc_db_handle* database;
  int tpb_length;
  const char* tpb;
};

constexpr char kProviderPrefix[] = "InterBase.";
constexpr char kClientLibraryKey[] = "InterBase.ClientLibrary=";
constexpr char kDesignTimeClientLibrary[] = "InterBase.ClientLibrary=gds32.dll";

bool Failed(const ISC_STATUS* status) { return status[0] == 1 && status[1] != 0; }

using text::EqualNoCase;
using text::StartsWithNoCase;

// Drops leading and trailing blanks and control characters.
std::string TrimBlanks(const std::string& text) {
  auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  auto first = std::find_if_not(text.begin(), text.end(), blank);
  auto last = std::find_if_not(text.rbegin(), text.rend(), blank).base();
  return first < last ? std::string(first, last) : std::string();
}

// Appends one string item of the database parameter block (its length is one byte).
void AppendDpbString(std::string& dpb, char tag, const std::string& value, const char* what) {
  if (value.size() > 255) throw Error(std::string(what) + " is too long");
  dpb.push_back(tag);
  dpb.push_back(static_cast<char>(value.size()));
  dpb.append(value);
}

// The SQL name of a column type this layer does not turn into text, for its error.
std::string TypeName(short type) {
  switch (type) {
    case SQL_FLOAT:
      return "FLOAT";
    case SQL_DOUBLE:
      return "DOUBLE PRECISION";
    case SQL_D_FLOAT:
      return "D_FLOAT";
    case SQL_TIMESTAMP:
      return "TIMESTAMP";
    case SQL_TYPE_DATE:
      return "DATE";
    case SQL_TYPE_TIME:
      return "TIME";
    case SQL_BLOB:
      return "BLOB";
    case SQL_ARRAY:
      return "ARRAY";
    case SQL_BOOLEAN:
      return "BOOLEAN";
    default:
      return std::to_string(type);
  }
}

// Client-library calls that outlived the wait for them (see AbandonedCalls).
std::atomic<int> g_abandoned_calls{0};

// One connection attempt, shared by the caller and the thread that attaches: the caller
// may stop waiting for it, and the thread then detaches a connection it still got.
struct AttachCall {
  std::mutex mutex;
  std::condition_variable done_changed;
  bool done = false;
  bool abandoned = false;
  ISC_STATUS_ARRAY status{};
  isc_db_handle handle = 0;
};

// The decimal text of a floating-point value: rounded to the column's scale when it has
// one (a dialect 1 NUMERIC(15,2) is stored as a double), otherwise the shortest text that
// reads back as the value, without an exponent for whole numbers below 2^63.
void FormatFloating(double value, int scale, std::string& out) {
  if (std::isfinite(value)) {
    const double shifted = scale < 0 ? value * std::pow(10.0, -scale) : value;
    if (std::fabs(shifted) < 9.2e18 && (scale < 0 || shifted == std::trunc(shifted))) {
      detail::FormatScaled(std::llround(shifted), std::min(scale, 0), out);
      return;
    }
  }
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

}  // namespace

int AbandonedCalls() { return g_abandoned_calls.load(); }

// What the connection needs of each query over it.
class QueryLink {
 public:
  virtual void CloseForConnection() = 0;  // the connection is about to close
  virtual void ForgetConnection() = 0;    // the connection object is going away

 protected:
  ~QueryLink() = default;
};

struct Connection::Impl {
  std::string database;
  std::string username;
  std::string password;
  std::vector<std::string> options{kDesignTimeClientLibrary};
  const ClientApi* api = nullptr;  // of the library the open connection uses
  isc_db_handle db = 0;
  isc_tr_handle tr = 0;
  std::vector<QueryLink*> queries;
  // Held around every client-library call on the attachment: a query's read-ahead
  // thread fetches while the caller's thread may run another query.
  std::mutex api_mutex;
  ServerWaits waits;
  int connect_timeout = Connection::kDefaultConnectTimeout;

  bool Connected() const { return db != 0; }

  // Runs a client-library call on the attachment on a thread of its own, under the lock
  // for such calls, while this thread waits for it and looks after the server waits (the
  // callback runs here, and a call that waits too long is ended); returns once the call
  // has returned.
  template <typename Call>
  void RunWaiting(Call call) {
    std::promise<void> done;
    std::future<void> result = done.get_future();
    std::thread worker([&] {
      try {
        std::lock_guard api_lock(api_mutex);
        waits.Begin();
        call();
        waits.End();
        done.set_value();
      } catch (...) {
        waits.End();
        done.set_exception(std::current_exception());
      }
    });
    while (result.wait_for(detail::kWaitTick) != std::future_status::ready) waits.Tick();
    worker.join();
    result.get();
  }

  // Attaches on a thread of its own, while this thread waits for it up to the connect
  // timeout (and a little more) and asks the callback whether to stop. A given-up
  // attempt goes on by itself and detaches whatever it gets.
  isc_db_handle Attach(const ClientApi& client, const std::string& dpb) {
    auto call = std::make_shared<AttachCall>();
    std::thread([call, &client, path = database, dpb] {
      {
        // The client library reads the path in the locale's character set: make it
        // UTF-8. It installs SIGINT and SIGTERM handlers of its own when it first
        // attaches; the program's own handling of termination requests stays in charge.
        const os::Utf8ThreadLocale utf8_paths;
        const os::KeepTerminationHandlers keep_handlers;
        client.attach_database(call->status, static_cast<short>(path.size()), path.c_str(),
                               &call->handle, static_cast<short>(dpb.size()), dpb.data());
      }
      std::lock_guard lock(call->mutex);
      call->done = true;
      if (call->abandoned) {
        if (call->handle != 0) {
          ISC_STATUS_ARRAY ignored{};
          client.detach_database(ignored, &call->handle);
        }
        g_abandoned_calls.fetch_sub(1);
      }
      call->done_changed.notify_all();
    }).detach();

    const std::uint64_t start = os::MonotonicMillis();
    const std::uint64_t timeout_ms = static_cast<std::uint64_t>(connect_timeout) * 1000;
    std::unique_lock lock(call->mutex);
    while (!call->done_changed.wait_for(lock, detail::kWaitTick, [&] { return call->done; })) {
      lock.unlock();
      const bool stop = waits.AskStop();
      lock.lock();
      if (call->done) break;
      const std::uint64_t waited = os::MonotonicMillis() - start;
      const bool late = waited >= timeout_ms + kConnectGraceMs;
      if (late || (stop && waited >= static_cast<std::uint64_t>(waits.StopAfterMs()))) {
        call->abandoned = true;
        g_abandoned_calls.fetch_add(1);
        if (late) {
          throw Error(
              "The server did not answer within " + std::to_string(connect_timeout) + " seconds",
              Error::Kind::NoAnswer, {}, connect_timeout);
        }
        throw Error("Connecting was cancelled", Error::Kind::Cancelled);
      }
    }
    if (Failed(call->status)) {
      Error failure = client.Failure(call->status);
      const std::uint64_t waited = os::MonotonicMillis() - start;
      // A server that never answered fails the attempt as unreachable at the timeout.
      if ((failure.GetKind() == Error::Kind::Unreachable ||
           failure.GetKind() == Error::Kind::ConnectionLost) &&
          timeout_ms > 0 && waited + kConnectTimeoutSlackMs >= timeout_ms) {
        throw Error(failure.what(), Error::Kind::NoAnswer, {}, connect_timeout);
      }
      throw failure;
    }
    return call->handle;
  }

  std::string LibraryOption() const {
    for (const auto& line : options) {
      if (StartsWithNoCase(line, kClientLibraryKey)) {
        return line.substr(sizeof kClientLibraryKey - 1);
      }
    }
    return {};
  }

  void Connect() {
    if (Connected()) return;
    const ClientApi& client = detail::LoadClientApi(LibraryOption());
    std::string dpb(1, static_cast<char>(isc_dpb_version1));
    if (!username.empty()) AppendDpbString(dpb, isc_dpb_user_name, username, "User name");
    if (!password.empty()) AppendDpbString(dpb, isc_dpb_password, password, "Password");
    AppendDpbString(dpb, isc_dpb_lc_ctype, kConnectionCharset, "Character set");
    // The path and the other texts are UTF-8 whatever the process locale says, so
    // paths with accented names open without setlocale.
    AppendDpbString(dpb, isc_dpb_utf8_filename, "", "File name flag");
    if (connect_timeout > 0) {
      // A four-byte little-endian count of seconds.
      dpb.push_back(static_cast<char>(isc_dpb_connect_timeout));
      dpb.push_back(4);
      for (int shift = 0; shift < 32; shift += 8) {
        dpb.push_back(static_cast<char>((static_cast<unsigned>(connect_timeout) >> shift) & 0xFF));
      }
    }
    if (database.size() > 32767) throw Error("Database path is too long");

    isc_db_handle handle = Attach(client, dpb);
    waits.Attach(&client, handle);
    isc_tr_handle transaction = 0;
    TransactionTarget target{&handle, static_cast<int>(sizeof kReadOnlySnapshot),
                             kReadOnlySnapshot};
    ISC_STATUS_ARRAY status{};
    RunWaiting([&] { client.start_multiple(status, &transaction, 1, &target); });
    if (Failed(status)) {
      const Error failure = waits.Reason(client.Failure(status));
      RunWaiting([&] {
        ISC_STATUS_ARRAY ignored{};
        client.detach_database(ignored, &handle);
      });
      waits.Attach(nullptr, 0);
      throw failure;
    }
    api = &client;
    db = handle;
    tr = transaction;
  }

  // Closes the queries, ends the transaction and detaches. The connection counts as
  // closed afterwards even when the library reports a failure, which is then thrown.
  void Disconnect() {
    if (!Connected()) return;
    for (QueryLink* query : queries) query->CloseForConnection();
    ISC_STATUS_ARRAY status{};
    std::optional<Error> failure;
    if (tr != 0) {
      RunWaiting([&] { api->commit_transaction(status, &tr); });
      if (Failed(status)) {
        // A snapshot that changed nothing has nothing to lose by a rollback.
        RunWaiting([&] {
          ISC_STATUS_ARRAY ignored{};
          api->rollback_transaction(ignored, &tr);
        });
      }
      tr = 0;
    }
    RunWaiting([&] { api->detach_database(status, &db); });
    if (Failed(status)) failure = waits.Reason(api->Failure(status));
    db = 0;
    waits.Attach(nullptr, 0);
    if (failure) throw *failure;
  }

  // For the destructor: the same steps, with any failure left unreported and no callback
  // (its owner may be going away too).
  void DisconnectQuietly() noexcept {
    waits.SetCallback(nullptr);
    if (!Connected()) return;
    for (QueryLink* query : queries) query->CloseForConnection();
    try {
      RunWaiting([&] {
        ISC_STATUS_ARRAY status{};
        if (tr != 0) api->rollback_transaction(status, &tr);
        api->detach_database(status, &db);
      });
    } catch (...) {  // no thread to run the calls: the process is out of resources
    }
    tr = 0;
    db = 0;
    waits.Attach(nullptr, 0);
  }
};

Connection::Connection() : impl_(std::make_unique<Impl>()) {}

Connection::~Connection() {
  impl_->DisconnectQuietly();
  for (QueryLink* query : impl_->queries) query->ForgetConnection();
}

void Connection::SetDatabase(const std::string& path) {
  std::string trimmed = TrimBlanks(path);
  if (trimmed == impl_->database) return;
  impl_->database = std::move(trimmed);
  impl_->Disconnect();
}

void Connection::SetUsername(const std::string& user) {
  if (user == impl_->username) return;
  impl_->username = user;
  impl_->Disconnect();
}

void Connection::SetPassword(const std::string& password) {
  if (password == impl_->password) return;
  impl_->password = password;
  impl_->Disconnect();
}

const std::string& Connection::Database() const { return impl_->database; }
const std::string& Connection::Username() const { return impl_->username; }
const std::vector<std::string>& Connection::SpecificOptions() const { return impl_->options; }

void Connection::SetSpecificOption(const std::string& name, const std::string& value) {
  // A bare name belongs to the InterBase provider, the only one this connection has.
  const std::string key =
      (name.find('.') == std::string::npos ? kProviderPrefix + name : name) + "=";
  std::vector<std::string> options = impl_->options;
  auto line = std::find_if(options.begin(), options.end(),
                           [&](const std::string& l) { return StartsWithNoCase(l, key); });
  if (value.empty()) {
    if (line != options.end()) options.erase(line);
  } else if (line != options.end()) {
    *line = line->substr(0, key.size()) + value;
  } else {
    options.push_back(key + value);
  }
  if (options == impl_->options) return;
  impl_->options = std::move(options);
  impl_->Disconnect();
}

std::string Connection::ClientLibrary() const {
  std::string name = impl_->LibraryOption();
  return name.empty() ? detail::DefaultClientLibrary() : name;
}

void Connection::SetConnected(bool connected) {
  if (connected) {
    impl_->Connect();
  } else {
    impl_->Disconnect();
  }
}

bool Connection::Connected() const { return impl_->Connected(); }

void Connection::SetConnectTimeout(int seconds) { impl_->connect_timeout = std::max(seconds, 0); }
int Connection::ConnectTimeout() const { return impl_->connect_timeout; }
void Connection::SetAnswerTimeoutMs(int milliseconds) {
  impl_->waits.SetAnswerTimeoutMs(milliseconds);
}
void Connection::SetWaitCallback(std::function<bool()> callback) {
  impl_->waits.SetCallback(std::move(callback));
}
bool Connection::AskStop() { return impl_->waits.AskStop(); }

// ---------------------------------------------------------------------------------------

struct Query::Impl final : QueryLink {
  struct Column {
    std::string name;  // the alias the statement gives it, as the server reports it
    short type = 0;    // SQL_* without the nullable bit
    short scale = 0;
    short length = 0;
    short subtype = 0;            // BLOB columns: the BLOB's subtype
    int charset = 0;              // text columns: character set id
    int blob = -1;                // text BLOB columns: its place among them
    std::size_t offset = 0;       // of the value in a row buffer
    std::size_t null_offset = 0;  // of the NULL indicator (ISC_SHORT) in a row buffer
    std::string scratch;          // converted text of the current row, when conversion is needed
  };

  Connection::Impl* connection;
  std::string sql;
  const ClientApi* api = nullptr;  // the library the open statement belongs to
  isc_stmt_handle statement = 0;
  bool active = false;
  bool cursor = false;    // a SELECT: rows come from fetches
  bool executed = false;  // the cursor is open on the server
  bool has_row = false;   // a current row exists
  bool eof = true;
  long long row_number = 0;  // 1 for the first row fetched since the last execute
  std::unique_ptr<std::uint64_t[]> sqlda_storage;
  std::unique_ptr<std::uint64_t[]> row_storage;  // the fetch buffer: values, indicators
  std::size_t row_size = 0;
  std::vector<Column> columns;
  BlobColumns blob_columns;  // the text BLOB columns, whose contents come with the rows
  // While a cursor is open the read-ahead thread owns the statement, the XSQLDA and the
  // fetch buffer; this thread reads copies of the rows from its batches.
  std::unique_ptr<ReadAhead> reader;
  RowBatch batch;  // the batch the current row is in
  std::size_t next_in_batch = 0;
  const char* row = nullptr;  // the current row's copy of the fetch buffer
  std::size_t row_in_batch = 0;

  explicit Impl(Connection::Impl& owner) : connection(&owner) {
    connection->queries.push_back(this);
  }
  ~Impl() {
    Close();
    if (connection != nullptr) std::erase(connection->queries, this);
  }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  XSQLDA* Sqlda() { return reinterpret_cast<XSQLDA*>(sqlda_storage.get()); }

  void AllocateSqlda(short count) {
    const std::size_t bytes = XSQLDA_LENGTH(count);
    sqlda_storage = std::make_unique<std::uint64_t[]>((bytes + 7) / 8);
    XSQLDA* da = Sqlda();
    da->version = SQLDA_VERSION1;
    da->sqln = count;
  }

  [[noreturn]] void Fail(const ISC_STATUS* status) {
    Error failure = connection->waits.Reason(api->Failure(status));
    Close();
    throw failure;
  }

  template <typename Call>
  void RunWaiting(Call call) {
    connection->RunWaiting(call);
  }

  void CloseForConnection() override { Close(); }
  void ForgetConnection() override { connection = nullptr; }

  void Close() {
    reader.reset();  // stops and joins the thread before the statement goes away
    if (statement != 0 && connection != nullptr && connection->Connected()) {
      // Dropping a statement can only fail when the attachment is already broken;
      // the statement is gone either way.
      try {
        RunWaiting([&] {
          ISC_STATUS_ARRAY status{};
          api->dsql_free_statement(status, &statement, DSQL_drop);
        });
      } catch (...) {  // no thread to run the call: the statement goes with the attachment
      }
    }
    statement = 0;
    active = false;
    cursor = false;
    executed = false;
    batch = RowBatch{};
    next_in_batch = 0;
    row = nullptr;
    row_size = 0;
    has_row = false;
    eof = true;
    row_number = 0;
    columns.clear();
    blob_columns = BlobColumns{};
    row_storage.reset();
    sqlda_storage.reset();
  }

  void Open() {
    if (active) return;
    if (connection == nullptr || !connection->Connected()) {
      throw Error("Query cannot be opened: the connection is closed");
    }
    api = connection->api;
    ISC_STATUS_ARRAY status{};
    RunWaiting([&] { api->dsql_allocate_statement(status, &connection->db, &statement); });
    if (Failed(status)) Fail(status);
    AllocateSqlda(kInitialColumns);
    RunWaiting([&] {
      api->dsql_prepare(status, &connection->tr, &statement, 0, sql.c_str(), kSqlDialect, Sqlda());
    });
    if (Failed(status)) Fail(status);
    if (Sqlda()->sqld > Sqlda()->sqln) {
      AllocateSqlda(Sqlda()->sqld);
      RunWaiting([&] { api->dsql_describe(status, &statement, 1, Sqlda()); });
      if (Failed(status)) Fail(status);
    }
    BindColumns();
    RunWaiting([&] { cursor = IsSelect(status); });
    if (Failed(status)) Fail(status);
    active = true;
    Execute();
  }

  // True when the prepared statement returns rows through a cursor.
  bool IsSelect(ISC_STATUS* status) {
    const char items[] = {isc_info_sql_stmt_type};
    char reply[16] = {};
    api->dsql_sql_info(status, &statement, sizeof items, items, sizeof reply, reply);
    if (Failed(status) || reply[0] != isc_info_sql_stmt_type) return false;
    // Item, two-byte little-endian length, then the value in that many bytes.
    const int length =
        static_cast<unsigned char>(reply[1]) | (static_cast<unsigned char>(reply[2]) << 8);
    int type = 0;
    for (int i = length - 1; i >= 0 && i < 4; --i) {
      type = (type << 8) | static_cast<unsigned char>(reply[3 + i]);
    }
    return type == isc_info_sql_stmt_select || type == isc_info_sql_stmt_select_for_upd;
  }

  // Gives every output column its place in one row buffer, its NULL indicator included,
  // so each fetch overwrites the same memory and one copy of the buffer keeps a row.
  void BindColumns() {
    XSQLDA* da = Sqlda();
    const int count = da->sqld;
    columns.assign(static_cast<std::size_t>(count), Column{});
    std::size_t offset = 0;
    std::vector<std::size_t> offsets(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
      const XSQLVAR& var = da->sqlvar[i];
      const short type = static_cast<short>(var.sqltype & ~1);
      std::size_t size = static_cast<std::size_t>(std::max<short>(var.sqllen, 0));
      if (type == SQL_VARYING) size += sizeof(ISC_USHORT);
      offsets[static_cast<std::size_t>(i)] = offset;
      offset += (std::max<std::size_t>(size, 1) + 7) / 8 * 8;
    }
    const std::size_t indicators = offset;
    offset += (static_cast<std::size_t>(count) * sizeof(ISC_SHORT) + 7) / 8 * 8;
    row_size = std::max<std::size_t>(offset, 8);
    row_storage = std::make_unique<std::uint64_t[]>(row_size / 8);
    char* buffer = reinterpret_cast<char*>(row_storage.get());
    blob_columns = BlobColumns{&connection->db, &connection->tr, {}, {}};
    for (int i = 0; i < count; ++i) {
      XSQLVAR& var = da->sqlvar[i];
      Column& column = columns[static_cast<std::size_t>(i)];
      column.name.assign(var.aliasname,
                         static_cast<std::size_t>(std::clamp<short>(var.aliasname_length, 0, 31)));
      column.type = static_cast<short>(var.sqltype & ~1);
      column.scale = var.sqlscale;
      column.length = var.sqllen;
      column.subtype = var.sqlsubtype;
      // A text BLOB's character set is in its scale; other columns' in the subtype.
      column.charset = (column.type == SQL_BLOB ? var.sqlscale : var.sqlsubtype) & 0xFF;
      column.offset = offsets[static_cast<std::size_t>(i)];
      column.null_offset = indicators + static_cast<std::size_t>(i) * sizeof(ISC_SHORT);
      if (column.type == SQL_BLOB && column.subtype == kBlobSubtypeText) {
        column.blob = static_cast<int>(blob_columns.id_offsets.size());
        blob_columns.id_offsets.push_back(column.offset);
        blob_columns.null_offsets.push_back(column.null_offset);
      }
      var.sqldata = buffer + column.offset;
      var.sqlind = reinterpret_cast<ISC_SHORT*>(buffer + column.null_offset);
      var.sqltype = static_cast<short>(var.sqltype | 1);  // always report NULLs
    }
  }

  // Runs the prepared statement from the start and makes its first row current.
  void Execute() {
    reader.reset();
    batch = RowBatch{};
    next_in_batch = 0;
    row = nullptr;
    has_row = false;
    eof = true;
    row_number = 0;
    ISC_STATUS_ARRAY status{};
    if (executed) {
      executed = false;
      RunWaiting([&] { api->dsql_free_statement(status, &statement, DSQL_close); });
      if (Failed(status)) Fail(status);
    }
    RunWaiting(
        [&] { api->dsql_execute(status, &connection->tr, &statement, SQLDA_VERSION1, nullptr); });
    if (Failed(status)) Fail(status);
    executed = true;
    if (!cursor) return;
    try {
      reader = std::make_unique<ReadAhead>(
          *api, connection->api_mutex, connection->waits, &statement, Sqlda(),
          reinterpret_cast<const char*>(row_storage.get()), row_size, blob_columns);
    } catch (const std::exception&) {
      Close();  // no thread to fetch the rows: the query must not stay open without one
      throw;
    }
    Fetch();
  }

  // Makes the next row of the cursor current; at the end of the rows none is, and a
  // failed fetch closes the query and throws its text when its place is reached.
  void Fetch() {
    while (next_in_batch >= batch.count) {
      if (batch.end) {
        row = nullptr;
        has_row = false;
        eof = true;
        if (batch.failure) {
          const Error failure = *batch.failure;
          Close();
          throw failure;
        }
        return;
      }
      batch = reader->Take(std::move(batch));
      next_in_batch = 0;
    }
    row = batch.rows.data() + next_in_batch * row_size;
    row_in_batch = next_in_batch;
    ++next_in_batch;
    has_row = true;
    eof = false;
    ++row_number;
  }

  // The value and the NULL indicator of a column in the current row.
  const char* Data(const Column& column) const { return row + column.offset; }
  bool NullInRow(const Column& column) const {
    ISC_SHORT indicator;
    std::memcpy(&indicator, row + column.null_offset, sizeof indicator);
    return indicator < 0;
  }

  void Next() {
    if (!active || eof) return;
    Fetch();
  }

  void First() {
    if (!active || row_number <= 1) return;
    // A rerun in the same snapshot returns the same rows.
    Execute();
  }

  const Column& ColumnAt(int index) const {
    if (!active) throw Error("Query is not open");
    if (index < 0 || index >= static_cast<int>(columns.size())) {
      throw Error("Field index " + std::to_string(index) + " out of range");
    }
    return columns[static_cast<std::size_t>(index)];
  }

  bool IsNull(int index) const {
    const Column& column = ColumnAt(index);
    return !has_row || NullInRow(column);
  }

  std::string_view Text(int index) {
    Column& column = const_cast<Column&>(ColumnAt(index));
    if (!has_row || NullInRow(column) || column.type == SQL_NULL) return {};
    const char* data = Data(column);
    switch (column.type) {
      case SQL_VARYING: {
        ISC_USHORT length;
        std::memcpy(&length, data, sizeof length);
        return RawText(column, std::string_view(data + sizeof length, length), false);
      }
      case SQL_TEXT:
        return RawText(column, std::string_view(data, static_cast<std::size_t>(column.length)),
                       true);
      case SQL_SHORT: {
        ISC_SHORT value;
        std::memcpy(&value, data, sizeof value);
        return Number(column, value);
      }
      case SQL_LONG: {
        ISC_LONG value;
        std::memcpy(&value, data, sizeof value);
        return Number(column, value);
      }
      case SQL_INT64: {
        ISC_INT64 value;
        std::memcpy(&value, data, sizeof value);
        return Number(column, value);
      }
      case SQL_FLOAT: {
        float value;
        std::memcpy(&value, data, sizeof value);
        column.scratch.clear();
        FormatFloating(value, column.scale, column.scratch);
        return column.scratch;
      }
      case SQL_DOUBLE: {
        double value;
        std::memcpy(&value, data, sizeof value);
        column.scratch.clear();
        FormatFloating(value, column.scale, column.scratch);
        return column.scratch;
      }
      case SQL_BLOB: {
        if (column.blob < 0) break;
        const auto [offset, length] =
            batch.blob_spans[row_in_batch * blob_columns.id_offsets.size() +
                             static_cast<std::size_t>(column.blob)];
        return RawText(column, std::string_view(batch.blobs).substr(offset, length), false);
      }
      case kSqlInt128: {
        std::uint64_t halves[2];  // little-endian: low half first
        std::memcpy(halves, data, sizeof halves);
        column.scratch.clear();
        detail::FormatScaled128(halves[1], halves[0], column.scale, column.scratch);
        return column.scratch;
      }
      default:
        break;
    }
    throw Error("Field '" + column.name + "' cannot be read as text: type " +
                TypeName(column.type) + " is not supported");
  }

  static std::string_view Number(Column& column, std::int64_t value) {
    column.scratch.clear();
    detail::FormatScaled(value, column.scale, column.scratch);
    return column.scratch;
  }

  // Text as stored: fixed-width columns lose their padding; bytes of a column without
  // a character set are kept when they are UTF-8 and read as WIN1252 otherwise.
  static std::string_view RawText(Column& column, std::string_view bytes, bool fixed) {
    const bool raw = column.charset == kCharsetNone || column.charset == kCharsetOctets;
    if (fixed) {
      const char pad = column.charset == kCharsetOctets ? '\0' : ' ';
      const auto end = bytes.find_last_not_of(pad);
      bytes = end == std::string_view::npos ? std::string_view() : bytes.substr(0, end + 1);
    }
    if (!raw || text::IsValidUtf8(bytes)) return bytes;
    column.scratch.clear();
    detail::AppendWin1252AsUtf8(bytes, column.scratch);
    return column.scratch;
  }

  int FieldIndex(std::string_view name) const {
    if (!active) throw Error("Query is not open");
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (EqualNoCase(columns[i].name, name)) return static_cast<int>(i);
    }
    throw Error("Field '" + std::string(name) + "' not found", Error::Kind::UnknownObject);
  }
};

Query::Query(Connection& connection) : impl_(std::make_unique<Impl>(*connection.impl_)) {}
Query::~Query() = default;

void Query::Close() { impl_->Close(); }

void Query::ClearSQL() { SetSQL(std::string()); }

void Query::SetSQL(const std::string& text) {
  if (text == impl_->sql) return;
  impl_->Close();  // a new statement never runs on the old one's result
  impl_->sql = text;
}

const std::string& Query::SQL() const { return impl_->sql; }
void Query::Open() { impl_->Open(); }
void Query::First() { impl_->First(); }
void Query::Next() { impl_->Next(); }
bool Query::Eof() const { return impl_->eof; }
bool Query::Active() const { return impl_->active; }

int Query::FieldIndex(std::string_view name) const { return impl_->FieldIndex(name); }
int Query::FieldCount() const { return static_cast<int>(impl_->columns.size()); }
std::string Query::FieldName(int index) const { return impl_->ColumnAt(index).name; }

std::string Query::AsString(std::string_view name) const {
  return std::string(impl_->Text(impl_->FieldIndex(name)));
}
std::string Query::AsString(int index) const { return std::string(impl_->Text(index)); }
std::string_view Query::AsStringView(int index) const { return impl_->Text(index); }
bool Query::IsNull(int index) const { return impl_->IsNull(index); }

std::string Field::AsString() const { return query_->AsString(index_); }
bool Field::IsNull() const { return query_->IsNull(index_); }

}  // namespace firebird
