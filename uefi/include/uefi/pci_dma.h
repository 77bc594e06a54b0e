// Stopping PCI devices from reaching memory on their own before boot
// services end ("efi=disable_early_pci_dma").
#pragma once

// Disconnects the firmware drivers of every PCI device off bus 0 (VGA-
// compatible displays excepted), then clears the Bus Master Enable bit of
// every PCI-to-PCI bridge. A device that cannot be read is passed over;
// handles that cannot be listed end the call after an error line.
void disable_pci_bus_mastering();
