// The one parallel helper for pixel work: split rows into bands and run a callback per band on
// the data-parallel pool (oneTBB).
//
//   parallel_rows(view.height(), [&](std::uint32_t y0, std::uint32_t y1) {
//     for (std::uint32_t y = y0; y < y1; ++y) process(view.row(y));
//   });
//
// The callback is called once per band, never per pixel, so the type-erased call costs nothing
// measurable; the inner loops stay in the caller's code. Bands are at least `min_band_rows` rows
// and never overlap, so a kernel whose rows are independent writes each output row exactly once
// and gives the same bytes whatever the number of threads.
//
// set_parallel_enabled(false) makes every later call run all bands in the calling thread, in
// order: tests compare the two modes, and a benchmark can measure the single-threaded path.
//
// Thread safety: parallel_rows may be called from any thread, also from inside a band (nested
// calls share the pool). The switch is a process-wide atomic.
#pragma once

#include <cstdint>
#include <type_traits>
#include <utility>

namespace zavren::support {

// A non-owning reference to a callable taking the band's first row and one past its last.
class RowBandFn {
 public:
  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, RowBandFn>>>
  RowBandFn(F&& f)  // NOLINT: implicit on purpose, like std::function_ref
      : object_(const_cast<void*>(static_cast<const void*>(&f))),
        call_([](void* o, std::uint32_t y0, std::uint32_t y1) {
          (*static_cast<std::remove_reference_t<F>*>(o))(y0, y1);
        }) {}
  void operator()(std::uint32_t y0, std::uint32_t y1) const { call_(object_, y0, y1); }

 private:
  void* object_;
  void (*call_)(void*, std::uint32_t, std::uint32_t);
};

// Runs fn(y0, y1) over [0, rows) in bands of at least `min_band_rows` rows (1 when 0 is given).
// Returns when every band has run. An exception thrown by a band is passed on to the caller after
// the other bands have finished or been cancelled.
void parallel_rows(std::uint32_t rows, RowBandFn fn, std::uint32_t min_band_rows = 8);

// Process-wide switch; on by default.
void set_parallel_enabled(bool enabled);
bool parallel_enabled();

}  // namespace zavren::support
