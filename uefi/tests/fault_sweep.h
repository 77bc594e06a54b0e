// Fault injection on every firmware call of a scenario: the scenario runs
// once on a fresh fake firmware to learn the calls it makes, then once more
// for each of them, on a fresh firmware again, with that one call (the n-th
// of its service) failing. The check judges each run; it sees which call
// failed (none for the first run).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fake_firmware.h"
#include "firmware_case.h"

struct fault_point {
    fake_efi::service which;
    unsigned nth;  // 1-based, among the calls of that service
};

inline std::string describe(const std::optional<fault_point>& f) {
    if (!f) return "no fault";
    return std::string(fake_efi::service_name(f->which)) + " #" + std::to_string(f->nth);
}

// setup(fw) builds the firmware (a firmware_case's, every model enabled);
// run(fw) runs the code under test; check(fw, fault) judges the outcome.
// Failures in either carry the fault's name. Console output is never
// faulted: a failing console only loses text.
inline void sweep_faults(const std::function<void(fake_efi::fake_firmware&)>& setup,
                         const std::function<void(fake_efi::fake_firmware&)>& run,
                         const std::function<void(fake_efi::fake_firmware&, const std::optional<fault_point>&)>& check,
                         EFI_STATUS status = EFI_DEVICE_ERROR) {
    std::vector<fault_point> points;
    auto once = [&](const std::optional<fault_point>& fault) {
        SCOPED_TRACE(describe(fault));
        firmware_case fresh;
        fake_efi::fake_firmware& fw = fresh.fw;
        setup(fw);
        unsigned before = static_cast<unsigned>(fw.call_log().size());
        if (fault) fw.fail_once(fault->which, status, fault->nth + fw.calls(fault->which));
        run(fw);
        if (!fault) {
            unsigned seen[static_cast<unsigned>(fake_efi::service::count)] = {};
            for (size_t i = before; i < fw.call_log().size(); ++i) {
                fake_efi::service s = fw.call_log()[i];
                unsigned n = ++seen[static_cast<unsigned>(s)];
                if (s != fake_efi::service::con_out_output_string) points.push_back({s, n});
            }
        }
        check(fw, fault);
    };
    once(std::nullopt);
    ASSERT_FALSE(points.empty());
    for (const fault_point& p : points) once(p);
}
