// The state of one connection that the queries over it share: the attachment and its
// snapshot transaction, the lock around client-library calls on them, and the calls that
// wait on the server. Private to the Firebird client layer.
#pragma once

#include <ibase.h>

#include <exception>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client_api.h"
#include "firebird/firebird.h"
#include "server_waits.h"

namespace firebird {

// What the connection needs of each query over it.
class QueryLink {
 public:
  virtual void CloseForConnection() = 0;  // the connection is about to close
  virtual void ForgetConnection() = 0;    // the connection object is going away

 protected:
  ~QueryLink() = default;
};

struct Connection::Impl {
  Impl();

  std::string database;
  std::string username;
  std::string password;
  std::vector<std::string> options;        // "InterBase.ClientLibrary=gds32.dll" at first
  const detail::ClientApi* api = nullptr;  // of the library the open connection uses
  isc_db_handle db = 0;
  isc_tr_handle tr = 0;
  std::vector<QueryLink*> queries;
  // Held around every client-library call on the attachment: a query's read-ahead
  // thread fetches while the caller's thread may run another query.
  std::mutex api_mutex;
  detail::ServerWaits waits;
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
  isc_db_handle Attach(const detail::ClientApi& client, const std::string& dpb);
  // The client library the settings name, "" when they name none.
  std::string LibraryOption() const;
  // Loads the library, attaches and starts the read-only snapshot.
  void Connect();
  // Closes the queries, ends the transaction and detaches. The connection counts as
  // closed afterwards even when the library reports a failure, which is then thrown.
  void Disconnect();
  // For the destructor: the same steps, with any failure left unreported and no callback
  // (its owner may be going away too).
  void DisconnectQuietly() noexcept;
};

}  // namespace firebird
