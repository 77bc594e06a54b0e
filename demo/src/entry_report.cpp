// The entry contract: registers, mode, MMU and caches, run address, and a
// CRC-32 of the kernel's own bytes (proof that decompression was exact).
#include "demo/demo.h"

extern "C" const uint32_t demo_image_size;

namespace {

constexpr uint32_t kModeMask = 0x1f;
constexpr uint32_t kModeSvc = 0x13;
constexpr uint32_t kModeHyp = 0x1a;
// M and C sit at the same bit positions in SCTLR and HSCTLR, so one pair of masks serves both
// registers.
constexpr uint32_t kSctlrM = 1u << 0;
constexpr uint32_t kSctlrC = 1u << 2;

uint32_t read_sctlr() {
    uint32_t v;
    asm volatile("mrc p15, 0, %0, c1, c0, 0" : "=r"(v));
    return v;
}

// HSCTLR belongs to HYP mode; in Supervisor mode this read would be an undefined instruction, so
// the caller checks the mode first.
uint32_t read_hsctlr() {
    uint32_t v;
    asm volatile(".arch_extension virt\n mrc p15, 4, %0, c1, c0, 0" : "=r"(v));
    return v;
}

const char* mode_name(uint32_t mode) {
    switch (mode) {
    case kModeSvc: return "svc";
    case kModeHyp: return "hyp";
    case 0x10: return "usr";
    case 0x11: return "fiq";
    case 0x12: return "irq";
    case 0x17: return "abt";
    case 0x1b: return "und";
    case 0x1f: return "sys";
    default: return "unknown";
    }
}

}  // namespace

// The report lines are all printed before the verdict is formed, so a failed entry still gives a
// full report. r1, r2 and the interrupt masks are printed but do not decide the result.
bool demo_report_entry(const demo_entry_state& s) {
    bool ok = true;
    const uint32_t mode = s.cpsr & kModeMask;
    const uint32_t crc = demo_crc32(reinterpret_cast<const void*>(s.run_address), demo_image_size, 0);

    demo_report_hex("r0", s.r0);
    demo_report_hex("r1", s.r1);
    demo_report_hex("r2", s.r2);
    demo_report_hex("cpsr", s.cpsr);
    demo_report_hex("spsr_svc", s.spsr_svc);
    demo_report_text("mode", mode_name(mode));
    demo_report_text("irq", (s.cpsr & 0x80) != 0 ? "masked" : "unmasked");
    demo_report_text("fiq", (s.cpsr & 0x40) != 0 ? "masked" : "unmasked");
    demo_report_text("abort", (s.cpsr & 0x100) != 0 ? "masked" : "unmasked");
    const uint32_t sctlr = read_sctlr();
    demo_report_hex("sctlr", sctlr);
    // In HYP mode the MMU and data cache in force are governed by HSCTLR, while SCTLR belongs to
    // the PL1 modes, so the verdict must follow HSCTLR there.
    uint32_t control = sctlr;
    if (mode == kModeHyp) {
        control = read_hsctlr();
        demo_report_hex("hsctlr", control);
    }
    demo_report_text("mmu", (control & kSctlrM) != 0 ? "on" : "off");
    demo_report_text("dcache", (control & kSctlrC) != 0 ? "on" : "off");
    demo_report_hex("run_address", s.run_address);
    demo_report_dec("image_size", demo_image_size);
    demo_report_hex("crc32", crc);
    demo_report_dec("cntvct", (uint64_t{s.cntvct_high} << 32) | s.cntvct_low);

    if (s.r0 != 0) ok = false;
    if (mode != kModeSvc && mode != kModeHyp) ok = false;
    if ((control & (kSctlrM | kSctlrC)) != 0) ok = false;
    // The kernel must run 32 KiB above a 2 MiB boundary: 0x40208000 leaves 0x8000 and passes,
    // 0x40010000 leaves 0x10000 and fails.
    if ((s.run_address & 0x1FFFFF) != 0x8000) ok = false;
    return ok;
}
