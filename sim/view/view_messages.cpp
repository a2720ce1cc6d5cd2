/*
 * Writes the JSON texts the live view sends to the page: a string escaper, a list of robots with
 * their joints, a per-cycle frame and an event. Each builder appends to one growing string rather
 * than building a document tree. Numbers go through Number, which writes non-finite values as
 * null, and times are seconds since the epoch the caller passes. Mode and state codes become names
 * through lookup tables, with a fallback text for codes a table lacks.
 */
#include "sim/view/view_messages.hpp"

#include <cmath>

#include <fmt/format.h>

#include "common/operational_status.hpp"
#include "korvo/vyr/name_tables.hpp"
#include "sim/record/utf8.hpp"

namespace korvo::sim::view {
namespace {

// Returns `fallback` when `key` is absent, so a code the table does not know still yields a name
// instead of throwing as at() would.
template <typename Map, typename Key>
std::string NameOr(const Map& names, Key key, const std::string& fallback) {
  const auto it = names.find(key);
  return it == names.end() ? fallback : it->second;
}

void Number(std::string& out, double value) {
  if (std::isfinite(value)) {
    // Six significant digits: 0.123456789 becomes 0.123457 and 1e-7 becomes 1e-07, both valid JSON
    // numbers.
    fmt::format_to(std::back_inserter(out), "{:.6g}", value);
  } else {
    // JSON has no literal for NaN or infinity, so null keeps the text parseable.
    out += "null";
  }
}

void Numbers(std::string& out, const std::vector<float>& values) {
  out += '[';
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i != 0) out += ',';
    Number(out, values[i]);
  }
  out += ']';
}

// Seconds since `epoch` to the microsecond: neighbouring frames stay apart after hours.
void Time(std::string& out, std::chrono::steady_clock::time_point time,
          std::chrono::steady_clock::time_point epoch) {
  // Fixed six decimals: 3725.5 s after the epoch is written as 3725.500000.
  fmt::format_to(std::back_inserter(out), "{:.6f}",
                 std::chrono::duration<double>(time - epoch).count());
}

}  // namespace

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < text.size()) {
    // Read as unsigned so bytes from 0x80 up compare as large values rather than negative ones.
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      switch (b) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          if (b < 0x20 || b == 0x7F) {
            fmt::format_to(std::back_inserter(out), "\\u{:04x}", b);
          } else {
            out += static_cast<char>(b);
          }
      }
      ++i;
      continue;
    }
    // A multi-byte character is copied when it is well formed.
    const auto c = NextUtf8Char(text, i);
    if (c.valid) {
      out.append(text.substr(i, c.length));
    } else {
      out += "\\ufffd";
    }
    i += c.length;
  }
  out += '"';
  return out;
}

std::string RobotsJson(const std::vector<RobotEntry>& robots) {
  std::string out = "{\"robots\":[";
  for (std::size_t r = 0; r < robots.size(); ++r) {
    // Each entry must point to a model; it is dereferenced unchecked.
    const auto& model = *robots[r].model;
    if (r != 0) out += ',';
    out += "{\"serial\":" + JsonString(robots[r].serial);
    out += ",\"model\":" + JsonString(model.product_name());
    out += ",\"joints\":[";
    for (std::size_t j = 0; j < model.joints().size(); ++j) {
      if (j != 0) out += ',';
      out += JsonString(model.joints()[j].name);
    }
    out += "],\"arms\":" + std::to_string(model.arms().size()) + "}";
  }
  out += "]}";
  return out;
}

std::string FrameJson(const std::string& serial, const CycleFrame& frame,
                      std::chrono::steady_clock::time_point epoch) {
  // "operational" below is true only when the status derived here is READY.
  const auto status =
      vyr_impl::OperationalStatusOf(frame.safety_state, frame.system_state, frame.estop_released);
  std::string out = "{\"type\":\"frame\",\"serial\":" + JsonString(serial) + ",\"t\":";
  Time(out, frame.time, epoch);
  out += ",\"mode\":" +
         JsonString(NameOr(vyr::kModeNames, static_cast<vyr::Mode>(frame.mode), "UNKNOWN"));
  out += ",\"status\":" + JsonString(NameOr(vyr::kOpStatusNames, status, "Unknown status"));
  out += std::string(",\"operational\":") +
         (status == vyr::OperationalStatus::READY ? "true" : "false");
  out += ",\"system_state\":" +
         JsonString(NameOr(zenoh_msgs::qel_msg::SystemStateNames(), frame.system_state, "UNKNOWN"));
  out += ",\"safety_state\":" +
         JsonString(NameOr(zenoh_msgs::qel_msg::SafetyStateNames(), frame.safety_state, "UNKNOWN"));
  out += ",\"q\":";
  Numbers(out, frame.q);
  out += ",\"q_d\":";
  Numbers(out, frame.q_d);
  out += ",\"tau\":";
  Numbers(out, frame.tau);
  out += ",\"wrench\":[";
  for (std::size_t arm = 0; arm < frame.tcp_wrench.size(); ++arm) {
    if (arm != 0) out += ',';
    out += '[';
    // Six values are read from each arm's wrench entry.
    for (std::size_t k = 0; k < 6; ++k) {
      if (k != 0) out += ',';
      Number(out, frame.tcp_wrench[arm][k]);
    }
    out += ']';
  }
  out += "],\"late\":" + std::to_string(frame.late_commands) + "}";
  return out;
}

std::string EventJson(const std::string& serial, std::chrono::steady_clock::time_point time,
                      const zenoh_msgs::qel_msg::EventLog& event,
                      std::chrono::steady_clock::time_point epoch) {
  std::string out = "{\"type\":\"event\",\"serial\":" + JsonString(serial) + ",\"t\":";
  Time(out, time, epoch);
  out += ",\"level\":" + std::to_string(event.level) + ",\"id\":" + std::to_string(event.id) +
         ",\"description\":" + JsonString(event.description) + "}";
  return out;
}

}  // namespace korvo::sim::view
