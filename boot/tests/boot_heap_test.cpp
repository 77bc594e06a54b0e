// The boot heap's allocation and release rules.
#include <gtest/gtest.h>

#include "boot/boot_heap.h"
#include "image/host_globals.h"

namespace {

class BootHeap : public ::testing::Test {
protected:
    void SetUp() override { host_boot_heap_reset(area_, sizeof area_); }
    uintptr_t start() const { return reinterpret_cast<uintptr_t>(area_); }
    alignas(8) uint8_t area_[65536];
};

TEST_F(BootHeap, FirstRequestStartsAtTheHeapStart) {
    void* p = boot_heap_alloc(1208);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p), start());
    EXPECT_EQ(boot_heap_next, start() + 1208);
    EXPECT_EQ(boot_heap_live_count, 1u);
    // The next block starts at the next multiple of 8.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(boot_heap_alloc(3)), start() + 1208);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(boot_heap_alloc(8)), start() + 1216);
}

TEST_F(BootHeap, BlockEndingAtTheHeapEndIsRefused) {
    EXPECT_EQ(boot_heap_alloc(65536), nullptr);
    EXPECT_EQ(boot_heap_live_count, 0u);
    host_boot_heap_reset(area_, sizeof area_);
    EXPECT_NE(boot_heap_alloc(65535), nullptr);
    EXPECT_EQ(boot_heap_live_count, 1u);
}

TEST_F(BootHeap, RefusalExhaustsTheHeapUntilItRewinds) {
    void* a = boot_heap_alloc(1000);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(boot_heap_alloc(65000), nullptr);
    EXPECT_EQ(boot_heap_alloc(16), nullptr);  // would have fitted before the refusal
    EXPECT_EQ(boot_heap_live_count, 1u);
    boot_heap_release(a);
    EXPECT_EQ(boot_heap_next, start());
    EXPECT_EQ(reinterpret_cast<uintptr_t>(boot_heap_alloc(16)), start());
}

TEST_F(BootHeap, RewindsOnlyWhenTheLastBlockIsReleased) {
    void* a = boot_heap_alloc(100);
    void* b = boot_heap_alloc(100);
    boot_heap_release(a);
    EXPECT_EQ(boot_heap_live_count, 1u);
    EXPECT_EQ(boot_heap_next, start() + 204);
    boot_heap_release(b);
    EXPECT_EQ(boot_heap_live_count, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(boot_heap_alloc(1)), start());
}

TEST_F(BootHeap, NegativeAndZeroSizes) {
    EXPECT_EQ(boot_heap_alloc(-1), nullptr);
    EXPECT_EQ(boot_heap_next, 0u);
    EXPECT_EQ(boot_heap_live_count, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(boot_heap_alloc(0)), start());
    EXPECT_EQ(boot_heap_live_count, 1u);
}

TEST_F(BootHeap, HugeRequestNearTheTopOfTheAddressSpaceIsRefused) {
    // A block whose end would wrap past the top of the address space must
    // not be granted as if it were small.
    const uintptr_t top = ~uintptr_t{0} - 0x10000;
    boot_heap_start = top;
    boot_heap_end = top + 0x8000;
    boot_heap_next = 0;
    EXPECT_EQ(boot_heap_alloc(0x7fffffff), nullptr);
    EXPECT_EQ(boot_heap_live_count, 0u);
    // Nor may it leave a wrapped end behind for the next request (the
    // image's 32-bit cases run in tests/bare/boot_heap_bare.cpp).
    EXPECT_GE(boot_heap_next, boot_heap_end);
    EXPECT_EQ(boot_heap_alloc(8), nullptr);
    EXPECT_EQ(boot_heap_live_count, 0u);
}

}  // namespace
