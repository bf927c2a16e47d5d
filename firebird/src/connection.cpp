// The connection: its settings, the attach on a thread of its own that the caller may
// stop waiting for, the read-only snapshot transaction, and the disconnect.
#include "connection.h"

#include <ibase.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "client_api.h"
#include "firebird/firebird.h"
#include "os/os.h"
#include "server_waits.h"
#include "text/ascii.h"

namespace firebird {
namespace {

using detail::ClientApi;
using detail::Failed;

// The connection always talks UTF-8; the server converts every column of a declared
// character set to it.
constexpr char kConnectionCharset[] = "UTF8";

// A connection attempt the library has not ended this long after its own connect timeout
// is given up by this layer (a library that ignores the timeout, an embedded engine that
// waits for a lock).
constexpr std::uint64_t kConnectGraceMs = 2000;
// An attempt that fails this close to the connect timeout failed for the timeout.
constexpr std::uint64_t kConnectTimeoutSlackMs = 500;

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

}  // namespace

int AbandonedCalls() { return g_abandoned_calls.load(); }

Connection::Impl::Impl() : options{kDesignTimeClientLibrary} {}

isc_db_handle Connection::Impl::Attach(const ClientApi& client, const std::string& dpb) {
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
    if (late || (stop && waited >= static_cast<std::uint64_t>(Connection::kStopAfterMs))) {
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

std::string Connection::Impl::LibraryOption() const {
  for (const auto& line : options) {
    if (StartsWithNoCase(line, kClientLibraryKey)) {
      return line.substr(sizeof kClientLibraryKey - 1);
    }
  }
  return {};
}

void Connection::Impl::Connect() {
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
  TransactionTarget target{&handle, static_cast<int>(sizeof kReadOnlySnapshot), kReadOnlySnapshot};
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

void Connection::Impl::Disconnect() {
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

void Connection::Impl::DisconnectQuietly() noexcept {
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
void Connection::SetAnswerTimeoutMs(int milliseconds) {
  impl_->waits.SetAnswerTimeoutMs(milliseconds);
}
void Connection::SetWaitCallback(std::function<bool()> callback) {
  impl_->waits.SetCallback(std::move(callback));
}
bool Connection::AskStop() { return impl_->waits.AskStop(); }

}  // namespace firebird
