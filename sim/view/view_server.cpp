#include "sim/view/view_server.hpp"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>  // before Boost.Asio 1.74, whose awaitable.hpp needs std::exchange
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "sim/host/simulator.hpp"
#include "sim/view/view_assets.hpp"
#include "sim/view/view_messages.hpp"

namespace korvo::sim {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxHeaderBytes = 8 * 1024;
constexpr std::size_t kMaxPageMessageBytes = 4 * 1024;  // the page only says it is there
constexpr std::size_t kMaxQueuedFrames = 8;       // per robot: a page further behind skips frames
constexpr std::size_t kMaxQueuedMessages = 1024;  // and one this far behind is closed
constexpr std::size_t kEventsKept = 20;           // sent to a page when it connects
constexpr std::size_t kMaxEventText = 1000;
constexpr auto kHttpIdle = std::chrono::seconds(10);
constexpr auto kAcceptRetry = std::chrono::milliseconds(100);  // after a refusal, e.g. no fds

using Message = std::shared_ptr<const std::string>;

// The latest frame and events of one robot, handed over from the simulator's loop.
class ViewSink : public TelemetrySink {
 public:
  void OnCycle(const CycleFrame& frame) override {
    std::lock_guard lock(mutex_);
    frame_ = frame;
    ++frames_;
  }
  void OnEvent(Clock::time_point time, const zenoh_msgs::qel_msg::EventLog& event) override {
    std::lock_guard lock(mutex_);
    auto& kept = events_.emplace_back(time, event);
    if (kept.second.description.size() > kMaxEventText) {
      kept.second.description.resize(kMaxEventText);
    }
    kept.second.consequences.clear();
    kept.second.probable_causes.clear();
    kept.second.recommended_actions.clear();
    if (events_.size() > kEventsKept) events_.pop_front();
    ++events_total_;
  }
  void OnCommand(Clock::time_point) override {}

  // The latest frame into `out` when it is newer than the one `seen` counts.
  bool TakeFrame(std::uint64_t& seen, CycleFrame& out) {
    std::lock_guard lock(mutex_);
    if (frames_ == seen) return false;
    seen = frames_;
    out = frame_;
    return true;
  }
  // The events after the `seen`-th (as many of them as are kept).
  std::vector<std::pair<Clock::time_point, zenoh_msgs::qel_msg::EventLog>> EventsAfter(
      std::uint64_t& seen) {
    std::lock_guard lock(mutex_);
    const auto fresh = std::min<std::uint64_t>(events_total_ - seen, events_.size());
    seen = events_total_;
    return {events_.end() - static_cast<std::ptrdiff_t>(fresh), events_.end()};
  }
  // The kept events among the first `count`: what the pages connected so far were sent.
  std::vector<std::pair<Clock::time_point, zenoh_msgs::qel_msg::EventLog>> EventsUpTo(
      std::uint64_t count) {
    std::lock_guard lock(mutex_);
    const auto later = std::min<std::uint64_t>(events_total_ - count, events_.size());
    return {events_.begin(), events_.end() - static_cast<std::ptrdiff_t>(later)};
  }

 private:
  std::mutex mutex_;
  CycleFrame frame_;
  std::uint64_t frames_ = 0;
  std::deque<std::pair<Clock::time_point, zenoh_msgs::qel_msg::EventLog>> events_;
  std::uint64_t events_total_ = 0;
};

std::string_view Std(beast::string_view text) { return {text.data(), text.size()}; }

// Percent escapes of a URL path decoded; nullopt for a broken escape or a NUL.
std::optional<std::string> DecodePath(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const auto hex = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    const int high = hex(text[i + 1]);
    const int low = hex(text[i + 2]);
    if (high < 0 || low < 0 || (high == 0 && low == 0)) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

}  // namespace

struct ViewServer::Impl {
  class Page;
  class Connection;

  struct RobotView {
    std::shared_ptr<SimRobot> robot;
    std::shared_ptr<ViewSink> sink;
    std::uint64_t frames_seen = 0;
    std::uint64_t events_seen = 0;
  };

