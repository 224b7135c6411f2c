#include "transport/telnet_layer.h"

#include <libtelnet.h>

namespace {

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

// The NUL or LF right after a CR is the line end's second half, not a key.
void TakeData(TelnetLayer* layer, const char* bytes, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    uint8_t byte = static_cast<uint8_t>(bytes[i]);
    bool line_end_tail = layer->after_cr && (byte == kNul || byte == kLf);
    layer->after_cr = byte == kCr;
    if (!line_end_tail && layer->received != nullptr) layer->received->push_back(byte);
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
  layer->received = data;
  telnet_recv(layer->telnet, reinterpret_cast<const char*>(bytes), size);
  layer->received = nullptr;
}

void TelnetSend(TelnetLayer* layer, const uint8_t* bytes, std::size_t size) {
  if (layer->telnet == nullptr || size == 0) return;
  telnet_send(layer->telnet, reinterpret_cast<const char*>(bytes), size);
}
