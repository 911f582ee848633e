// TCP connections on Windows, with Winsock: non-blocking sockets, waited on
// in slices short enough for a stop request to be noticed.

// The connection's state (SIO_TCP_INFO) is declared for Windows 10 1703 and
// later; an older system refuses the request when it is made, which tells
// nothing, as it always did.
#ifndef NTDDI_VERSION
#define NTDDI_VERSION 0x0A000003
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
// After winsock2.h, which it needs.
#include <mstcpip.h>

#include <algorithm>
#include <atomic>
#include <string>

#include "socket.h"

namespace wavlift {
namespace {

bool started() {
  static const bool ok = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ok;
}

bool isHangup(int e) {
  return e == WSAECONNRESET || e == WSAECONNABORTED || e == WSAENOTCONN || e == WSAESHUTDOWN ||
         e == WSAETIMEDOUT;
}

Io fromError(int e, std::string* err) {
  *err = windowsErrorText(static_cast<unsigned long>(e));
  return isHangup(e) ? Io::kHangup : Io::kError;
}

// Waits for the socket to be readable or writable, by the deadline.
Io waitFor(SOCKET s, bool write, Deadline by, std::string* err) {
  for (unsigned long slice = 0;;) {
    const Io next = nextSlice(by, &slice);
    if (next != Io::kOk) return next;
    WSAPOLLFD p{};
    p.fd = s;
    p.events = write ? POLLWRNORM : POLLRDNORM;
    const int n = WSAPoll(&p, 1, static_cast<INT>(slice));
    if (n < 0) return fromError(WSAGetLastError(), err);
    if (n > 0) return Io::kOk;
  }
}

// A name looked up on a thread of its own: getaddrinfo() has no deadline
// and no way to be stopped, and a resolver that never answers must not hold
// the run. Whoever lets go of it last, the thread or the run, frees it.
struct Lookup {
  std::string host, port;
  addrinfo* found = nullptr;
  int gai = 0;
  HANDLE done = nullptr;
  std::atomic<int> holders{2};
};

void letGo(Lookup* lookup) {
  if (--lookup->holders > 0) return;
  if (lookup->found) freeaddrinfo(lookup->found);
  CloseHandle(lookup->done);
  delete lookup;
}

DWORD WINAPI resolve(void* arg) {
  auto* lookup = static_cast<Lookup*>(arg);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  lookup->gai = getaddrinfo(lookup->host.c_str(), lookup->port.c_str(), &hints, &lookup->found);
  SetEvent(lookup->done);
  letGo(lookup);
  return 0;
}

Io lookUp(const std::string& host, const std::string& port, Deadline by, addrinfo** found,
          std::string* err) {
  auto* lookup = new Lookup;
  lookup->host = host;
  lookup->port = port;
  lookup->done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE thread = lookup->done ? CreateThread(nullptr, 0, resolve, lookup, 0, nullptr) : nullptr;
  if (!thread) {
    *err = "cannot find the host " + host + ": " + windowsErrorText(GetLastError());
    lookup->holders = 1;
    letGo(lookup);
    return Io::kError;
  }
  CloseHandle(thread);
  Io waited = Io::kOk;
  for (DWORD slice = 0; (waited = nextSlice(by, &slice)) == Io::kOk;)
    if (WaitForSingleObject(lookup->done, slice) == WAIT_OBJECT_0) break;
  if (waited == Io::kOk && lookup->gai != 0) {
    *err = "cannot find the host " + host + ": " +
           windowsErrorText(static_cast<unsigned long>(lookup->gai));
    waited = Io::kError;
  } else if (waited == Io::kOk) {
    *found = lookup->found;
    lookup->found = nullptr;
  } else if (waited == Io::kTimeout) {
    *err = "cannot find the host " + host + ": no answer from the resolver in the time allowed";
    waited = Io::kError;
  } else {
    *err = "interrupted while looking up " + host;
  }
  letGo(lookup);
  return waited;
}

}  // namespace

Socket::~Socket() {
  if (fd_ >= 0) closesocket(static_cast<SOCKET>(fd_));
}

Io Socket::connect(const std::string& host, const std::string& port, const std::string& shown,
                   Deadline by, std::string* err) {
  if (!started()) {
    *err = "cannot reach " + shown + ": Winsock did not start";
    return Io::kError;
  }
  addrinfo* found = nullptr;
  const Io looked = lookUp(host, port, by, &found, err);
  if (looked != Io::kOk) return looked;
  std::string why = "no address";
  Io result = Io::kError;
  for (addrinfo* a = found; a; a = a->ai_next) {
    const SOCKET s = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (s == INVALID_SOCKET) {
      why = windowsErrorText(static_cast<unsigned long>(WSAGetLastError()));
      continue;
    }
    u_long nonBlocking = 1;
    ioctlsocket(s, FIONBIO, &nonBlocking);
    int e = ::connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) == 0 ? 0 : WSAGetLastError();
    if (e == WSAEWOULDBLOCK) {
      result = waitFor(s, true, by, &why);
      if (result == Io::kOk) {
        int len = sizeof e;
        getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&e), &len);
      } else if (result == Io::kTimeout) {
        why = "no answer within the time allowed";
      }
      if (result != Io::kOk) {
        closesocket(s);
        if (result == Io::kInterrupted) break;
        continue;
      }
    }
    if (e != 0) {
      why = windowsErrorText(static_cast<unsigned long>(e));
      result = Io::kError;
      closesocket(s);
      continue;
    }
    const BOOL one = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    // Every segment acknowledged as it comes, not every second one after a
    // delay: a server that holds its next small segment until the last one
    // is acknowledged would wait that long for each (Windows 8 and later;
    // before, it stays as it was).
    TCP_ACK_FREQUENCY_PARAMETERS everySegment{1};
    DWORD returned = 0;
    WSAIoctl(s, SIO_TCP_SET_ACK_FREQUENCY, &everySegment, sizeof everySegment, nullptr, 0,
             &returned, nullptr, nullptr);
    fd_ = static_cast<long long>(s);
    result = Io::kOk;
    break;
  }
  freeaddrinfo(found);
  if (result == Io::kInterrupted) {
    *err = "interrupted while connecting to " + shown;
    return result;
  }
  if (result != Io::kOk) {
    *err = "cannot reach " + shown + ": " + why;
    return result == Io::kTimeout ? Io::kTimeout : Io::kError;
  }
  return Io::kOk;
}

