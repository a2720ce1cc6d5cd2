// korvo-sim --view: a web server on 127.0.0.1 that shows the hosted robots live in the browser.
// It serves the page, each robot's URDF and meshes, and pushes the robots' states (50 Hz) and
// events to the page over a WebSocket, from a thread of its own.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace korvo::sim {

class Simulator;

// What one server takes at most. A page says it is there every 10 s; one silent for
// `page_silence` is closed. When `connections` (pages and HTTP connections together) are open,
// a new one takes the place of the oldest HTTP connection still waiting for its request, or is
// refused when there is none.
struct ViewLimits {
  std::chrono::milliseconds page_silence{30'000};
  std::size_t connections = 128;
};

class ViewServer {
 public:
  // How often the page gets each robot's state.
  static constexpr int kFramesPerSecond = 50;

  // Serves the robots `simulator` hosts, now and later, on 127.0.0.1:`port` (0: a free port).
  // Throws std::runtime_error "cannot serve the view on 127.0.0.1:PORT: REASON".
  ViewServer(Simulator& simulator, std::uint16_t port, ViewLimits limits = {});
  ViewServer(const ViewServer&) = delete;
  ViewServer& operator=(const ViewServer&) = delete;
  // Closes every connection; the simulator must outlive the server.
  ~ViewServer();

  std::uint16_t port() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace korvo::sim