  Impl(Simulator& sim, std::uint16_t requested, ViewLimits limits)
      : simulator(sim),
        limits(limits),
        acceptor(ioc),
        timer(ioc),
        accept_retry(ioc),
        epoch(Clock::now()) {
    const auto fail = [&](const std::string& reason) {
      throw std::runtime_error("cannot serve the view on 127.0.0.1:" + std::to_string(requested) +
                               ": " + reason);
    };
    boost::system::error_code ec;
    const tcp::endpoint endpoint(net::ip::make_address_v4("127.0.0.1"), requested);
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) acceptor.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec) fail(ec.message());
    port = acceptor.local_endpoint().port();
    Sync();
    Accept();
    Tick();
    thread = std::thread([this] {
      // Never at the control loop's priority (korvo-sim --realtime): pages can wait.
      sched_param normal{};
      pthread_setschedparam(pthread_self(), SCHED_OTHER, &normal);
      ioc.run();
    });
  }

  ~Impl() {
    ioc.stop();
    if (thread.joinable()) thread.join();
    for (const auto& [serial, view] : robots) Detach(serial, view);
  }

  // A robot removed meanwhile took its sinks with it; a host whose robot restarted still holds
  // the sink (one it does not hold is left as it is).
  void Detach(const std::string& serial, const RobotView& view) {
    simulator.WithRobot(serial, [&](RobotHost& host) { host.RemoveSink(view.sink.get()); });
  }

  // The robots hosted now: new ones are watched, removed ones forgotten, and one removed and
  // hosted again under the same serial number, or restarted, watched anew.
  void Sync() {
    const auto serials = simulator.serials();
    for (auto it = robots.begin(); it != robots.end();) {
      bool same = false;
      if (std::find(serials.begin(), serials.end(), it->first) != serials.end()) {
        simulator.WithRobot(
            it->first, [&](RobotHost& host) { same = host.shared_robot() == it->second.robot; });
      }
      if (same) {
        ++it;
      } else {
        Detach(it->first, it->second);
        it = robots.erase(it);
      }
    }
    for (const auto& serial : serials) {
      if (robots.count(serial) != 0) continue;
      simulator.WithRobot(serial, [&](RobotHost& host) {
        RobotView view{host.shared_robot(), std::make_shared<ViewSink>()};
        host.AddSink(view.sink);
        robots.emplace(serial, std::move(view));
      });
    }
  }

  void Accept();
  void Tick();
  void Broadcast(const Message& message, bool frame);
  void Welcome(Page& page);
  http::response<http::string_body> Respond(const http::request<http::empty_body>& request);
  // What a browser names this server: 127.0.0.1 or localhost, with the port unless it is 80.
  bool HostAllowed(std::string_view host) const {
    const std::string suffix = port == 80 ? "" : ":" + std::to_string(port);
    return host == "127.0.0.1" + suffix || host == "localhost" + suffix;
  }
  bool OriginAllowed(std::string_view origin) const {
    constexpr std::string_view kScheme = "http://";
    return origin.empty() ||
           (origin.starts_with(kScheme) && HostAllowed(origin.substr(kScheme.size())));
  }

  Simulator& simulator;
  const ViewLimits limits;
  net::io_context ioc{1};
  tcp::acceptor acceptor;
  net::steady_timer timer;
  net::steady_timer accept_retry;
  const Clock::time_point epoch;
  std::uint16_t port = 0;
  std::map<std::string, RobotView> robots;                 // the io thread's
  std::vector<std::weak_ptr<Page>> pages;                  // the io thread's
  std::deque<std::weak_ptr<Connection>> http_connections;  // oldest first; the io thread's
  std::shared_ptr<std::atomic<std::size_t>> connections =
      std::make_shared<std::atomic<std::size_t>>(0);
  CycleFrame scratch;
  std::thread thread;
};

// One page's WebSocket: what the server pushes, in order, skipping frames for a page that
// falls behind.
class ViewServer::Impl::Page : public std::enable_shared_from_this<Page> {
 public:
  Page(tcp::socket socket, std::shared_ptr<std::atomic<std::size_t>> connections)
      : ws_(std::move(socket)), connections_(std::move(connections)) {}
  ~Page() { connections_->fetch_sub(1); }

  void Start(Impl& server, http::request<http::empty_body> request) {
    heard_ = Clock::now();
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.read_message_max(kMaxPageMessageBytes);
    ws_.async_accept(request, [self = shared_from_this(), &server](beast::error_code ec) {
      if (ec) return;
      self->open_ = true;
      server.pages.push_back(self);
      server.Welcome(*self);
      self->Read();
    });
  }

  // Closes the page when nothing came from it for `silence` (live_socket.js says it is there
  // every 10 s), so that sockets that only ping, or never read, cannot hold the slots.
  void CloseIfSilent(Clock::time_point now, Clock::duration silence) {
    if (!open_ || now - heard_ < silence) return;
    open_ = false;
    beast::get_lowest_layer(ws_).close();
  }

  // A frame is skipped when `frame_room` messages wait already; 0 for other messages.
  void Send(const Message& message, std::size_t frame_room = 0) {
    if (!open_) return;
    if (frame_room > 0 && queue_.size() >= frame_room) return;
    if (queue_.size() >= kMaxQueuedMessages) {
      open_ = false;
      beast::get_lowest_layer(ws_).close();
      return;
    }
    queue_.push_back(message);
    if (queue_.size() == 1) Write();
  }

