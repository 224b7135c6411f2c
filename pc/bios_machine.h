#pragma once
// The BIOS's machine identity: the model byte at F000:FFFE and the system
// configuration service INT 15h AH=C0h.
//
// The emulated machine is a plain AT: model byte FCh, and INT 15h C0h is
// not supported (carry set, ES:BX untouched). Tests can make it any other
// machine.
#include <cstdint>

namespace upleech {

// The byte at F000:FFFE.
uint8_t BiosModelByte();

// INT 15h AH=C0h. table plays ES:BX: left as it was when the service is
// absent; otherwise set to the configuration table (offset 2 model byte,
// offset 3 submodel byte, offset 5 feature byte 1). Returns the carry flag:
// true when the service is absent.
bool BiosSystemConfiguration(const uint8_t*& table);

// Test settings.
void SetBiosModelByte(uint8_t model);
// Installs the INT 15h C0h service answering with this model and submodel.
void SetBiosConfigurationTable(uint8_t model, uint8_t submodel);
void RemoveBiosConfigurationTable();

// Back to the plain AT.
void ResetBiosMachine();

}  // namespace upleech
