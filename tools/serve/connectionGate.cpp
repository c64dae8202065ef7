/*
 * Keeps one list of connections under one mutex and picks which to cut when room or time runs out.
 * A connection enters through admit, switches between answering and awaiting, and goes with leave.
 * Cutting marks the entry and calls m_cut, but the entry stays listed until leave.
 */
#include "connectionGate.h"

#include <algorithm>

namespace web {

// Needs m_lock held; the pointer is good only until m_kept next changes size.
ConnectionGate::Kept* ConnectionGate::oldestWaiting(const std::string* address) {
  Kept* oldest = nullptr;
  for (Kept& k : m_kept)
    if (k.waiting && !k.cut && (address == nullptr || k.address == *address) && (oldest == nullptr || k.since < oldest->since))
      oldest = &k;
  return oldest;
}

// Runs m_cut under m_lock, so the callback must not call the gate: std::mutex is not recursive.
void ConnectionGate::cutLocked(Kept& k) {
  k.cut = true;
  m_cut(k.socket);
}

bool ConnectionGate::admit(uintptr_t socket, const std::string& address, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(m_lock);
  // Connections already cut still count until their threads leave: room is what is not cut.
  size_t fromAddress = 0, inAll = 0;
  for (const Kept& k : m_kept) {
    if (k.cut) continue;
    ++inAll;
    if (k.address == address) ++fromAddress;
  }
  if (fromAddress >= kPerAddress) {
    Kept* room = oldestWaiting(&address);
    if (room == nullptr) return false;
    cutLocked(*room);
    // With 64 uncut, 32 from this address, this leaves 63, so the next check cuts nobody else.
    --inAll;
  }
  if (inAll >= kInAll) {
    Kept* room = oldestWaiting(nullptr);
    if (room == nullptr) return false;
    cutLocked(*room);
  }
  m_kept.push_back({socket, address, true, now, false});
  return true;
}

void ConnectionGate::answering(uintptr_t socket) {
  std::lock_guard<std::mutex> lock(m_lock);
  for (Kept& k : m_kept)
    if (k.socket == socket) k.waiting = false;
}

void ConnectionGate::awaiting(uintptr_t socket, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(m_lock);
  for (Kept& k : m_kept)
    if (k.socket == socket) {
      k.waiting = true;
      k.since = now;
    }
}

void ConnectionGate::leave(uintptr_t socket) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_kept.erase(std::remove_if(m_kept.begin(), m_kept.end(), [socket](const Kept& k) { return k.socket == socket; }), m_kept.end());
}

void ConnectionGate::cutExpired(Clock::time_point now) {
  std::lock_guard<std::mutex> lock(m_lock);
  for (Kept& k : m_kept)
    if (k.waiting && !k.cut && now - k.since >= kRequestTime) cutLocked(k);
}

void ConnectionGate::cutAll() {
  std::lock_guard<std::mutex> lock(m_lock);
  for (Kept& k : m_kept)
    if (!k.cut) cutLocked(k);
}

size_t ConnectionGate::count() const {
  std::lock_guard<std::mutex> lock(m_lock);
  // Counts cut entries whose threads have not left, so it can exceed kInAll.
  return m_kept.size();
}

}  // namespace web
