/*
 * Finds the user owning a connection's peer. For a Unix socket this comes from SO_PEERCRED. For
 * TCP, the kernel's socket diagnostics are asked over netlink for the peer's own socket, named by
 * swapping this connection's two endpoints, and the owning user is read from the reply. No such
 * socket, or one no longer established, counts as gone; any failure to ask or to parse counts as
 * unknown.
 */
#include "engine/gpsd/peer_owner.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "platform/unique_fd.h"

namespace kvgps {

namespace {

// Fills the diagnostic request's socket id with `peer` as its source and
// `local` as its destination: the peer's own socket, seen from its side.
bool FillId(const sockaddr_storage& peer, const sockaddr_storage& local, inet_diag_req_v2* req) {
  // Ports and addresses are copied as they stand in network byte order, the order the diagnostic
  // socket id uses too; other families cannot be asked about.
  req->sdiag_family = static_cast<uint8_t>(peer.ss_family);
  if (peer.ss_family == AF_INET) {
    const auto& p = reinterpret_cast<const sockaddr_in&>(peer);
    const auto& l = reinterpret_cast<const sockaddr_in&>(local);
    req->id.idiag_sport = p.sin_port;
    req->id.idiag_dport = l.sin_port;
    std::memcpy(req->id.idiag_src, &p.sin_addr, sizeof p.sin_addr);
    std::memcpy(req->id.idiag_dst, &l.sin_addr, sizeof l.sin_addr);
    return true;
  }
  if (peer.ss_family == AF_INET6) {
    const auto& p = reinterpret_cast<const sockaddr_in6&>(peer);
    const auto& l = reinterpret_cast<const sockaddr_in6&>(local);
    req->id.idiag_sport = p.sin6_port;
    req->id.idiag_dport = l.sin6_port;
    std::memcpy(req->id.idiag_src, &p.sin6_addr, sizeof p.sin6_addr);
    std::memcpy(req->id.idiag_dst, &l.sin6_addr, sizeof l.sin6_addr);
    return true;
  }
  return false;
}

}  // namespace

PeerOwner LoopbackPeerOwner(int fd, uid_t* uid) {
  sockaddr_storage peer{}, local{};
  socklen_t peer_len = sizeof peer, local_len = sizeof local;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0) {
    // ENOTCONN means the peer has already disconnected; other errors say nothing about it.
    return errno == ENOTCONN ? PeerOwner::kGone : PeerOwner::kUnknown;
  }
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_len) != 0) {
    return PeerOwner::kUnknown;
  }
  struct {
    nlmsghdr header;
    inet_diag_req_v2 body;
  } request{};
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  request.header.nlmsg_flags = NLM_F_REQUEST;
  request.body.sdiag_protocol = IPPROTO_TCP;
  // Every TCP state is asked for, so a peer past ESTABLISHED is still found and then reported gone
  // below. No cookie is known, so none is given.
  request.body.idiag_states = ~0u;
  request.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  request.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  if (!FillId(peer, local, &request.body)) return PeerOwner::kUnknown;

  UniqueFd diag(socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (!diag) return PeerOwner::kUnknown;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (sendto(diag.get(), &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel),
             sizeof kernel) != static_cast<ssize_t>(sizeof request)) {
    return PeerOwner::kUnknown;
  }
  // The answer: one message header, padded to four bytes, then the socket.
  constexpr size_t kHeader = (sizeof(nlmsghdr) + NLMSG_ALIGNTO - 1) & ~size_t{NLMSG_ALIGNTO - 1};
  char answer[1024];
  const ssize_t n = recv(diag.get(), answer, sizeof answer, 0);
  nlmsghdr reply;
  // The header and record are copied out of the char buffer rather than read in place, since the
  // buffer carries no alignment for these structs.
  if (n < static_cast<ssize_t>(sizeof reply)) return PeerOwner::kUnknown;
  std::memcpy(&reply, answer, sizeof reply);
  // No such socket: the peer closed and is gone altogether.
  if (reply.nlmsg_type == NLMSG_ERROR) return PeerOwner::kGone;
  if (n < static_cast<ssize_t>(kHeader + sizeof(inet_diag_msg))) return PeerOwner::kUnknown;
  // The reply must be a socket record whose stated length covers the record and fits within the
  // bytes received before its body is read.
  if (reply.nlmsg_type != SOCK_DIAG_BY_FAMILY || reply.nlmsg_len < kHeader + sizeof(inet_diag_msg) ||
      reply.nlmsg_len > static_cast<size_t>(n)) {
    return PeerOwner::kUnknown;
  }
  inet_diag_msg message;
  std::memcpy(&message, answer + kHeader, sizeof message);
  if (message.idiag_state != TCP_ESTABLISHED) return PeerOwner::kGone;
  *uid = message.idiag_uid;
  return PeerOwner::kKnown;
}

PeerOwner PeerOwnerOf(int fd, bool unix_socket, uid_t* uid) {
  if (!unix_socket) return LoopbackPeerOwner(fd, uid);
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return PeerOwner::kUnknown;
  *uid = cred.uid;
  return PeerOwner::kKnown;
}

}  // namespace kvgps