 private:
  void Write() {
    ws_.text(true);
    ws_.async_write(net::buffer(*queue_.front()),
                    [self = shared_from_this()](beast::error_code ec, std::size_t) {
                      if (ec) {
                        self->open_ = false;
                        return;
                      }
                      self->queue_.pop_front();
                      if (!self->queue_.empty()) self->Write();
                    });
  }

  void Read() {
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) {
        self->open_ = false;
        return;
      }
      self->buffer_.consume(self->buffer_.size());  // the page only says it is there
      self->heard_ = Clock::now();
      self->Read();
    });
  }

  websocket::stream<beast::tcp_stream> ws_;
  std::shared_ptr<std::atomic<std::size_t>> connections_;
  beast::flat_buffer buffer_;
  std::deque<Message> queue_;
  bool open_ = false;
  Clock::time_point heard_;
};

// One HTTP connection: requests answered in turn, until it closes or goes idle; an upgrade to
// the WebSocket of /live becomes a Page.
class ViewServer::Impl::Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(Impl& server, tcp::socket socket)
      : server_(server), stream_(std::move(socket)), connections_(server.connections) {}
  ~Connection() {
    if (!upgraded_) connections_->fetch_sub(1);
  }

  // True while the connection waits for a request: what is closed first when the slots are full.
  bool waiting() const { return waiting_; }
  void Close() {
    beast::error_code ignored;
    stream_.socket().close(ignored);
  }

  void Read() {
    waiting_ = true;
    parser_.emplace();
    parser_->header_limit(kMaxHeaderBytes);
    stream_.expires_after(kHttpIdle);
    http::async_read(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->OnRead(ec); });
  }

 private:
  void OnRead(beast::error_code ec) {
    waiting_ = false;
    if (ec) {
      beast::error_code ignored;
      stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
      return;
    }
    auto request = parser_->release();
    if (websocket::is_upgrade(request)) {
      if (Std(request.target()) == "/live" &&
          server_.HostAllowed(Std(request[http::field::host])) &&
          server_.OriginAllowed(Std(request[http::field::origin]))) {
        upgraded_ = true;
        stream_.expires_never();
        std::make_shared<Page>(stream_.release_socket(), connections_)
            ->Start(server_, std::move(request));
        return;
      }
    }
    response_ = server_.Respond(request);
    http::async_write(stream_, response_,
                      [self = shared_from_this()](beast::error_code write_ec, std::size_t) {
                        if (write_ec) return;
                        if (self->response_.need_eof()) {
                          beast::error_code ignored;
                          self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
                          return;
                        }
                        self->Read();
                      });
  }

  Impl& server_;
  beast::tcp_stream stream_;
  std::shared_ptr<std::atomic<std::size_t>> connections_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::empty_body>> parser_;
  http::response<http::string_body> response_;
  bool upgraded_ = false;
  bool waiting_ = false;
};

void ViewServer::Impl::Accept() {
  acceptor.async_accept(ioc, [this](beast::error_code ec, tcp::socket socket) {
    if (ec == net::error::operation_aborted) return;
    if (ec) {
      // Out of file descriptors, say: try again a little later rather than spin.
      accept_retry.expires_after(kAcceptRetry);
      accept_retry.async_wait([this](beast::error_code wait_ec) {
        if (!wait_ec) Accept();
      });
      return;
    }
    std::erase_if(http_connections, [](const auto& c) { return c.expired(); });
    if (connections->load() >= limits.connections) {
      // The oldest connection still waiting for its request makes room: a client that keeps
      // slow requests open cannot keep a page's requests out. Without one, the browser retries.
      const auto oldest =
          std::find_if(http_connections.begin(), http_connections.end(), [](const auto& c) {
            const auto connection = c.lock();
            return connection && connection->waiting();
          });
      if (oldest == http_connections.end()) {
        beast::error_code ignored;
        socket.close(ignored);
        Accept();
        return;
      }
      oldest->lock()->Close();
      http_connections.erase(oldest);
    }
    connections->fetch_add(1);
    auto connection = std::make_shared<Connection>(*this, std::move(socket));
    http_connections.push_back(connection);
    connection->Read();
    Accept();
  });
}

