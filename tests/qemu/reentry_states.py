"""The UEFI re-entry point in each processor state firmware may leave:
Supervisor or HYP mode, with that mode's MMU off or on. A bare-metal probe
stands in for the firmware (tests/bare/reentry_probe.S), puts the processor
into the state and calls uefi_reentry of a packed image; the demo kernel
must then be entered under the kernel entry contract of the UEFI road."""

import os

import kelvo_qemu as q

IMAGE = os.path.join(q.HOST_BUILD_DIR, "tests", "images", "demo.img")
PROBES = os.path.join(q.ARM_BUILD_DIR, "tests", "bare")
TREE = q.virt_tree_address(512)  # QEMU's tree, handed to the probe in r2
KERNEL = 0x44008000        # where the probe asks for the kernel


def boot(hyp, mmu_on):
    machine = "virt,virtualization=on" if hyp else "virt"
    probe = os.path.join(PROBES, "reentry-probe-%s.bin" % ("mmu_on" if mmu_on else "mmu_off"))
    r = q.run(q.qemu_command(machine, "cortex-a15", 512, [
        "-kernel", probe, "-device", f"loader,file={IMAGE},addr=0x42000000,force-raw=on"]))
    q.check_entry_contract(r, 0xFFFFFFFF, TREE, KERNEL, mode="hyp" if hyp else "svc")
    return r


def case_reentry_svc_mmu_off():
    boot(hyp=False, mmu_on=False)


def case_reentry_svc_mmu_on():
    # The firmware's translation and caches stay on for the decompression;
    # caches_disable turns them off for the kernel.
    boot(hyp=False, mmu_on=True)


def case_reentry_hyp_mmu_off():
    # Dropped to Supervisor mode for the decompression, back in HYP for the
    # kernel with IRQ, FIQ and asynchronous aborts masked.
    r = boot(hyp=True, mmu_on=False)
    q.check(r.value("abort") == "masked", "asynchronous aborts not masked", r)


def case_reentry_hyp_mmu_on():
    # Stays in HYP mode on the firmware's HYP tables; the launch turns the
    # HYP MMU and data cache off through slot 0x08.
    boot(hyp=True, mmu_on=True)


CASES = {name[len("case_"):]: fn for name, fn in globals().items() if name.startswith("case_")}

if __name__ == "__main__":
    q.main(CASES)
