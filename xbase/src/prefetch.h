// A hint to the processor to bring memory about to be read into its cache: the image's
// searches and the block writes walk arrays in an order the processor cannot guess.
#pragma once

namespace xbase {

inline void Prefetch(const void* p) {
#if defined(__GNUC__) || defined(__clang__)
  __builtin_prefetch(p);
#else
  (void)p;
#endif
}

}  // namespace xbase
