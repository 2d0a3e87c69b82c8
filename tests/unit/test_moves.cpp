// The row decoder's short moves: for every length up to a row, exactly the
// bytes asked for are written, and they are the right ones.
#include <gtest/gtest.h>

#include <array>

#include "vs_pntg.h"
#include "vsd_moves.h"

namespace {

constexpr uint32_t kGuard = 16;
constexpr uint8_t kUntouched = 0xEE;

TEST(RowMoves, FillAndCopyWriteExactlyTheFirstNBytes) {
  static_assert(pntg_moves::kMoveMax == VW_ROW_BYTES, "a move takes at most one row");
  std::array<uint8_t, 128> src;
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 7 + 1);
  for (uint32_t n = 0; n <= pntg_moves::kMoveMax; ++n) {
    SCOPED_TRACE(n);
    std::array<uint8_t, kGuard + 72 + kGuard> filled, copied;
    filled.fill(kUntouched);
    copied.fill(kUntouched);
    pntg_moves::Fill(filled.data() + kGuard, 0x3C, n);
    pntg_moves::Copy(copied.data() + kGuard, src.data(), n);
    for (uint32_t i = 0; i < filled.size(); ++i) {
      const bool inside = i >= kGuard && i < kGuard + n;
      ASSERT_EQ(filled[i], inside ? 0x3C : kUntouched) << "fill, byte " << i;
      ASSERT_EQ(copied[i], inside ? src[i - kGuard] : kUntouched) << "copy, byte " << i;
    }
  }
}

}  // namespace
