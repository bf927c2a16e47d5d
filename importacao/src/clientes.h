// The ZEVO customer table and the Firebird customer rows as the import knows them: file,
// index and field names, the alias, the statements and their columns. Every such name the
// import looks up is written here once.
#pragma once

namespace importacao {

// The customer table in the ZEVO data directory (found without regard to case).
inline constexpr const char* kTabelaClientes = "CLIENTES.dbf";

// The index files opened with it, beside it. Each holds one tag named like the file, keyed
// on one field: INDCODCL CODIGO_CLI, INDNOMCL NOME_CLI, INDCGCCL CGC_CLI, INDFATCL FANT_CLI,
// INDCPFCL CPF_CLI. The import searches through INDCPFCL and INDCGCCL.
inline constexpr const char* kIndicesClientes[] = {"INDCODCL", "INDNOMCL", "INDCGCCL", "INDFATCL",
                                                   "INDCPFCL"};

// The alias under which the table finds its directory.
inline constexpr const char* kAliasClientes = "KavSisDBF";
// The controlling order as the design environment stored it: a full path the engine does
// not resolve, so the first extra index (INDCODCL) becomes the controlling order.
inline constexpr const char* kOrdemDoProjeto = "D:\\sis\\firma100\\INDCPFCL.CDX";

// The fields the import reads and writes: the person's CPF (11 digits), the company's CNPJ
// (14 digits) and the e-mail it replaces.
inline constexpr const char* kCampoCpf = "CPF_CLI";
inline constexpr const char* kCampoCgc = "CGC_CLI";
inline constexpr const char* kCampoEmail = "EMAIL";
// The customer's name, which messages show where the table has it.
inline constexpr const char* kCampoNome = "NOME_CLI";

// The statement that reads the customer rows, byte for byte as the ZEVO side expects, and
// the columns it reads.
inline constexpr const char* kSelectClientes =
    " SELECT cli.cliemail, cli.CLICNPJCPF  FROM CLIENTE cli ";
inline constexpr const char* kColunaEmail = "CLIEMAIL";
inline constexpr const char* kColunaDocumento = "CLICNPJCPF";
// The number of those rows, read in the same snapshot to size the progress bar.
inline constexpr const char* kContaClientes = " SELECT CAST(COUNT(*) AS VARCHAR(20)) FROM CLIENTE ";

}  // namespace importacao
