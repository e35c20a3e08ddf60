// Fuzz target: the hit collector of query requests on arbitrary engine hits
// and TIMELIST entries. The checks are those of
// tests/search/hit_collector_fuzz_driver.h, which the test run replays on
// the kept corpus.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "search/hit_collector_fuzz_driver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 16)) return 0;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (!vantrel::CheckHitCollectorInput(bytes)) __builtin_trap();
  return 0;
}
