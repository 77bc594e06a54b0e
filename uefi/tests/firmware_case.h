// A fresh fake firmware with every model enabled, named by the stub's
// system-table pointer, for table-driven tests and fault sweeps that need
// one per case or run (only one fake firmware may exist at a time).
#pragma once

#include "fake_firmware.h"
#include "stub_test_support.h"
#include "uefi/stub_globals.h"

struct firmware_case {
    fake_efi::fake_firmware fw;
    firmware_case() {
        reset_stub_globals();
        stub_system_table = fw.system_table();
        fw.enable_all();
    }
    ~firmware_case() { reset_stub_globals(); }
    firmware_case(const firmware_case&) = delete;
    firmware_case& operator=(const firmware_case&) = delete;
};
