// Catalogue load: any text either loads or leaves an empty catalogue with a
// message.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ui_ingame/native_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  KelvantorV4::NativeTextCatalog catalog;
  std::string error;
  const bool ok = catalog.load(text, size % 2 ? "fr" : "", error);
  if (!ok && (catalog.size() != 0 || error.empty())) std::abort();
  if (ok && !error.empty()) std::abort();
  return 0;
}
