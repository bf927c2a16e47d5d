// Loading the client library by name and resolving its classic API entry points.
#include "client_api.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "firebird/firebird.h"
#include "os/os.h"

namespace firebird::detail {
namespace {

struct LoadedClient {
  std::unique_ptr<os::Library> library;
  ClientApi api;
};

// Libraries loaded so far, by the name they were asked for. Deliberately never
// destroyed (see LoadClientApi).
struct ClientCache {
  std::mutex mutex;
  std::map<std::string, std::unique_ptr<LoadedClient>> clients;
};

ClientCache& Cache() {
  static auto* cache = new ClientCache;
  return *cache;
}

// Told by the client library before it shuts itself down. A termination signal belongs
// to the program that hosts the library: the library's own handler must not detach the
// program's connections behind its back, so a shutdown for a signal is refused (the
// program then stops its work at its next row and detaches itself). Every other
// shutdown, as at the process's exit, goes ahead.
int RefuseShutdownOnSignal(const int reason, const int /*mask*/, void* /*arg*/) {
  return reason == fb_shutrsn_signal ? 1 : 0;
}

template <typename Fn>
bool Resolve(os::Library& library, const char* symbol, Fn& target) {
  target = reinterpret_cast<Fn>(library.Symbol(symbol));
  return target != nullptr;
}

// The library's entry points, or null when it cannot be loaded or lacks them.
std::unique_ptr<LoadedClient> TryLoad(const std::string& name) {
  std::string reason;
  auto client = std::make_unique<LoadedClient>();
  client->library = os::LoadLibrary(name, &reason);
  if (client->library == nullptr) return nullptr;
  os::Library& lib = *client->library;
  ClientApi& api = client->api;
  const bool complete = Resolve(lib, "isc_attach_database", api.attach_database) &&
                        Resolve(lib, "isc_detach_database", api.detach_database) &&
                        Resolve(lib, "isc_start_multiple", api.start_multiple) &&
                        Resolve(lib, "isc_commit_transaction", api.commit_transaction) &&
                        Resolve(lib, "isc_rollback_transaction", api.rollback_transaction) &&
                        Resolve(lib, "isc_dsql_allocate_statement", api.dsql_allocate_statement) &&
                        Resolve(lib, "isc_dsql_prepare", api.dsql_prepare) &&
                        Resolve(lib, "isc_dsql_describe", api.dsql_describe) &&
                        Resolve(lib, "isc_dsql_sql_info", api.dsql_sql_info) &&
                        Resolve(lib, "isc_dsql_execute", api.dsql_execute) &&
                        Resolve(lib, "isc_dsql_fetch", api.dsql_fetch) &&
                        Resolve(lib, "isc_dsql_free_statement", api.dsql_free_statement) &&
                        Resolve(lib, "isc_open_blob2", api.open_blob2) &&
                        Resolve(lib, "isc_get_segment", api.get_segment) &&
                        Resolve(lib, "isc_close_blob", api.close_blob);
  Resolve(lib, "fb_interpret", api.interpret);
  Resolve(lib, "isc_interprete", api.interprete);
  Resolve(lib, "fb_cancel_operation", api.cancel_operation);
  if (!complete || (api.interpret == nullptr && api.interprete == nullptr)) return nullptr;
  // Older libraries have no shutdown callbacks (and no signal handlers of their own).
  decltype(&fb_shutdown_callback) shutdown_callback = nullptr;
  if (Resolve(lib, "fb_shutdown_callback", shutdown_callback)) {
    const os::KeepTerminationHandlers keep;  // the library's first call may install its own
    ISC_STATUS_ARRAY status{};
    shutdown_callback(status, RefuseShutdownOnSignal, fb_shut_confirmation, nullptr);
  }
  return client;
}

}  // namespace

std::string ClientApi::StatusText(const ISC_STATUS* status) const {
  std::string text;
  char buffer[1024];
  const ISC_STATUS* cursor = status;
  for (;;) {
    ISC_LONG length;
    if (interpret != nullptr) {
      length = interpret(buffer, sizeof buffer, &cursor);
    } else {
      auto* legacy = const_cast<ISC_STATUS*>(cursor);
      length = interprete(buffer, &legacy);
      cursor = legacy;
    }
    if (length <= 0) break;
    if (!text.empty()) text.push_back('\n');
    text.append(buffer, static_cast<std::size_t>(length));
  }
  if (text.empty()) text = "Firebird error " + std::to_string(status[1]);
  return text;
}

Error ClientApi::Failure(const ISC_STATUS* status) const {
  std::string host;
  const Error::Kind kind = Classify(status, &host);
  return Error(StatusText(status), kind, host);
}

Error::Kind Classify(const ISC_STATUS* status, std::string* host) {
  // The error codes of the vector, in order, and the first string argument after the
  // network error (the host it names).
  std::vector<ISC_STATUS> codes;
  for (const ISC_STATUS* p = status; *p != isc_arg_end;) {
    const ISC_STATUS type = *p++;
    if (type == isc_arg_gds) {
      codes.push_back(*p);
    } else if ((type == isc_arg_string || type == isc_arg_interpreted) && !codes.empty() &&
               codes.back() == isc_network_error && host->empty() && *p != 0) {
      *host = reinterpret_cast<const char*>(*p);
    }
    p += type == isc_arg_cstring ? 2 : 1;
  }
  const auto has = [&](ISC_STATUS code) {
    return std::find(codes.begin(), codes.end(), code) != codes.end();
  };
  if (has(isc_login) || has(isc_login_error)) return Error::Kind::Login;
  if (has(isc_already_opened)) return Error::Kind::OpenedByServer;
  if (has(isc_bad_db_format) || has(isc_wrong_ods)) return Error::Kind::NotADatabase;
  // A file shorter than a database's header page.
  if (has(isc_io_error) && has(isc_random) && !has(isc_io_open_err)) {
    return Error::Kind::NotADatabase;
  }
  if (has(isc_cancelled)) return Error::Kind::Cancelled;
  if (has(isc_network_error) || has(isc_net_connect_err) || has(isc_net_lookup_err) ||
      has(isc_connect_reject)) {
    if (has(isc_net_read_err) || has(isc_net_write_err)) return Error::Kind::ConnectionLost;
    return Error::Kind::Unreachable;
  }
  if (has(isc_net_read_err) || has(isc_net_write_err) || has(isc_conn_lost) ||
      has(isc_att_shutdown) || has(isc_shutdown)) {
    return Error::Kind::ConnectionLost;
  }
  if (has(isc_dsql_relation_err) || has(isc_dsql_field_err)) return Error::Kind::UnknownObject;
  if (has(isc_no_priv)) return Error::Kind::NoPermission;
  host->clear();
  return Error::Kind::Other;
}

const char* DefaultClientLibrary() {
  return os::PathSeparator() == '\\' ? "fbclient.dll" : "libfbclient.so.2";  // Windows or Linux
}

const ClientApi& LoadClientApi(const std::string& name) {
  ClientCache& cache = Cache();
  std::lock_guard lock(cache.mutex);
  if (auto found = cache.clients.find(name); found != cache.clients.end()) {
    return found->second->api;
  }
  std::vector<std::string> candidates;
  if (!name.empty()) {
    candidates.push_back(name);
  } else {
    candidates.push_back(DefaultClientLibrary());
    if (os::PathSeparator() == '\\') {    // Windows
      candidates.push_back("gds32.dll");  // the InterBase name older installations carry
    }
  }
  for (const auto& candidate : candidates) {
    if (auto client = TryLoad(candidate)) {
      const ClientApi& api = client->api;
      cache.clients.emplace(name, std::move(client));
      return api;
    }
  }
  throw Error("Cannot load client DLL: " + candidates.front(), Error::Kind::LibraryNotLoaded,
              candidates.front());
}

}  // namespace firebird::detail
