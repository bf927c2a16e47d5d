// Generated ZEVO customer tables for tests, benchmarks and demo data, written with the
// engine's table writer and index builder. The same seed always gives the same table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "xbase/writer.h"

namespace testdata {

// The customer table of ZEVO: CODIGO_CLI C6, NOME_CLI C40, FANT_CLI C30, CPF_CLI C11,
// CGC_CLI C14, EMAIL C60, FONE_CLI C15, CIDADE_CLI C25, UF_CLI C2, DTCAD_CLI D8,
// LIMITE_CLI N12.2, ATIVO_CLI L1, OBS M10.
std::vector<xbase::FieldDef> ZevoCustomerFields();
// Its five index files in dir, one tag each, named like the file: INDCODCL (CODIGO_CLI),
// INDNOMCL (NOME_CLI), INDCGCCL (CGC_CLI), INDFATCL (FANT_CLI), INDCPFCL (CPF_CLI).
std::vector<xbase::IndexFileDef> ZevoCustomerIndexes(const std::string& dir);

struct ZevoOptions {
  xbase::TableFlavor flavor = xbase::TableFlavor::FoxPro2;
  bool indexes = true;    // build the five index files
  bool write_csv = true;  // CLIENTES.csv: recno,deleted,cpf_cli,cgc_cli,email (trimmed)
};

// Writes dir/CLIENTES.dbf (+ CLIENTES.FPT, the index files, CLIENTES.csv) with count
// generated customers, the same for the same seed: persons with a CPF, companies with a
// CNPJ, some with both or neither, some sharing a document, some deleted, names and
// cities with accents (code page 850), e-mail on most records. Codes run 000001..999999
// and continue A00000, A00001, ... so that they stay unique and ascending. Failures are
// xbase::DataError with their reason.
void WriteZevoCustomers(const std::string& dir, std::uint32_t count, std::uint64_t seed,
                        const ZevoOptions& options = {});

}  // namespace testdata
