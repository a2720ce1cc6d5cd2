/*
 * Fetches the robot's URDF from the VYR service as a file named by its serial number, returning
 * its bytes or nothing on failure.
 */
#include "model/server_urdf.hpp"

#include "msgs/operations.hpp"
#include "robot/robot_impl.hpp"

namespace korvo::vyr_impl {
namespace {

// A download succeeds with any status below this.
constexpr std::int32_t kDownloadFailure = 300000;

}  // namespace

std::optional<std::vector<std::uint8_t>> DownloadServerUrdf(const RobotLink& link) {
  const std::string file_name = link.Robot().info().serial_num + ".urdf";
  std::vector<std::uint8_t> bytes;
  // A status of 300000 or more throws away any bytes that arrived.
  if (link.client->operations_rpc()
          .DownloadFile(zenoh_msgs::vyr_op::kDownloadUrdf, file_name, bytes)
          .code >= kDownloadFailure) {
    return std::nullopt;
  }
  return bytes;
}

}  // namespace korvo::vyr_impl
