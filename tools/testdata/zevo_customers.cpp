// Generated ZEVO customer tables: CLIENTES.dbf with its memo file, the five index files
// and a CSV of the documents and e-mails. The same seed always gives the same table.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "testdata/seeded_random.h"
#include "testdata/zevo_customers.h"
#include "xbase/xbase.h"

namespace testdata {

using xbase::DataError;
using xbase::FieldDef;
using xbase::IndexFileDef;
using xbase::TagDef;

namespace {

// Record count check and Code() both depend on this split: index i up to 999999 gets a six-digit
// code, anything above it a letter code.
constexpr std::string_view kTableName = "CLIENTES.dbf";
constexpr std::string_view kCsvName = "CLIENTES.csv";
constexpr std::uint32_t kNumericCodes = 999999;  // 000001..999999, then A00000...
// 999999 numeric codes plus 26 letters times 100000 gives 3599999, the largest count
// WriteZevoCustomers accepts.
constexpr std::uint32_t kMaxCustomers = kNumericCodes + 26 * 100000;  // ...Z99999

// The seeded generator, with a pick from a fixed list of names.
struct Rng : SeededRandom {
  // N comes from the array type, so every list can grow or shrink without touching the callers.
  template <class T, std::size_t N>
  const T& Pick(const T (&items)[N]) {
    return items[Below(static_cast<std::uint32_t>(N))];
  }
};

constexpr std::string_view kFirstNames[] = {
    "JOSÉ",     "JOÃO",    "MARIA",   "ANA",     "ANTÔNIO",  "FRANCISCO", "CARLOS",    "PAULO",
    "PEDRO",    "LUCAS",   "LUIZ",    "MARCOS",  "LUÍS",     "GABRIEL",   "RAFAEL",    "DANIEL",
    "MARCELO",  "BRUNO",   "EDUARDO", "FELIPE",  "RAIMUNDO", "RODRIGO",   "MÁRCIA",    "FERNANDA",
    "PATRÍCIA", "ALINE",   "SANDRA",  "CAMILA",  "AMANDA",   "BRUNA",     "JÉSSICA",   "LETÍCIA",
    "JÚLIA",    "LUCIANA", "VANESSA", "MARIANA", "GISELE",   "BEATRIZ",   "SEBASTIÃO", "CONCEIÇÃO"};
constexpr std::string_view kSurnames[] = {
    "SILVA",   "SANTOS",     "OLIVEIRA", "SOUZA",     "RODRIGUES", "FERREIRA", "ALVES",
    "PEREIRA", "LIMA",       "GOMES",    "COSTA",     "RIBEIRO",   "MARTINS",  "CARVALHO",
    "ALMEIDA", "LOPES",      "SOARES",   "FERNANDES", "VIEIRA",    "BARBOSA",  "ROCHA",
    "DIAS",    "NASCIMENTO", "ANDRADE",  "MOREIRA",   "NUNES",     "MARQUES",  "MACHADO",
    "MENDES",  "FREITAS",    "CARDOSO",  "RAMOS",     "GONÇALVES", "TEIXEIRA", "ARAÚJO",
    "BRANDÃO", "ASSUNÇÃO",   "FALCÃO",   "CONCEIÇÃO", "ROMÃO"};
// The two empty entries mean about two in five person names have no link word between first name
// and surname.
constexpr std::string_view kLinks[] = {"", "", "DA ", "DOS ", "DE "};
constexpr std::string_view kTrades[] = {"PADARIA",     "MERCADO",    "FARMÁCIA",      "AUTO PEÇAS",
                                        "CONSTRUTORA", "COMERCIAL",  "DISTRIBUIDORA", "PAPELARIA",
                                        "AÇOUGUE",     "LOJA",       "OFICINA",       "ÓTICA",
                                        "RESTAURANTE", "CONFECÇÕES", "MADEIREIRA"};
constexpr std::string_view kTradeNames[] = {
    "SÃO JOÃO",    "BOA VISTA", "ESPERANÇA",  "HORIZONTE", "ÁGUIA DOURADA", "PRIMAVERA",
    "SANTA LUZIA", "ESTRELA",   "PROGRESSO",  "UNIÃO",     "IPÊ",           "AVENIDA",
    "CENTRAL",     "NOVA ERA",  "BELA VISTA", "PARAÍSO"};
constexpr std::string_view kCompanySuffixes[] = {"LTDA", "ME", "EIRELI", "S/A", "LTDA EPP"};
struct City {
  std::string_view name;
  std::string_view uf;
  std::string_view ddd;
};
constexpr City kCities[] = {
    {"SÃO PAULO", "SP", "11"},   {"RIO DE JANEIRO", "RJ", "21"}, {"BELO HORIZONTE", "MG", "31"},
    {"CURITIBA", "PR", "41"},    {"PORTO ALEGRE", "RS", "51"},   {"SALVADOR", "BA", "71"},
    {"RECIFE", "PE", "81"},      {"FORTALEZA", "CE", "85"},      {"GOIÂNIA", "GO", "62"},
    {"BELÉM", "PA", "91"},       {"MACEIÓ", "AL", "82"},         {"SÃO LUÍS", "MA", "98"},
    {"JOÃO PESSOA", "PB", "83"}, {"FLORIANÓPOLIS", "SC", "48"},  {"VITÓRIA", "ES", "27"},
    {"CUIABÁ", "MT", "65"},      {"ARACAJU", "SE", "79"},        {"TERESINA", "PI", "86"},
    {"NITERÓI", "RJ", "21"},     {"RIBEIRÃO PRETO", "SP", "16"}};
constexpr std::string_view kNotes[] = {
    "Cliente desde a abertura da loja.", "Não aceita cheque.", "Entregar somente à tarde.",
    "Cobrança no endereço comercial.", "Pagamento à vista com desconto."};

// UTF-8 text of the generator's lists lower-cased to ASCII, for e-mail addresses.
std::string AsciiLower(std::string_view s) {
  // Two-byte UTF-8 letters with lead byte 0xC3 are looked up by their second byte: for example
  // 0xC3 0x89 gives index 0x89 - 0x80 = 9.
  static constexpr std::string_view kFolded =  // U+00C0..U+00DF by their second byte
      "aaaaaaaceeeeiiiidnooooo*ouuuuyps";
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == 0xC3 && i + 1 < s.size()) {
      const auto second = static_cast<unsigned char>(s[++i]);
      out.push_back(kFolded[(second - 0x80u) & 0x1Fu]);
    } else if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if (c < 0x80 && c != ' ' && c != '/') {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

// Fills from the right and stops once value is zero, so Digits(7, 4) is "0007"; digits beyond
// width are lost.
std::string Digits(std::uint64_t value, int width) {
  std::string s(static_cast<std::size_t>(width), '0');
  for (int i = width - 1; i >= 0 && value != 0; --i, value /= 10)
    s[static_cast<std::size_t>(i)] = static_cast<char>('0' + value % 10);
  return s;
}

// Appends the mod-11 check digit of the digits so far, with weights from 2 upwards
// (cycling up to max_weight) from the right.
void AddCheckDigit(std::string& digits, int max_weight) {
  int sum = 0;
  int weight = 2;
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    sum += (*it - '0') * weight;
    weight = weight == max_weight ? 2 : weight + 1;
  }
  const int rest = sum % 11;
  digits.push_back(static_cast<char>('0' + (rest < 2 ? 0 : 11 - rest)));
}

// Valid CPF and CNPJ numbers, distinct for distinct n: the bases are n through a
// multiplication that is a bijection modulo the power of ten.
std::string Cpf(std::uint64_t n, std::uint64_t seed) {
  // Two calls append the two check digits; the second call also covers the first check digit.
  std::string s = Digits((n * 738197731ull + seed) % 1000000000ull, 9);
  AddCheckDigit(s, 11);
  AddCheckDigit(s, 11);
  return s;
}
std::string Cnpj(std::uint64_t n, std::uint64_t seed) {
  // The base is eight digits, then the branch number 0001; both check digits use weights 2 to 9.
  std::string s = Digits((n * 48271523ull + seed) % 100000000ull, 8) + "0001";
  AddCheckDigit(s, 9);
  AddCheckDigit(s, 9);
  return s;
}

std::string Code(std::uint32_t i) {
  if (i <= kNumericCodes) return Digits(i, 6);
  // For example i = 1000000 gives past 0 and A00000, and i = 3599999 gives past 2599999 and
  // Z99999.
  const std::uint32_t past = i - kNumericCodes - 1;  // A00000, A00001, ...
  return std::string(1, static_cast<char>('A' + past / 100000)) + Digits(past % 100000, 5);
}

// "  ab " gives "ab"; a field of blanks only, or an empty one, gives an empty string.
std::string Trimmed(const std::string& s) {
  const std::size_t first = s.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

// Field order of ZevoCustomerFields().
enum Column {
  kCodigo,
  kNome,
  kFant,
  kCpf,
  kCgc,
  kEmail,
  kFone,
  kCidade,
  kUf,
  kDtcad,
  kLimite,
  kAtivo,
  kObs,
  kColumns
};

}  // namespace

std::vector<FieldDef> ZevoCustomerFields() {
  return {{"CODIGO_CLI", 'C', 6}, {"NOME_CLI", 'C', 40},      {"FANT_CLI", 'C', 30},
          {"CPF_CLI", 'C', 11},   {"CGC_CLI", 'C', 14},       {"EMAIL", 'C', 60},
          {"FONE_CLI", 'C', 15},  {"CIDADE_CLI", 'C', 25},    {"UF_CLI", 'C', 2},
          {"DTCAD_CLI", 'D', 8},  {"LIMITE_CLI", 'N', 12, 2}, {"ATIVO_CLI", 'L', 1},
          {"OBS", 'M', 10}};
}

std::vector<IndexFileDef> ZevoCustomerIndexes(const std::string& dir) {
  // Each index file holds one tag named like the file, keyed on the whole field, with an empty
  // third TagDef member.
  const auto file = [&dir](const char* tag, const char* key) {
    return IndexFileDef{dir + "/" + tag + ".CDX", {TagDef{tag, key, ""}}};
  };
  return {file("INDCODCL", "CODIGO_CLI"), file("INDNOMCL", "NOME_CLI"), file("INDCGCCL", "CGC_CLI"),
          file("INDFATCL", "FANT_CLI"), file("INDCPFCL", "CPF_CLI")};
}

void WriteZevoCustomers(const std::string& dir, std::uint32_t count, std::uint64_t seed,
                        const ZevoOptions& options) {
  if (count > kMaxCustomers)
    throw DataError("At most " + std::to_string(kMaxCustomers) + " customers have a code");
  const std::string dbf_path = dir + "/" + std::string(kTableName);
  const std::string csv_path = dir + "/" + std::string(kCsvName);
  std::unique_ptr<std::ofstream> csv;
  if (options.write_csv) {
    // Going through std::u8string reads the path's bytes as UTF-8 on every platform; binary mode
    // keeps each "\n" a single byte.
    const std::filesystem::path path(std::u8string(csv_path.begin(), csv_path.end()));
    csv = std::make_unique<std::ofstream>(path, std::ios::binary | std::ios::trunc);
    if (!*csv) throw DataError("Cannot create file: " + csv_path);
    constexpr std::string_view kHeaderLine = "recno,deleted,cpf_cli,cgc_cli,email\n";
    csv->write(kHeaderLine.data(), static_cast<std::streamsize>(kHeaderLine.size()));
  }
  std::string line;

  // The table is written with code page 850.
  xbase::TableWriter table(dbf_path, options.flavor, ZevoCustomerFields(), 850);
  Rng rng{{seed}};
  // Limits the offset to below 1000000007, so n * multiplier + offset stays far inside 64 bits for
  // every allowed n.
  const std::uint64_t doc_seed = seed % 1000000007ull;
  // Reused for each record and cleared at the top of each loop pass. A field that no branch fills
  // is left as an empty string, which is how a record ends up with no CPF, CGC, e-mail or note.
  std::vector<std::string> v(kColumns);
  // Each record takes its draws from rng in a fixed order, so adding, removing or moving a draw
  // changes every later record for the same seed.
  for (std::uint32_t i = 1; i <= count; ++i) {
    for (std::string& s : v) s.clear();
    v[kCodigo] = Code(i);
    // kind picks the record's shape: 0-59 and 96-99 are persons with a CPF, 60-87 companies (60-84
    // with a CNPJ only, 85-87 also with a CPF), 88-90 persons with no document, 91-93 repeat an
    // earlier CPF, 94 a punctuated CPF in CGC, 95 a CPF with a blank first digit.
    const std::uint32_t kind = rng.Below(100);
    const bool company = kind >= 60 && kind < 88;
    if (company) {
      v[kNome].append(rng.Pick(kTrades)).append(" ").append(rng.Pick(kTradeNames));
      v[kFant] = v[kNome];
      v[kNome].append(" ").append(rng.Pick(kCompanySuffixes));
    } else {
      v[kNome].append(rng.Pick(kFirstNames)).append(" ").append(rng.Pick(kLinks));
      v[kNome].append(rng.Pick(kSurnames));
      const std::string_view last = rng.Pick(kSurnames);
      // The second surname is added only when the name still fits the 40-character NOME_CLI field.
      if (v[kNome].size() + 1 + last.size() <= 40) v[kNome].append(" ").append(last);
    }
    if (kind < 60 || kind >= 96) {
      v[kCpf] = Cpf(i, doc_seed);
    } else if (kind < 85) {
      v[kCgc] = Cnpj(i, doc_seed);
    } else if (kind < 88) {  // a company registered with its owner's CPF too
      v[kCpf] = Cpf(i, doc_seed);
      v[kCgc] = Cnpj(i, doc_seed);
    } else if (kind < 91) {
      // neither document
    } else if (kind < 94) {  // the same person registered again
      // Copies the CPF of one of the up to 1000 records just before this one, from i-1 back to
      // i-1000. Record 1 has nothing earlier, so it keeps its own CPF.
      v[kCpf] = Cpf(i > 1 ? i - 1 - rng.Below(std::min<std::uint32_t>(i - 1, 1000)) : i, doc_seed);
    } else if (kind < 95) {  // a CPF typed with its punctuation into the CNPJ field
      const std::string d = Cpf(i, doc_seed);
      v[kCgc] = d.substr(0, 3) + "." + d.substr(3, 3) + "." + d.substr(6, 3) + "-" + d.substr(9);
    } else {  // a CPF with a leading zero stored as a number: the zero became a blank
      std::string d = Cpf(i, doc_seed);
      d[0] = ' ';
      v[kCpf] = d;
    }
    if (rng.Below(100) < 70) {
      const std::string_view words = company ? v[kFant] : v[kNome];
      const std::size_t space = words.find(' ');
      std::string local = AsciiLower(words.substr(0, space));
      if (space != std::string_view::npos)
        local += "." + AsciiLower(words.substr(words.rfind(' ') + 1));
      v[kEmail] = local + std::to_string(i) + (company ? "@empresa.example" : "@example.com.br");
      // One address in twenty is upper-cased as a whole.
      if (rng.Below(20) == 0)
        for (char& c : v[kEmail])
          c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    const City& city = rng.Pick(kCities);
    // The phone number is the city's area code, then a first group of 2000 to 9999 and a second of
    // 0000 to 9999.
    v[kFone] = "(" + std::string(city.ddd) + ") " + Digits(2000 + rng.Below(8000), 4) + "-" +
               Digits(rng.Below(10000), 4);
    v[kCidade] = city.name;
    v[kUf] = city.uf;
    // Days only go up to 28, so every year and month combination gives a valid date; years run
    // from 1995 to 2025.
    v[kDtcad] = Digits(1995 + rng.Below(31), 4) + Digits(1 + rng.Below(12), 2) +
                Digits(1 + rng.Below(28), 2);
    // A multiple of 50 between 0 and 99950, written with two decimals for N 12.2.
    const std::uint32_t limit = rng.Below(2000) * 50;
    v[kLimite] = std::to_string(limit) + ".00";
    v[kAtivo] = rng.Below(10) == 0 ? "F" : "T";
    if (rng.Below(100) < 3) v[kObs] = rng.Pick(kNotes);
    const bool deleted = rng.Below(100) < 2;
    table.Append(v, deleted);
    if (csv) {
      line = std::to_string(i);
      // The CSV holds the trimmed values, so a CPF with a blank first digit appears there with ten
      // digits.
      line.append(deleted ? ",1," : ",0,").append(Trimmed(v[kCpf])).append(",");
      line.append(Trimmed(v[kCgc])).append(",").append(Trimmed(v[kEmail])).append("\n");
      csv->write(line.data(), static_cast<std::streamsize>(line.size()));
    }
  }
  // The index builder reads the file at dbf_path, so it runs only after the table is closed.
  table.Close();
  if (csv) {
    csv->close();
    // Closing first makes any failed write show in the stream state checked here.
    if (!*csv) throw DataError("Cannot write file: " + csv_path);
  }
  if (options.indexes) xbase::BuildIndexes(dbf_path, ZevoCustomerIndexes(dir));
}

}  // namespace testdata
