/*
 * Looks transport kinds up by exact name in one fixed table, whose order is also the order of the
 * listed names.
 */
#include "transport/kinds.h"

#include <string>

namespace upleech {

namespace {

const TransportKind* const kKinds[] = {
    &kTelnetListenKind, &kTcpListenKind, &kTelnetFdKind, &kFdKind,
    &kTtyKind,          &kPtyKind,       &kStdioKind,
};

}  // namespace

const TransportKind* FindTransportKind(const std::string& name) {
  for (const TransportKind* kind : kKinds) {
    if (name == kind->name) return kind;
  }
  return nullptr;
}

std::string TransportKindNames() {
  std::string names;
  // Only the first name finds the string empty, so it gets no comma.
  for (const TransportKind* kind : kKinds) names += std::string(names.empty() ? "" : ", ") + kind->name;
  return names;
}

}  // namespace upleech
