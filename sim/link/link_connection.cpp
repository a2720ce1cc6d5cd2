/*
 * Moves bytes between a client socket and a robot socket through one LinkPipe per direction,
 * applying the delay, jitter, stall, bandwidth and black-hole faults of the LinkPolicy passed to
 * each call. The proxy thread asks Events for each side's poll mask and passes poll's results to
 * OnEvents, which finishes the robot's connect or reads into a pipe with a due time. Pump then
 * sends what has come due. End of stream is passed on as a half-close per direction; once both
 * directions are shut, or on a hard error, the connection is finished.
 */
#include "sim/link/link_connection.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace korvo::sim::link {

namespace {

constexpr std::size_t kReadSize = 64 * 1024;

// Maps a direction to the side it writes to: 0 to 1 and 1 to 0.
int Destination(int direction) { return 1 - direction; }

bool Transient(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

}  // namespace

LinkConnection::LinkConnection(UniqueFd client, UniqueFd robot, bool connecting,
                               std::size_t capacity)
    : pipes_{LinkPipe(capacity), LinkPipe(capacity)}, connecting_(connecting) {
  tainted_ = !robot.valid();
  sockets_[kClientSide] = std::move(client);
  sockets_[kRobotSide] = std::move(robot);
}

bool LinkConnection::CanRead(int direction, const LinkPolicy& policy) const {
  if (!sockets_[direction].valid() || eof_[direction]) return false;
  // Nothing is read from the robot until its connect has completed.
  if (direction == kToClient && connecting_) return false;
  if (policy.black_hole) return true;  // swallowed as fast as it comes
  // Reading stops while stalled or when the pipe is full, so data backs up in the kernel's buffers
  // instead.
  return !policy.directions[direction].stalled && pipes_[direction].room() > 0;
}

short LinkConnection::Events(int side, const LinkPolicy& policy) const {
  if (finished_ || !sockets_[side].valid()) return 0;
  // A non-blocking connect signals completion by becoming writable.
  if (side == kRobotSide && connecting_) return POLLOUT;
  short events = 0;
  if (CanRead(side, policy)) events |= POLLIN;
  // The side is the destination of the other direction.
  const int incoming = Destination(side);
  if (want_out_[incoming] && !policy.black_hole && !policy.directions[incoming].stalled) {
    events |= POLLOUT;
  }
  return events;
}

void LinkConnection::OnEvents(int side, short revents, const LinkPolicy& policy,
                              Clock::time_point now, LinkCounters& counters) {
  if (finished_ || revents == 0) return;
  if (side == kRobotSide && connecting_) {
    int error = 0;
    socklen_t length = sizeof(error);
    // SO_ERROR holds the connect's outcome; if reading it fails, errno is used in its place.
    if (::getsockopt(fd(side), SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    if (error != 0) {
      Abort(counters);  // the robot cannot be reached: the client sees a reset
      return;
    }
    connecting_ = false;
    return;
  }
  if (revents & POLLERR) {
    Abort(counters);
    return;
  }
  if (revents & POLLOUT) want_out_[Destination(side)] = false;
  // POLLHUP also triggers a read, so that the zero-byte recv marks end of stream.
  if ((revents & (POLLIN | POLLHUP)) && CanRead(side, policy)) Read(side, policy, now, counters);
}

void LinkConnection::Read(int direction, const LinkPolicy& policy, Clock::time_point now,
                          LinkCounters& counters) {
  char buffer[kReadSize];
  const std::size_t wanted =
      policy.black_hole ? kReadSize : std::min(kReadSize, pipes_[direction].room());
  const ssize_t got = ::recv(fd(direction), buffer, wanted, 0);
  if (got < 0) {
    if (!Transient(errno)) Abort(counters);
    return;
  }
  if (got == 0) {
    eof_[direction] = true;
    // Accepted in a black hole, it never reached the robot: nothing is left to pass on.
    if (!sockets_[kRobotSide].valid()) Finish();
    return;
  }
  const auto bytes = static_cast<std::uint64_t>(got);
  if (policy.black_hole) {
    counters.discarded[direction] += bytes;
    tainted_ = true;
    return;
  }
  const auto& rule = policy.directions[direction];
  auto due = now + rule.delay;
  if (rule.jitter.count() > 0 && policy.random != nullptr) {
    std::uniform_int_distribution<std::int64_t> jitter(-rule.jitter.count(), rule.jitter.count());
    due += std::chrono::microseconds(jitter(*policy.random));
  }
  // Clamping to now keeps negative jitter from making data due in the past: a 10 ms delay with a
  // draw of -15 ms gives now minus 5 ms, which is pushed as now.
  pipes_[direction].Push(std::span<const char>(buffer, bytes), std::max(due, now));
  counters.held[direction] += bytes;
}

Clock::time_point LinkConnection::Write(int direction, const DirectionPolicy& policy,
                                        Clock::time_point now, LinkCounters& counters) {
  const int destination = Destination(direction);
  auto& pipe = pipes_[direction];
  if (!sockets_[destination].valid() || (destination == kRobotSide && connecting_)) {
    return Clock::time_point::max();  // nothing to write to yet
  }
  while (!want_out_[direction]) {
    const auto due = pipe.Due(now);
    if (due.empty()) break;
    std::size_t allowed = due.size();
    if (policy.bucket != nullptr) {
      policy.bucket->Refill(now);
      allowed = std::min<std::uint64_t>(allowed, policy.bucket->available());
      // Out of tokens: returns the bucket's own answer for when all due.size() bytes could go.
      if (allowed == 0) return policy.bucket->WhenAvailable(due.size(), now);
    }
    const ssize_t sent = ::send(fd(destination), due.data(), allowed, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0) {
      if (errno == EINTR) continue;
      if (Transient(errno)) {
        want_out_[direction] = true;
        break;
      }
      Abort(counters);
      return Clock::time_point::max();
    }
    const auto written = static_cast<std::size_t>(sent);
    pipe.Consume(written);
    counters.held[direction] -= written;
    counters.forwarded[direction] += written;
    if (policy.bucket != nullptr) policy.bucket->Take(written);
    if (written < allowed) want_out_[direction] = true;  // the destination's buffer is full
  }
  // Once the pipe drains after the source's end, the end is passed on as a half-close; if the
  // other direction is also shut, the connection is finished.
  if (pipe.empty() && eof_[direction] && !shut_[direction]) {
    ::shutdown(fd(destination), SHUT_WR);
    shut_[direction] = true;
    if (shut_[Destination(direction)]) Finish();
  }
  // While waiting for POLLOUT there is no deadline, because poll wakes the loop when the
  // destination can take more.
  return want_out_[direction] ? Clock::time_point::max() : pipe.next_due();
}

Clock::time_point LinkConnection::Pump(const LinkPolicy& policy, Clock::time_point now,
                                       LinkCounters& counters) {
  auto next = Clock::time_point::max();
  for (const int direction : {kToRobot, kToClient}) {
    if (finished_) break;
    if (policy.black_hole) {
      if (!pipes_[direction].empty()) {
        Drop(direction, counters);
        tainted_ = true;
      }
      continue;
    }
    // A stalled direction keeps its bytes and adds no deadline.
    if (policy.directions[direction].stalled) continue;
    next = std::min(next, Write(direction, policy.directions[direction], now, counters));
  }
  return finished_ ? Clock::time_point::max() : next;
}

void LinkConnection::Abort(LinkCounters& counters) {
  if (finished_) return;
  for (const int direction : {kToRobot, kToClient}) Drop(direction, counters);
  for (auto& socket : sockets_) socket.Abort();
  ++counters.reset;
  finished_ = true;
}

void LinkConnection::Drop(int direction, LinkCounters& counters) {
  const auto dropped = pipes_[direction].Clear();
  counters.discarded[direction] += dropped;
  // Bytes leave the held count as they are counted as discarded, so held tracks only what the
  // pipes still carry.
  counters.held[direction] -= dropped;
}

// Both directions ended with their pipes empty.
void LinkConnection::Finish() {
  for (auto& socket : sockets_) socket.Close();
  finished_ = true;
}

}  // namespace korvo::sim::link
