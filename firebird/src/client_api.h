// The entry points of the Firebird client library, resolved by name from a library
// loaded at run time. Nothing in the program links against the client library.
#pragma once

#include <ibase.h>

#include <string>

#include "firebird/firebird.h"

namespace firebird::detail {

// Deprecated predecessor of fb_interpret, the only one that older client libraries
// (InterBase's gds32.dll) export; declared here so the header's deprecation does not
// reach the build.
using InterpreteFn = ISC_LONG(ISC_EXPORT*)(ISC_SCHAR*, ISC_STATUS**);

struct ClientApi {
  decltype(&isc_attach_database) attach_database = nullptr;
  decltype(&isc_detach_database) detach_database = nullptr;
  decltype(&isc_start_multiple) start_multiple = nullptr;
  decltype(&isc_commit_transaction) commit_transaction = nullptr;
  decltype(&isc_rollback_transaction) rollback_transaction = nullptr;
  decltype(&isc_dsql_allocate_statement) dsql_allocate_statement = nullptr;
  decltype(&isc_dsql_prepare) dsql_prepare = nullptr;
  decltype(&isc_dsql_describe) dsql_describe = nullptr;
  decltype(&isc_dsql_sql_info) dsql_sql_info = nullptr;
  decltype(&isc_dsql_execute) dsql_execute = nullptr;
  decltype(&isc_dsql_fetch) dsql_fetch = nullptr;
  decltype(&isc_dsql_free_statement) dsql_free_statement = nullptr;
  decltype(&isc_open_blob2) open_blob2 = nullptr;
  decltype(&isc_get_segment) get_segment = nullptr;
  decltype(&isc_close_blob) close_blob = nullptr;
  decltype(&fb_interpret) interpret = nullptr;  // null when only interprete exists
  InterpreteFn interprete = nullptr;
  decltype(&fb_cancel_operation) cancel_operation = nullptr;  // null in older libraries

  // Every line of the status vector, joined by "\n".
  std::string StatusText(const ISC_STATUS* status) const;
  // The failure in the status vector as an Error: the library's text and the kind its
  // error codes tell.
  Error Failure(const ISC_STATUS* status) const;
};

// True when the status vector a call filled in reports a failure.
inline bool Failed(const ISC_STATUS* status) { return status[0] == 1 && status[1] != 0; }

// The kind of failure the status vector's error codes tell, and for a network failure
// the host it names.
Error::Kind Classify(const ISC_STATUS* status, std::string* host);

// The platform's client library when the setting names none.
const char* DefaultClientLibrary();

// The entry points of the named library (the platform default for an empty name),
// loading it on first use; a library that offers shutdown callbacks is told to refuse a
// shutdown for a termination signal, which the program handles itself. Libraries stay
// loaded until the process ends: a client library keeps threads and exit handlers that
// must not lose their code. Throws Error "Cannot load client DLL: " + name when the
// library or an entry point is missing (Kind::LibraryNotLoaded, Subject: the name tried).
const ClientApi& LoadClientApi(const std::string& name);

}  // namespace firebird::detail