Io Socket::send(const void* data, size_t size, Deadline by, std::string* err) {
  const SOCKET s = static_cast<SOCKET>(fd_);
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const int n = ::send(s, p, static_cast<int>(std::min<size_t>(size, 1 << 16)), 0);
    if (n > 0) {
      p += n;
      size -= static_cast<size_t>(n);
      handed_ += static_cast<unsigned long long>(n);
      continue;
    }
    const int e = WSAGetLastError();
    if (e != WSAEWOULDBLOCK) return fromError(e, err);
    const Io waited = waitFor(s, true, by, err);
    if (waited != Io::kOk) return waited;
  }
  return Io::kOk;
}

Io Socket::receiveNow(std::string* into, std::string* err) {
  const SOCKET s = static_cast<SOCKET>(fd_);
  for (size_t taken = 0; taken < kReceivePiece;) {
    char buf[4096];
    const int n = recv(s, buf, sizeof buf, 0);
    if (n > 0) {
      into->append(buf, static_cast<size_t>(n));
      taken += static_cast<size_t>(n);
      continue;
    }
    if (n == 0) {
      *err = "the connection was closed";
      return Io::kHangup;
    }
    const int e = WSAGetLastError();
    if (e == WSAEWOULDBLOCK) return Io::kOk;
    return fromError(e, err);
  }
  return Io::kOk;
}

Io Socket::receive(std::string* into, Deadline by, std::string* err) {
  const Io waited = waitFor(static_cast<SOCKET>(fd_), false, by, err);
  if (waited != Io::kOk) return waited;
  return receiveNow(into, err);
}

std::string Socket::peerHost() const {
  sockaddr_storage peer{};
  int len = sizeof peer;
  char host[NI_MAXHOST];
  if (getpeername(static_cast<SOCKET>(fd_), reinterpret_cast<sockaddr*>(&peer), &len) != 0 ||
      getnameinfo(reinterpret_cast<sockaddr*>(&peer), len, host, sizeof host, nullptr, 0,
                  NI_NUMERICHOST) != 0)
    return "";
  return host;
}

bool Socket::progress(Progress* p) const {
  *p = Progress{};
  DWORD version = 0;
  TCP_INFO_v0 info{};
  DWORD returned = 0;
  if (WSAIoctl(static_cast<SOCKET>(fd_), SIO_TCP_INFO, &version, sizeof version, &info, sizeof info,
               &returned, nullptr, nullptr) != 0 ||
      returned < sizeof info)
    return false;
  // Only what is in flight: what Winsock still buffers unsent, it does not
  // tell.
  p->unacknowledged = info.BytesInFlight;
  p->resent = info.BytesRetrans;
  p->resentKnown = true;
  return true;
}

}  // namespace wavlift
