// Which connections the web server keeps, so that slow or idle clients cannot take every thread
// from the one that holds the token: each connection has a thread of its own, at most kPerAddress
// of them from one client address and kInAll in all, and one that has not sent a complete
// request within kRequestTime of its start (or of its previous answer) is cut. When a new
// connection finds its address or the server full, the oldest connection still waiting for its
// request makes room, never one being answered (an event stream, a change): a client that sends
// its request at once is answered however many others trickle.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace web {

class ConnectionGate {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr size_t kPerAddress = 32;
  static constexpr size_t kInAll = 64;
  static constexpr std::chrono::milliseconds kRequestTime{8000};

  // cut(socket) ends a connection's reading and writing at once (its own thread then closes it).
  explicit ConnectionGate(std::function<void(uintptr_t)> cut) : m_cut(std::move(cut)) {}

  // A new connection, waiting for its first request; false when it cannot be kept (everything
  // kept is being answered): the caller closes it.
  bool admit(uintptr_t socket, const std::string& address, Clock::time_point now);
  // Its request is complete and being answered: no deadline while it is.
  void answering(uintptr_t socket);
  // Its answer is sent: it waits for the next request, from now.
  void awaiting(uintptr_t socket, Clock::time_point now);
  // Its thread is done with it; after this the gate never touches the socket again.
  void leave(uintptr_t socket);
  // Cuts every waiting connection past its deadline.
  void cutExpired(Clock::time_point now);
  // Cuts every connection (the server stops).
  void cutAll();
  size_t count() const;

 private:
  struct Kept {
    uintptr_t socket;
    std::string address;
    bool waiting;
    Clock::time_point since;  // when it began waiting
    bool cut;
  };
  // The oldest waiting connection not cut yet (of the address, or of any when address is null).
  Kept* oldestWaiting(const std::string* address);
  void cutLocked(Kept& k);

  std::function<void(uintptr_t)> m_cut;
  mutable std::mutex m_lock;
  std::vector<Kept> m_kept;
};

}  // namespace web
