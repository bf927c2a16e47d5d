// Opening a customer table the way the import does: alias KavSisDBF, the five index
// files, OEM translation on.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "os/os.h"
#include "xbase/xbase.h"

namespace xbase_test {

inline const std::vector<std::string> kZevoIndexes = {"INDCODCL", "INDNOMCL", "INDCGCCL",
                                                      "INDFATCL", "INDCPFCL"};

struct Zevo {
  xbase::Environment env;
  xbase::Database db;
  xbase::Table table;

  explicit Zevo(const std::string& dir, const std::vector<std::string>& indexes = kZevoIndexes,
                os::FileSystem& fs = os::RealFileSystem())
      : table(env, fs) {
    db.DataPathAlias = "KavSisDBF";
    db.DataPath = dir;
    env.Register(&db);
    table.DatabaseName = "KavSisDBF";
    table.TableName = "CLIENTES.dbf";
    table.ExtraIndexes = indexes;
    table.IndexName = "D:\\sis\\firma100\\INDCPFCL.CDX";
  }
};

}  // namespace xbase_test
