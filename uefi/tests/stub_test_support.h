// Shared set-up of the stub's host tests: a fake firmware that the stub's
// system-table pointer names, and the stub's variables at their load values.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_firmware.h"

// Puts every variable of the stub back to its value at load.
void reset_stub_globals();

class stub_test : public ::testing::Test {
protected:
    stub_test();
    ~stub_test() override;

    fake_efi::fake_firmware fw;
};

// The bytes of a UTF-16 text, without a terminator.
std::vector<uint8_t> utf16_bytes(const std::u16string& text);
