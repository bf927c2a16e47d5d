// Canonical composition over the tables of compose_tables.h: the standard algorithm
// (a mark composes with the last starter unless a mark of the same or a higher class, or
// another starter, stands between them), limited to the compositions the tables hold.
#include "text/compose.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "compose_tables.h"
#include "text/utf8.h"

namespace text {
namespace {

using compose_tables::kMarkClasses;
using compose_tables::kPairs;
using compose_tables::kSingles;

int CombiningClass(char32_t cp) {
  const auto* it =
      std::lower_bound(std::begin(kMarkClasses), std::end(kMarkClasses), cp,
                       [](const compose_tables::MarkClass& m, char32_t c) { return m.mark < c; });
  return it != std::end(kMarkClasses) && it->mark == cp ? it->combining_class : 0;
}

// The character first and second compose, or 0.
char32_t Composed(char32_t first, char32_t second) {
  const auto* it = std::lower_bound(
      std::begin(kPairs), std::end(kPairs), std::pair<char32_t, char32_t>(first, second),
      [](const compose_tables::Pair& p, std::pair<char32_t, char32_t> k) {
        return p.first != k.first ? p.first < k.first : p.second < k.second;
      });
  if (it != std::end(kPairs) && it->first == first && it->second == second) return it->composed;
  return 0;
}

char32_t Canonical(char32_t cp) {
  const auto* it =
      std::lower_bound(std::begin(kSingles), std::end(kSingles), cp,
                       [](const compose_tables::Single& s, char32_t c) { return s.from < c; });
  return it != std::end(kSingles) && it->from == cp ? it->to : cp;
}

}  // namespace

bool MayCompose(std::string_view utf8) {
  return std::any_of(utf8.begin(), utf8.end(),
                     [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

bool AppendComposed(std::string_view utf8, std::string* out) {
  if (!MayCompose(utf8)) {
    out->append(utf8);
    return true;
  }
  std::vector<char32_t> result;
  result.reserve(utf8.size());
  std::size_t starter = SIZE_MAX;  // index in result of the last starter
  int last_class = 0;              // class of the last character kept after the starter
  for (std::size_t i = 0; i < utf8.size();) {
    char32_t cp;
    if (!NextUtf8(utf8, &i, &cp)) return false;
    cp = Canonical(cp);
    const int cls = CombiningClass(cp);
    if (starter != SIZE_MAX &&
        (last_class < cls || (last_class == 0 && starter + 1 == result.size()))) {
      if (const char32_t c = Composed(result[starter], cp); c != 0) {
        result[starter] = c;
        continue;
      }
    }
    if (cls == 0) {
      starter = result.size();
      last_class = 0;
    } else {
      last_class = cls;
    }
    result.push_back(cp);
  }
  for (const char32_t cp : result) {
    if (cp < 0x10000) {
      AppendUtf8(cp, *out);
    } else {  // four bytes: outside the code pages, copied as it came
      out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return true;
}

}  // namespace text
