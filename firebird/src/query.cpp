// The query: the statement prepared and run in the connection's snapshot, its rows
// fetched ahead on a thread of their own, and its columns read by name or index.
#include <ibase.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>

#include "client_api.h"
#include "connection.h"
#include "firebird/firebird.h"
#include "read_ahead.h"
#include "text.h"
#include "text/ascii.h"

namespace firebird {
namespace {

using detail::BlobColumns;
using detail::ClientApi;
using detail::Failed;
using detail::ReadAhead;
using detail::RowBatch;

constexpr int kSqlDialect = 3;
constexpr short kBlobSubtypeText = 1;  // BLOB SUB_TYPE TEXT
constexpr short kInitialColumns = 8;   // XSQLVARs allocated before the first describe

using text::EqualNoCase;

}  // namespace

struct Query::Impl final : QueryLink {
  using Column = detail::Column;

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

  // The value of a column of the current row as text.
  std::string_view Text(int index) {
    Column& column = const_cast<Column&>(ColumnAt(index));
    if (!has_row || NullInRow(column) || column.type == SQL_NULL) return {};
    std::string_view blob;  // a text BLOB's contents, which come with the row's batch
    if (column.blob >= 0) {
      const auto [offset, length] = batch.blob_spans[row_in_batch * blob_columns.id_offsets.size() +
                                                     static_cast<std::size_t>(column.blob)];
      blob = std::string_view(batch.blobs).substr(offset, length);
    }
    return detail::ColumnText(column, Data(column), blob);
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

void Query::Open() { impl_->Open(); }
void Query::First() { impl_->First(); }
void Query::Next() { impl_->Next(); }
bool Query::Eof() const { return impl_->eof; }
bool Query::Active() const { return impl_->active; }

int Query::FieldIndex(std::string_view name) const { return impl_->FieldIndex(name); }
int Query::FieldCount() const { return static_cast<int>(impl_->columns.size()); }

std::string Query::AsString(std::string_view name) const {
  return std::string(impl_->Text(impl_->FieldIndex(name)));
}
std::string Query::AsString(int index) const { return std::string(impl_->Text(index)); }
std::string_view Query::AsStringView(int index) const { return impl_->Text(index); }
bool Query::IsNull(int index) const { return impl_->IsNull(index); }

std::string Field::AsString() const { return query_->AsString(index_); }
bool Field::IsNull() const { return query_->IsNull(index_); }

}  // namespace firebird