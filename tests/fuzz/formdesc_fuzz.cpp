// libFuzzer target over the window description reader: any text either fails with a
// message or reads into a tree that writes out and reads back to the same text.
#include <cstdlib>

#include "formdesc.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  const QByteArray text(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  formdesc::Object root;
  QString error;
  if (!formdesc::Parse(text, &root, &error)) {
    if (error.isEmpty()) std::abort();  // a failure always says why
    return 0;
  }
  const QByteArray written = formdesc::Write(root);
  formdesc::Object again;
  if (!formdesc::Parse(written, &again, &error)) std::abort();
  if (formdesc::Write(again) != written) std::abort();
  return 0;
}
