#include "transport/telnet_layer.h"

#include <libtelnet.h>

#include <cstring>

#include "pc/trace.h"

namespace upleech {

namespace {

using Guard = TelnetGuardState;

constexpr uint8_t kCr = 0x0D;
constexpr uint8_t kLf = 0x0A;
constexpr uint8_t kNul = 0x00;

// What we agree to: {option, our side, the caller's side}.
const telnet_telopt_t kOptions[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};

// An IAC and the byte after it, outside a subnegotiation: IAC SB opens one,
// anything else is passed on whole (IAC WILL/WONT/DO/DONT waits for its
// option byte).
void GuardAfterIac(TelnetLayer* layer, uint8_t byte) {
  if (byte == TELNET_SB) {
    layer->guard = Guard::kSubOption;
    return;
  }
  layer->passed.push_back(TELNET_IAC);
  layer->passed.push_back(byte);
  bool negotiation = byte >= TELNET_WILL && byte <= TELNET_DONT;
  layer->guard = negotiation ? Guard::kOption : Guard::kData;
}

// One byte through the guard: passed on or dropped, and the next state.
void GuardByte(TelnetLayer* layer, uint8_t byte) {
  switch (layer->guard) {
    case Guard::kData:
      if (byte == TELNET_IAC) {
        layer->guard = Guard::kIac;
      } else {
        layer->passed.push_back(byte);
      }
      return;
    case Guard::kIac:
      GuardAfterIac(layer, byte);
      return;
    case Guard::kOption:
      layer->passed.push_back(byte);
      layer->guard = Guard::kData;
      return;
    case Guard::kSubOption:
      layer->guard = Guard::kSubData;
      return;
    case Guard::kSubData:
      if (byte == TELNET_IAC) layer->guard = Guard::kSubIac;
      return;
    case Guard::kSubIac:
      if (byte == TELNET_SE) {
        layer->guard = Guard::kData;
      } else if (byte == TELNET_IAC) {
        layer->guard = Guard::kSubData;  // an escaped 0xFF inside it
      } else {
        GuardAfterIac(layer, byte);  // a broken one ends at the command
      }
      return;
  }
}

// Runs the caller's bytes through the guard into layer->passed. Plain data
// is copied a run at a time.
void GuardBytes(TelnetLayer* layer, const uint8_t* bytes, std::size_t size) {
  layer->passed.clear();
  const uint8_t* end = bytes + size;
  while (bytes < end) {
    if (layer->guard == Guard::kData) {
      const void* iac = std::memchr(bytes, TELNET_IAC, static_cast<std::size_t>(end - bytes));
      const uint8_t* run_end = iac == nullptr ? end : static_cast<const uint8_t*>(iac);
      layer->passed.insert(layer->passed.end(), bytes, run_end);
      bytes = run_end;
      if (bytes == end) break;
    }
    GuardByte(layer, *bytes++);
  }
}

// The NUL or LF right after a CR is the line end's second half, not a key.
void TakeData(TelnetLayer* layer, const char* bytes, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    uint8_t byte = static_cast<uint8_t>(bytes[i]);
    bool line_end_tail = layer->after_cr && (byte == kNul || byte == kLf);
    layer->after_cr = byte == kCr;
    if (!line_end_tail && layer->received != nullptr) layer->received->push_back(byte);
  }
}

// A command from the caller as a trace line: the command and its option.
void TraceTelnetEvent(const telnet_event_t& event) {
  switch (event.type) {
    case TELNET_EV_IAC: TraceLine(kTraceTelnet, "IAC %02X", event.iac.cmd); break;
    case TELNET_EV_WILL: TraceLine(kTraceTelnet, "WILL %u", event.neg.telopt); break;
    case TELNET_EV_WONT: TraceLine(kTraceTelnet, "WONT %u", event.neg.telopt); break;
    case TELNET_EV_DO: TraceLine(kTraceTelnet, "DO %u", event.neg.telopt); break;
    case TELNET_EV_DONT: TraceLine(kTraceTelnet, "DONT %u", event.neg.telopt); break;
    case TELNET_EV_SUBNEGOTIATION:
      TraceLine(kTraceTelnet, "SB %u, %zu bytes", event.sub.telopt, event.sub.size);
      break;
    case TELNET_EV_WARNING:
    case TELNET_EV_ERROR: TraceLine(kTraceTelnet, "protocol error"); break;
    default: TraceLine(kTraceTelnet, "event %d", static_cast<int>(event.type)); break;
  }
}

void OnTelnetEvent(telnet_t*, telnet_event_t* event, void* user_data) {
  auto* layer = static_cast<TelnetLayer*>(user_data);
  switch (event->type) {
    case TELNET_EV_DATA:
      TakeData(layer, event->data.buffer, event->data.size);
      break;
    case TELNET_EV_SEND:
      if (layer->output != nullptr) {
        layer->output(layer->output_context, reinterpret_cast<const uint8_t*>(event->data.buffer),
                      event->data.size);
      }
      break;
    default:
      // Commands, subnegotiation, warnings: nothing reaches the door.
      if (TraceOn(kTraceTelnet)) TraceTelnetEvent(*event);
      break;
  }
}

}  // namespace

bool TelnetStart(TelnetLayer* layer, TelnetOutput output, void* context) {
  TelnetStop(layer);
  layer->output = output;
  layer->output_context = context;
  layer->telnet = telnet_init(kOptions, OnTelnetEvent, 0, layer);
  if (layer->telnet == nullptr) return false;
  telnet_negotiate(layer->telnet, TELNET_WILL, TELNET_TELOPT_ECHO);
  telnet_negotiate(layer->telnet, TELNET_WILL, TELNET_TELOPT_SGA);
  telnet_negotiate(layer->telnet, TELNET_DO, TELNET_TELOPT_SGA);
  telnet_negotiate(layer->telnet, TELNET_WILL, TELNET_TELOPT_BINARY);
  telnet_negotiate(layer->telnet, TELNET_DO, TELNET_TELOPT_BINARY);
  return true;
}

void TelnetStop(TelnetLayer* layer) {
  if (layer->telnet != nullptr) telnet_free(layer->telnet);
  *layer = TelnetLayer{};
}

void TelnetReceive(TelnetLayer* layer, const uint8_t* bytes, std::size_t size,
                   std::vector<uint8_t>* data) {
  if (layer->telnet == nullptr || size == 0) return;
  GuardBytes(layer, bytes, size);
  if (layer->passed.empty()) return;
  layer->received = data;
  telnet_recv(layer->telnet, reinterpret_cast<const char*>(layer->passed.data()),
              layer->passed.size());
  layer->received = nullptr;
}

void TelnetSend(TelnetLayer* layer, const uint8_t* bytes, std::size_t size) {
  if (layer->telnet == nullptr || size == 0) return;
  telnet_send(layer->telnet, reinterpret_cast<const char*>(bytes), size);
}

}  // namespace upleech
