/*
 * Reduces a set of port views to one 64-bit number, so that two sets can be compared by a single
 * integer. port_fingerprint sorts pointers to the entries, writes the entries into one byte string
 * and hands it to siphash13, which mixes it into a SipState in words of eight bytes. Bytes are
 * placed by shifts, so the result does not depend on the machine's byte order.
 */
#include "daemon/fingerprint.h"

#include <algorithm>
#include <string>

namespace tarnwick::daemon {
namespace {

constexpr std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
  // The initialisation constants xored with a zero key.
  std::uint64_t v0 = 0x736f6d6570736575ULL;
  std::uint64_t v1 = 0x646f72616e646f6dULL;
  std::uint64_t v2 = 0x6c7967656e657261ULL;
  std::uint64_t v3 = 0x7465646279746573ULL;

  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
  void compress(std::uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
  }
};

// n is at most 8, as the highest shift is then 56; 0 gives 0 without reading p.
std::uint64_t load_le(const unsigned char* p, std::size_t n) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < n; ++i) value |= std::uint64_t{p[i]} << (8 * i);
  return value;
}

void append_le(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

}  // namespace

std::uint64_t siphash13(std::string_view message) {
  SipState s;
  const auto* bytes = reinterpret_cast<const unsigned char*>(message.data());
  const std::size_t whole = message.size() / 8 * 8;
  for (std::size_t i = 0; i < whole; i += 8) s.compress(load_le(bytes + i, 8));
  // The last word holds the length modulo 256 in its top byte and the 0 to 7 leftover bytes below.
  // A 25-byte message ending in 0xFF leaves one byte after 24 and gives 0x19000000000000FF.
  const std::uint64_t last =
      (std::uint64_t{message.size()} & 0xFF) << 56 | load_le(bytes + whole, message.size() - whole);
  s.compress(last);
  s.v2 ^= 0xFF;
  for (int i = 0; i < 3; ++i) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::uint64_t port_fingerprint(const std::vector<core::PortView>& ports) {
  // The pointers refer into ports, which outlives them, so no view is copied for the sort.
  std::vector<const core::PortView*> sorted;
  sorted.reserve(ports.size());
  for (const auto& view : ports) sorted.push_back(&view);
  std::stable_sort(sorted.begin(), sorted.end(), [](const core::PortView* a, const core::PortView* b) {
    if (a->port != b->port) return a->port < b->port;
    return a->process.pid < b->process.pid;
  });
  std::string message;
  for (const core::PortView* view : sorted) {
    append_le(message, view->port, 2);
    append_le(message, view->process.pid, 4);
    message += view->process.name;
    message += '\xFF';
  }
  return siphash13(message);
}

}  // namespace tarnwick::daemon