void ViewServer::Impl::Tick() {
  timer.expires_after(std::chrono::milliseconds(1000 / kFramesPerSecond));
  timer.async_wait([this](beast::error_code ec) {
    if (ec) return;
    Sync();
    const auto now = Clock::now();
    std::erase_if(pages, [this, now](const auto& weak) {
      const auto page = weak.lock();
      if (page) page->CloseIfSilent(now, limits.page_silence);
      return !page;
    });
    for (auto& [serial, view] : robots) {
      if (!pages.empty() && view.sink->TakeFrame(view.frames_seen, scratch)) {
        Broadcast(std::make_shared<const std::string>(view::FrameJson(serial, scratch, epoch)),
                  true);
      }
      for (const auto& [time, event] : view.sink->EventsAfter(view.events_seen)) {
        Broadcast(std::make_shared<const std::string>(view::EventJson(serial, time, event, epoch)),
                  false);
      }
    }
    Tick();
  });
}

void ViewServer::Impl::Broadcast(const Message& message, bool frame) {
  // Each tick queues a frame of every robot: the room grows with them, so that a page keeping up
  // gets the frames of all, however many robots there are.
  const std::size_t frame_room =
      frame ? std::min(kMaxQueuedFrames * robots.size(), kMaxQueuedMessages / 2) : 0;
  for (const auto& weak : pages) {
    if (const auto page = weak.lock()) page->Send(message, frame_room);
  }
}

void ViewServer::Impl::Welcome(Page& page) {
  // The events broadcast so far; the later ones come with the next tick.
  for (auto& [serial, view] : robots) {
    for (const auto& [time, event] : view.sink->EventsUpTo(view.events_seen)) {
      page.Send(std::make_shared<const std::string>(view::EventJson(serial, time, event, epoch)));
    }
  }
}

http::response<http::string_body> ViewServer::Impl::Respond(
    const http::request<http::empty_body>& request) {
  http::response<http::string_body> response;
  response.version(request.version());
  response.keep_alive(request.keep_alive());
  response.set(http::field::server, "korvo-sim");
  response.set(http::field::cache_control, "no-store");
  response.set("X-Content-Type-Options", "nosniff");
  const auto answer = [&](http::status status, std::string_view type, std::string body) {
    response.result(status);
    response.set(http::field::content_type, beast::string_view(type.data(), type.size()));
    response.body() = std::move(body);
    response.prepare_payload();
    return std::move(response);
  };
  const auto text = [&](http::status status, std::string body) {
    return answer(status, "text/plain; charset=utf-8", std::move(body) + "\n");
  };
  if (!HostAllowed(Std(request[http::field::host]))) {
    return text(http::status::forbidden,
                "korvo-sim's view answers only at 127.0.0.1:" + std::to_string(port));
  }
  if (request.method() != http::verb::get) {
    response.set(http::field::allow, "GET");
    return text(http::status::method_not_allowed, "Only GET is served");
  }
  std::string_view target = Std(request.target());
  target = target.substr(0, target.find('?'));
  const std::string_view path = target == "/" ? "/index.html" : target;
  for (const auto& asset : view::ViewAssets()) {
    if (path.size() == asset.name.size() + 1 && path.substr(1) == asset.name) {
      return answer(http::status::ok, asset.content_type, std::string(asset.bytes));
    }
  }
  if (path == "/robots.json") {
    std::vector<view::RobotEntry> entries;
    for (const auto& [serial, view] : robots) entries.push_back({serial, &view.robot->model()});
    return answer(http::status::ok, "application/json", view::RobotsJson(entries));
  }
  constexpr std::string_view kRobots = "/robots/";
  if (path.starts_with(kRobots)) {
    const auto rest = path.substr(kRobots.size());
    const auto slash = rest.find('/');
    const auto serial = DecodePath(rest.substr(0, slash));
    const auto it = serial ? robots.find(*serial) : robots.end();
    if (it != robots.end() && slash != std::string_view::npos) {
      const auto file = rest.substr(slash + 1);
      if (file == "robot.urdf") {
        // The URDF the robot hands out to clients, so the page draws what a client is given.
        const auto urdf = it->second.robot->files().urdf();
        return answer(http::status::ok, "application/xml", std::string(urdf->begin(), urdf->end()));
      }
      constexpr std::string_view kPackage = "package/";
      if (file.starts_with(kPackage)) {
        // Looked up by name among the robot's meshes: no file system path is ever built.
        const auto name = DecodePath(file.substr(kPackage.size()));
        const auto meshes = it->second.robot->files().files(FileKind::kMesh);
        const auto mesh = name ? meshes.find(*name) : meshes.end();
        if (mesh != meshes.end()) {
          return answer(http::status::ok, "model/stl",
                        std::string(mesh->second.begin(), mesh->second.end()));
        }
      }
    }
  }
  return text(http::status::not_found, "Not found");
}

ViewServer::ViewServer(Simulator& simulator, std::uint16_t port, ViewLimits limits)
    : impl_(std::make_unique<Impl>(simulator, port, limits)) {}

ViewServer::~ViewServer() = default;

std::uint16_t ViewServer::port() const { return impl_->port; }

}  // namespace korvo::sim
