#pragma once
// A first-in first-out queue of bytes that hands out its front as one
// contiguous block, so a transport can write(2) straight from it.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace upleech {

struct ByteQueue {
  std::vector<uint8_t> bytes;
  std::size_t front = 0;  // index of the oldest byte not yet taken
};

inline std::size_t QueuedBytes(const ByteQueue& queue) { return queue.bytes.size() - queue.front; }

inline bool QueueEmpty(const ByteQueue& queue) { return QueuedBytes(queue) == 0; }

// The UART hands its line one byte at a time: that case is a push.
inline void QueueAppend(ByteQueue* queue, const uint8_t* bytes, std::size_t size) {
  if (size == 1) {
    queue->bytes.push_back(bytes[0]);
    return;
  }
  queue->bytes.insert(queue->bytes.end(), bytes, bytes + size);
}

inline void QueuePush(ByteQueue* queue, uint8_t byte) { queue->bytes.push_back(byte); }

inline const uint8_t* QueueFront(const ByteQueue& queue) { return queue.bytes.data() + queue.front; }

// Drops size bytes from the front; the storage is compacted once half of it
// is spent, so a long-lived queue does not grow without bound.
inline void QueueConsume(ByteQueue* queue, std::size_t size) {
  queue->front += size;
  if (queue->front == queue->bytes.size()) {
    queue->bytes.clear();
    queue->front = 0;
  } else if (queue->front > 4096 && queue->front * 2 > queue->bytes.size()) {
    queue->bytes.erase(queue->bytes.begin(), queue->bytes.begin() + queue->front);
    queue->front = 0;
  }
}

inline bool QueuePop(ByteQueue* queue, uint8_t* byte) {
  if (QueueEmpty(*queue)) return false;
  *byte = *QueueFront(*queue);
  QueueConsume(queue, 1);
  return true;
}

inline void QueueClear(ByteQueue* queue) { *queue = ByteQueue{}; }

}  // namespace upleech
