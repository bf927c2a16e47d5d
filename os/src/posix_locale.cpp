// A UTF-8 character type for one thread for a while, on Linux. The Firebird client turns
// a UTF-8 path into the locale's character set before it opens the file, so a path with
// accents fails under the "C" locale a program starts in.
#include <langinfo.h>
#include <locale.h>

#include <cstring>

#include "os/os.h"

namespace os {

Utf8ThreadLocale::Utf8ThreadLocale() {
  if (std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0) return;
  locale_t base = duplocale(LC_GLOBAL_LOCALE);
  if (base == nullptr) return;
  locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", base);
  if (utf8 == nullptr) {
    freelocale(base);  // newlocale leaves its base alone when it fails
    return;
  }
  utf8_ = utf8;
  previous_ = uselocale(utf8);
}

Utf8ThreadLocale::~Utf8ThreadLocale() {
  if (utf8_ == nullptr) return;
  uselocale(static_cast<locale_t>(previous_));
  freelocale(static_cast<locale_t>(utf8_));
}

}  // namespace os
