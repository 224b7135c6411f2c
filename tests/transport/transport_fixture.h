#pragma once
// What the transport tests share: opening a transport from a QV_COMn value,
// driving the idle wait, and the far end's side of a descriptor.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "host/idle.h"
#include "support/fresh_program.h"
#include "transport/com_setting.h"
#include "transport/transport.h"

using namespace upleech;

using Bytes = std::vector<uint8_t>;

inline Bytes AsBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Waits (in the idle wait, so the transport does its work) until done says
// so; false when it never does. Each round sleeps only until something is
// ready or 20 ms pass, so this is not a timing assertion, just a bound.
inline bool PumpUntil(const std::function<bool()>& done, int max_rounds = 500) {
  for (int round = 0; round < max_rounds; ++round) {
    if (done()) return true;
    WaitForActivity(20);
  }
  return done();
}

inline void SendBytes(const SerialLine& line, const Bytes& bytes) {
  for (uint8_t byte : bytes) line.transmit(line.context, byte);
}

inline Bytes ReceiveAll(const SerialLine& line) {
  Bytes got;
  uint8_t byte = 0;
  while (line.receive(line.context, &byte)) got.push_back(byte);
  return got;
}

inline bool Carrier(const SerialLine& line) {
  return (line.modem_inputs(line.context) & kMsrDcd) != 0;
}

// Receives through the line until want bytes have come.
inline Bytes ReceiveCount(const SerialLine& line, std::size_t want) {
  Bytes got;
  PumpUntil([&] {
    Bytes more = ReceiveAll(line);
    got.insert(got.end(), more.begin(), more.end());
    return got.size() >= want;
  });
  return got;
}

// Reads from the far end's descriptor, pumping the door's side meanwhile,
// until want bytes have come.
inline Bytes PeerRead(int fd, std::size_t want) {
  Bytes got;
  PumpUntil([&] {
    uint8_t chunk[4096];
    pollfd ready = {fd, POLLIN, 0};
    while (got.size() < want && poll(&ready, 1, 0) > 0 && (ready.revents & POLLIN) != 0) {
      ssize_t n = read(fd, chunk, std::min(sizeof chunk, want - got.size()));
      if (n <= 0) break;
      got.insert(got.end(), chunk, chunk + n);
    }
    return got.size() >= want;
  });
  return got;
}

inline void PeerWrite(int fd, const Bytes& bytes) {
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// Opens the transport a QV_COMn value names; nullptr with the message in
// *error when it cannot.
inline Transport* OpenValue(const std::string& value, std::string* error) {
  ComSetting setting;
  if (!ParseComSetting(value, &setting, error)) return nullptr;
  return OpenTransport(setting, "QV_COM1", error);
}

class TransportTest : public testing::Test {
 protected:
  void SetUp() override { FreshProgram(); }
  void TearDown() override {
    if (transport_ != nullptr) CloseTransport(transport_, 0);
    for (int fd : peer_fds_) close(fd);
    FreshProgram();
  }

  // Opens value as the transport under test; fails the test when it cannot.
  SerialLine Open(const std::string& value) {
    std::string error;
    transport_ = OpenValue(value, &error);
    EXPECT_NE(transport_, nullptr) << value << ": " << error;
    return transport_ != nullptr ? TransportSerialLine(transport_) : SerialLine{};
  }

  // A descriptor the test closes at the end (unless closed already: -1).
  int Keep(int fd) {
    peer_fds_.push_back(fd);
    return fd;
  }
  void ClosePeer(int fd) {
    close(fd);
    for (int& kept : peer_fds_) {
      if (kept == fd) kept = -1;
    }
    std::erase(peer_fds_, -1);
  }

  Transport* transport_ = nullptr;
  std::vector<int> peer_fds_;
};
