/*
 * Answers questions about the machine's identity from one state block, which the setters change
 * and a machine reset replaces whole. The model byte and the configuration table are separate:
 * setting one leaves the other as it was.
 */
#include "pc/bios_machine.h"

#include "common/module_reset.h"

namespace upleech {

namespace {

constexpr uint8_t kAtModelByte = 0xFC;

struct BiosMachineState {
  uint8_t model_byte = kAtModelByte;
  bool configuration_service = false;
  // INT 15h C0h table: word length, model, submodel, BIOS revision, features.
  uint8_t configuration_table[10] = {8, 0, 0, 0, 0, 0, 0, 0, 0, 0};
};

BiosMachineState Bios;

}  // namespace

uint8_t BiosModelByte() { return Bios.model_byte; }

bool BiosSystemConfiguration(const uint8_t*& table) {
  if (!Bios.configuration_service) return true;
  table = Bios.configuration_table;
  return false;
}

void SetBiosModelByte(uint8_t model) { Bios.model_byte = model; }

void SetBiosConfigurationTable(uint8_t model, uint8_t submodel) {
  Bios.configuration_service = true;
  Bios.configuration_table[2] = model;
  Bios.configuration_table[3] = submodel;
}

// The table keeps its last model and submodel; the flag alone decides whether the service answers.
void RemoveBiosConfigurationTable() { Bios.configuration_service = false; }

void ResetBiosMachine() { Bios = BiosMachineState{}; }

namespace {
[[maybe_unused]] const bool kResetRegistered =
    RegisterModuleReset(ResetPhase::kMachine, "bios machine", ResetBiosMachine);
}  // namespace

}  // namespace upleech
