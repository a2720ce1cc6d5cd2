// Writes the seed corpus of the fuzz targets from our own encoders and from what a simulated robot
// sends: fuzz_make_corpus <folder> writes <folder>/<target>/<name> for every target.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "common/crc32.hpp"
#include "middleware/serialization.hpp"
#include "msgs/qel_msg.hpp"
#include "msgs/std_msg.hpp"
#include "msgs/vyr_msg.hpp"
#include "robot/param_value_text.hpp"
#include "sim/core/sim_robot.hpp"
#include "sim/model/robot_model.hpp"
#include "sim_input.hpp"

namespace {

namespace fs = std::filesystem;
namespace vyr_msg = korvo::zenoh_msgs::vyr_msg;
namespace qel_msg = korvo::zenoh_msgs::qel_msg;
namespace std_msg = korvo::zenoh_msgs::std_msg;
namespace in = korvo::fuzz::sim_input;
using Bytes = std::vector<std::uint8_t>;
using korvo::vyr::ProductModel;

// Joint group identifiers placed in the joint_groups of requests and motion commands; both appear
// in the group list of the two-group command seed below.
constexpr std::uint16_t kArm1 = 3;
constexpr std::uint16_t kArm2 = 4;

// Lays seeds out as <root>/<target>/<name>, one file per seed, so that each fuzz target reads its
// own folder.
class Corpus {
 public:
  explicit Corpus(fs::path root) : root_(std::move(root)) {}

  // Creates the target folder on every call, so the caller needs no setup order, and truncates any
  // existing file of that name, so rerunning the generator over an old corpus replaces seeds
  // instead of appending to them. A failed open leaves the stream not good as well, so both an
  // unopenable path and a short write end in the exception.
  void Write(const std::string& target, const std::string& name, const Bytes& bytes) {
    const fs::path folder = root_ / target;
    fs::create_directories(folder);
    std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out.good()) throw std::runtime_error("Cannot write " + (folder / name).string());
  }
  // Copies the characters byte for byte with no terminator, so a text seed such as "7" becomes a
  // one-byte file.
  void Write(const std::string& target, const std::string& name, const std::string& text) {
    Write(target, name, Bytes(text.begin(), text.end()));
  }
  // A message of a decoder target: the type selector, then the payload.
  template <typename Message>
  void Message(const std::string& target, const std::string& name, std::uint8_t type,
               const Message& message) {
    // The selector comes first, so a payload of N encoded bytes gives a file of N + 1 bytes, e.g.
    // type 1 with a 20-byte reply writes 21 bytes.
    Bytes bytes{type};
    const Bytes payload = korvo::zenoh_mdw::Encode(message);
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    Write(target, name, bytes);
  }

 private:
  fs::path root_;
};

// Builds a request from positional containers in the order groups, ints, floats, strings. Any
// container left out stays empty, so Request(6, {0}) sets only op_code 6 and joint_groups {0}.
vyr_msg::RPCRequest Request(std::uint16_t op_code, std::vector<std::uint16_t> groups = {},
                            std::vector<std::int32_t> ints = {}, std::vector<float> floats = {},
                            std::vector<std::string> strings = {}) {
  vyr_msg::RPCRequest r;
  r.op_code = op_code;
  r.joint_groups = std::move(groups);
  r.int_container = std::move(ints);
  r.float_container = std::move(floats);
  r.string_container = std::move(strings);
  return r;
}

// Fills every numeric field of a tool with fixed nonzero values, so encoded tool seeds carry
// populated vectors. Only the name varies between calls.
vyr_msg::ToolInfo Tool(const std::string& name) {
  vyr_msg::ToolInfo tool;
  tool.name = name;
  tool.mass = 0.8f;
  tool.CoM = {0.0f, 0.0f, 0.05f};
  tool.inertia = {0.001f, 0.001f, 0.001f, 0.0f, 0.0f, 0.0f};
  tool.tcp_location = {0.0f, 0.0f, 0.12f, 1.0f, 0.0f, 0.0f, 0.0f};
  return tool;
}

// Every per-joint vector gets exactly n entries, so the lengths always agree with each other. Only
// q_d takes q; torques and velocities are zero, and the limits are 1 and 2 for every joint.
vyr_msg::JointCommand JointCommand(unsigned n, float q) {
  vyr_msg::JointCommand c;
  c.q_d.assign(n, q);
  c.dq_d.assign(n, 0.0f);
  c.ddq_d.assign(n, 0.0f);
  c.tau_d.assign(n, 0.0f);
  c.dq_max.assign(n, 1.0f);
  c.ddq_max.assign(n, 2.0f);
  c.friction_comp_scale = 1.0f;
  return c;
}

// Only the third pose value varies. Two calls with 0.3 and 0.35 give two distinct waypoints along
// one line.
vyr_msg::CartesianCommand CartesianCommand(float z) {
  vyr_msg::CartesianCommand c;
  c.pose_d = {0.4f, 0.0f, z, 0.0f, 1.0f, 0.0f, 0.0f};
  c.max_linear_vel = 0.5f;
  c.max_angular_vel = 1.0f;
  c.max_linear_acc = 2.0f;
  c.max_angular_acc = 4.0f;
  return c;
}

// The replies, states and stream data come from the robot passed in, so these seeds hold exactly
// the bytes the simulator encodes. The hand-built messages fill fields a fresh robot may leave
// empty.
void MessageSeeds(Corpus& corpus, korvo::sim::SimRobot& robot) {
  // VYR: requests, replies, states, commands (type bytes as fuzz_vyr_msg.cpp picks them).
  corpus.Message("vyr_msg", "request_mode", 0, Request(8, {}, {8}));
  corpus.Message("vyr_msg", "request_primitive", 0,
                 Request(21, {kArm1}, {0}, {}, {"MoveJ(target = 0 10 0 -90 0 80 0 0 0 0 0 0 0 )"}));
  // Sets the tool plus the bool, byte and 2D float containers, which Request never fills. The
  // second inner vector of the 2D container is empty, so an empty nested sequence is encoded too.
  auto with_tool = Request(31);
  with_tool.tool = Tool("gripper_tool");
  with_tool.bool_container = {true, false};
  with_tool.byte_container = {1, 2, 3};
  with_tool.float2d_container = {{1.0f, 2.0f}, {}};
  corpus.Message("vyr_msg", "request_tool", 0, with_tool);
  // Each of these seeds is the robot's reply to the given request, written with selector 1 and not
  // the request itself.
  corpus.Message("vyr_msg", "reply_limits", 1, robot.HandleVyr(Request(6, {0})));
  corpus.Message("vyr_msg", "reply_globals", 1, robot.HandleVyr(Request(12)));
  corpus.Message("vyr_msg", "reply_tool", 1, robot.HandleVyr([] {
    auto r = Request(35);
    r.tool.name = "Flange";
    return r;
  }()));
  // The robot has already been stepped once in main before this point, so its states are taken
  // after that step.
  corpus.Message("vyr_msg", "states", 2, robot.streams()->RealtimeStates());
  vyr_msg::RealtimeStates states;
  states.busy = true;
  states.timeliness_failure_count = 3;
  states.mode = 5;
  // Two gripper entries, one with nonzero values and true and one all zero and false, so both flag
  // values occur in one sequence.
  states.gripper_states = {{0.04f, 10.0f, true}, {0.0f, 0.0f, false}};
  corpus.Message("vyr_msg", "states_grippers", 2, states);
  vyr_msg::MotionCommands joints;
  joints.stamp = 1234567;
  joints.joint_groups = {kArm1, kArm2};
  // Two groups paired with two seven-joint commands, so the group list and the command list have
  // the same length.
  joints.joint_commands = {JointCommand(7, 0.1f), JointCommand(7, -0.1f)};
  corpus.Message("vyr_msg", "commands_joints", 3, joints);
  vyr_msg::MotionCommands cartesian;
  cartesian.joint_groups = {kArm1};
  cartesian.cartesian_commands = {CartesianCommand(0.3f)};
  // One waypoint list holding two poses, giving a nested sequence of commands.
  cartesian.waypoint_commands = {{CartesianCommand(0.3f), CartesianCommand(0.35f)}};
  corpus.Message("vyr_msg", "commands_cartesian", 3, cartesian);

  // QEL (type bytes as fuzz_qel_msg.cpp picks them).
  corpus.Message("qel_msg", "request_groups", 0, qel_msg::RPCRequest{10, {0, 2, 3, 4}});
  // The QEL requests are passed as brace-initialized {op_code, list} pairs. An empty list still
  // yields a valid request.
  corpus.Message("qel_msg", "reply_version", 1, robot.HandleQel({1, {}}));
  corpus.Message("qel_msg", "reply_primitives", 1, robot.HandleQel({3, {}}));
  corpus.Message("qel_msg", "reply_manipulability", 1, robot.HandleQel({9, {}}));
  corpus.Message("qel_msg", "reply_groups", 1, robot.HandleQel({10, {0, 2, 3, 4, 5}}));
  corpus.Message("qel_msg", "basic", 2, robot.streams()->BasicStreamData());
  corpus.Message("qel_msg", "extra", 3, robot.streams()->ExtraStreamData());
  qel_msg::EventLog event{3,
                          2001,
                          "E-stop pressed",
                          "Robot stopped and brakes engaged",
                          "An emergency stop button was pressed",
                          "Release the E-stop"};
  corpus.Message("qel_msg", "event", 4, event);
  // Carries a negative code, multi-byte UTF-8 text and three empty strings, so string lengths in
  // bytes differ from character counts and zero-length strings appear.
  corpus.Message("qel_msg", "event_utf8", 4,
                 qel_msg::EventLog{1, -5, "Gelenk \u00fcberlastet \u2713", "", "", ""});

  // std: the heartbeat alone, no type byte.
  corpus.Write("std_msg", "heartbeat_true", korvo::zenoh_mdw::Encode(std_msg::Bool{true}));
  corpus.Write("std_msg", "heartbeat_false", korvo::zenoh_mdw::Encode(std_msg::Bool{false}));
}

// Writes one encoded text for each value kind the list covers, plus the values the robot itself
// reports and two malformed texts.
void ValueSeeds(Corpus& corpus, korvo::sim::SimRobot& robot) {
  using korvo::vyr::Coord;
  using korvo::vyr::JPos;
  using korvo::vyr_impl::EncodeValue;
  JPos jpos;
  jpos.q_m = {0, 10, 0, -90, 0, 80, 0};
  Coord coord;
  coord.position = {0.4, 0.0, 0.3};
  coord.orientation = {180.0, 0.0, 90.0};
  coord.ref_frame = {"WORLD", "WORLD_ORIGIN"};
  // Copies the plain coordinate and adds the two reference vectors, seven values and six values
  // long. The "coord" and "coord_referenced" seeds therefore differ only in those fields.
  Coord referenced = coord;
  referenced.ref_q_m = {0, 10, 0, -90, 0, 80, 0};
  referenced.ref_q_e = {0.5, 0, 0, 0, 0, 0};
  const std::vector<std::pair<std::string, korvo::vyr::ParamValue>> values = {
      {"int", 42},
      {"double", -0.125},
      {"string", std::string("cell_a")},
      {"jpos", jpos},
      {"coord", coord},
      {"coord_referenced", referenced},
      {"ints", std::vector<int>{1, -2, 3}},
      {"doubles", std::vector<double>{0.5, 1e-7, 3e8}},
      {"strings", std::vector<std::string>{"a", "b", "c"}},
      {"jpos_list", std::vector<JPos>{jpos, jpos}},
      {"coord_list", std::vector<Coord>{coord, referenced}},
  };
  // The list entry's name becomes the file name, so the names must stay unique or a later seed
  // overwrites an earlier one.
  for (const auto& [name, value] : values) corpus.Write("param_value", name, EncodeValue(value));
  // What the robot reports: "name = value" texts of its global variables, the values alone.
  const auto globals = robot.HandleVyr(Request(12)).string_container;
  for (std::size_t i = 0; i < globals.size(); ++i) {
    const auto eq = globals[i].find(" = ");
    // An entry without the separator is skipped. The file name still uses its index i, so the
    // remaining names stay unique but may skip numbers.
    if (eq == std::string::npos) continue;
    corpus.Write("param_value", "reported_" + std::to_string(i), globals[i].substr(eq + 3));
  }
  // 99999999999 is larger than any 32-bit int, so this seed reaches the overflow path of integer
  // parsing.
  corpus.Write("param_value", "int_beyond_range", std::string("99999999999 1"));
  corpus.Write("param_value", "lone_dash", std::string(" - "));
}

// Writes one URDF taken from the simulator's own model and one small hand-written robot.
void UrdfSeeds(Corpus& corpus) {
  corpus.Write("urdf", "olvar_l", korvo::sim::MakeRobotModel(ProductModel::Olvar_L, 0).urdf());
  // The hand-written model has one joint each of the types revolute, prismatic, continuous and
  // fixed. It has one link with inertial data and links without it, and both a joint with and
  // joints without an origin.
  corpus.Write("urdf", "small", std::string(R"(<?xml version="1.0"?>
<robot name="small">
  <link name="base"/>
  <link name="upper">
    <inertial>
      <origin xyz="0 0 0.1" rpy="0 0 0"/>
      <mass value="1.5"/>
      <inertia ixx="0.01" ixy="0" ixz="0" iyy="0.01" iyz="0" izz="0.002"/>
    </inertial>
  </link>
  <link name="slide"/>
  <link name="wheel"/>
  <link name="tool"/>
  <joint name="j1" type="revolute">
    <parent link="base"/><child link="upper"/>
    <origin xyz="0 0 0.2" rpy="0 0 1.5708"/>
    <axis xyz="0 0 1"/>
    <limit lower="-2.9" upper="2.9" effort="80" velocity="2.1"/>
  </joint>
  <joint name="j2" type="prismatic">
    <parent link="upper"/><child link="slide"/>
    <axis xyz="1 0 0"/>
    <limit lower="0" upper="0.3" effort="200" velocity="0.5"/>
  </joint>
  <joint name="j3" type="continuous">
    <parent link="slide"/><child link="wheel"/>
    <axis xyz="0 1 0"/>
  </joint>
  <joint name="j4" type="fixed">
    <parent link="wheel"/><child link="tool"/>
    <origin xyz="0 0 0.05"/>
  </joint>
</robot>
)"));
}

// Sequences for the simulator target.
class Sequence {
 public:
  // The first byte is the robot configuration byte, so it must be set before any record is
  // appended.
  explicit Sequence(std::uint8_t config) : bytes_{config} {}
  // Each appender returns *this, so a whole input can be built as one chained expression in the
  // order the target will replay it.
  Sequence& Vyr(const vyr_msg::RPCRequest& r) {
    in::AppendRecord(bytes_, in::kVyr, korvo::zenoh_mdw::Encode(r));
    return *this;
  }
  Sequence& Qel(const qel_msg::RPCRequest& r) {
    in::AppendRecord(bytes_, in::kQel, korvo::zenoh_mdw::Encode(r));
    return *this;
  }
  Sequence& Commands(const vyr_msg::MotionCommands& c) {
    in::AppendRecord(bytes_, in::kCommands, korvo::zenoh_mdw::Encode(c));
    return *this;
  }
  // AppendStep stores ms - 1 and the reader adds 1 back after taking the value mod 64, so ms from
  // 1 to 64 round-trips exactly. Step(0) would wrap to 255 and replay as 64.
  Sequence& Step(std::uint8_t ms) {
    in::AppendStep(bytes_, ms);
    return *this;
  }
  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
};

void SimSeeds(Corpus& corpus) {
  const std::string target = "sim_requests";
  // These values sit in bits 0-2, where the reader maps v to product model 1 + v % 5, e.g. 4 to
  // model 5. The flag bits are ORed on top of them.
  const std::uint8_t olvar_l = 0, olvar_ll = 1, ultra = 4;
  const std::uint8_t ready = in::kReady, physics = in::kPhysics, ext = in::kExtAxes;
  const auto write = [&](const std::string& name, const Sequence& s) {
    corpus.Write(target, name, s.bytes());
  };
  // Builds the mode request: op 8 with the mode as its single int.
  const auto mode = [](std::int32_t m) { return Request(8, {}, {m}); };

  // Steps total 128 here, within the 256 ms one input may advance without physics.
  write("servo_on", Sequence(olvar_l).Vyr(Request(1)).Step(64).Vyr(Request(7)).Step(64));
  write("versions_and_limits", Sequence(ultra | ext)
                                   .Vyr(Request(3))
                                   .Vyr(Request(6, {0}))
                                   .Vyr(Request(6, {5}))
                                   .Qel({1, {}})
                                   .Qel({10, {0, 3, 5}}));
  // Request 21 is preceded by a mode-8 request in every sequence that sends it.
  write("primitive_movej",
        Sequence(olvar_l | ready)
            .Vyr(mode(8))
            .Vyr(Request(21, {kArm1}, {0}, {}, {"MoveJ(target = 0 10 0 -90 0 80 0 0 0 0 0 0 0 )"}))
            .Vyr([] {
              auto r = Request(21, {kArm1}, {0}, {}, {"Home()"});
              r.bool_container = {false};
              return r;
            }())
            .Step(64)
            .Qel({3, {}}));
  auto movel =
      Request(21, {kArm1}, {0}, {}, {"MoveL(target = 0.4 0 0.3 180 0 90 WORLD WORLD_ORIGIN )"});
  movel.bool_container = {false};
  write("primitive_movel",
        Sequence(olvar_ll | ready).Vyr(mode(8)).Vyr(movel).Step(32).Qel({3, {}}));
  write("plan", Sequence(olvar_l | ready)
                    .Vyr(mode(7))
                    .Vyr(Request(23))
                    .Vyr(Request(22, {}, {0}, {}, {"PLAN-PickAndPlace"}))
                    .Step(64)
                    .Vyr(Request(24))
                    .Vyr(Request(25))
                    .Vyr(Request(20, {}, {50}))
                    .Qel({4, {}})
                    .Vyr(Request(26)));
  write("globals",
        Sequence(olvar_l)
            .Vyr(Request(12))
            .Vyr(Request(13, {}, {}, {}, {"cycle_count = 7"}))
            .Vyr(Request(13, {}, {}, {}, {"pick_point = 0.5 0 0.2 180 0 0 WORLD WORLD_ORIGIN"}))
            .Vyr(Request(12)));
  vyr_msg::MotionCommands joints;
  joints.joint_groups = {kArm1};
  joints.joint_commands = {JointCommand(7, 0.2f)};
  write("rt_joint_position",
        Sequence(olvar_l | ready).Vyr(mode(5)).Commands(joints).Step(8).Commands(joints).Step(8));
  // Copies the joint commands and only gives the one seven-joint command a constant torque of 0.5.
  auto torque = joints;
  torque.joint_commands[0].tau_d.assign(7, 0.5f);
  // Inputs with the physics flag step at most 32 ms in total, the cap the reader applies with
  // physics on: 16 here, 32 in the two sequences below.
  write("rt_torque_physics",
        Sequence(olvar_l | ready | physics).Vyr(mode(2)).Commands(torque).Step(16));
  write("nrt_joint_impedance_physics",
        Sequence(olvar_l | ready | physics)
            .Vyr(mode(4))
            .Vyr(Request(71, {kArm1}, {}, std::vector<float>(14, 50.0f)))
            .Commands(joints)
            .Step(32));
  vyr_msg::MotionCommands cartesian;
  cartesian.joint_groups = {kArm1};
  cartesian.cartesian_commands = {CartesianCommand(0.3f)};
  write("cartesian", Sequence(olvar_l | ready)
                         .Vyr(mode(10))
                         .Vyr(Request(70, {kArm1}, {}, std::vector<float>(12, 500.0f)))
                         .Vyr(Request(81, {kArm1}, {}, {0, 0, 0, 1, 0, 0, 0}, {"TCP"}))
                         .Commands(cartesian)
                         .Step(32));
  vyr_msg::MotionCommands waypoints;
  waypoints.joint_groups = {kArm1};
  waypoints.waypoint_commands = {{CartesianCommand(0.3f), CartesianCommand(0.32f)}};
  write("cartesian_waypoints_physics",
        Sequence(olvar_l | ready | physics).Vyr(mode(10)).Commands(waypoints).Step(32));
  auto add_tool = Request(30);
  add_tool.tool = Tool("gripper_tool");
  // The tool name is sent both as a string and in the tool field, so whichever field the handler
  // reads finds the tool added by the first request.
  auto select_tool = Request(32, {kArm1}, {}, {}, {"gripper_tool"});
  select_tool.tool.name = "gripper_tool";
  write("tools", Sequence(olvar_ll)
                     .Vyr(add_tool)
                     .Vyr(Request(36))
                     .Vyr(select_tool)
                     .Vyr([] {
                       auto r = Request(34, {kArm1});
                       return r;
                     }())
                     .Vyr(Request(33, {}, {}, {}, {"gripper_tool"})));
  write("devices", Sequence(olvar_ll)
                       .Vyr(Request(40))
                       .Vyr(Request(43, {}, {}, {}, {"Gripper1"}))
                       .Vyr(Request(41, {}, {1}, {}, {"Gripper1"}))
                       .Vyr(Request(45, {}, {}, {}, {"Gripper1"}))
                       .Vyr(Request(46, {kArm1}, {}, {}, {"Gripper1"})));
  write("work_coords",
        Sequence(olvar_l)
            .Vyr(Request(50, {}, {}, {0.1f, 0.2f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f}, {"table"}))
            .Vyr(Request(52))
            .Vyr(Request(53, {}, {}, {}, {"table"}))
            .Vyr(Request(54, {}, {}, {}, {"table"})));
  // The int carries the CRC-32 of the five content bytes converted to int32, so a checksum above
  // INT32_MAX arrives as a negative value.
  const Bytes content = {'t', 'r', 'a', 'j', '\n'};
  auto upload = Request(61, {}, {static_cast<std::int32_t>(korvo::vyr_impl::Crc32(content))}, {},
                        {"pick.traj"});
  upload.byte_container = content;
  write("files", Sequence(olvar_l)
                     .Vyr(upload)
                     .Vyr(Request(60))
                     .Vyr(Request(62, {}, {}, {}, {"pick.traj"}))
                     .Vyr(Request(63))
                     .Vyr(Request(5, {}, {}, {}, {"robot.urdf"})));
  write("safety", Sequence(olvar_l)
                      .Vyr(Request(100, {kArm1}, {}, std::vector<float>(14, 1.0f)))
                      .Vyr(Request(101, {kArm1}, {}, std::vector<float>(7, 1.0f)))
                      .Vyr(Request(103, {kArm1}, {1}))
                      .Vyr(Request(6, {kArm1})));
  write("brakes_and_faults",
        Sequence(olvar_l | ready)
            .Vyr(Request(10, {}, {1}))
            .Vyr(Request(2))
            .Vyr(Request(10, {}, {0}))
            .Step(64)
            .Vyr(Request(9, {}, {0, 1}, {}, {}))
            .Vyr(Request(11, {kArm1}, {}, {0.4f, 0.0f, 0.3f, 180.0f, 0.0f, 0.0f})));
  write("manipulability", Sequence(olvar_ll).Qel({9, {}}).Vyr(Request(37, {kArm1})));
  write("torque_calibration", Sequence(olvar_l | ready)
                                  .Vyr(mode(8))
                                  .Vyr([] {
                                    auto r = Request(
                                        21, {kArm1}, {0}, {},
                                        {"caliJointStaticTorqueChannelOffset(waitTime = 0.1)"});
                                    r.bool_container = {false};
                                    return r;
                                  }())
                                  .Step(64)
                                  .Vyr(Request(110, {kArm1}))
                                  .Step(64));
  // The encoded request exceeds 65535 bytes. The 2-byte length keeps only its low 16 bits, so a
  // reader following the layout takes fewer bytes than were appended.
  auto oversized = Request(13, {}, {}, {}, {std::string(70000, 'x')});
  write("oversized", Sequence(olvar_l).Vyr(oversized));
}

}  // namespace

// Exits with 2 on wrong usage. An exception from Corpus::Write is not caught, so a failed write
// ends the program abnormally.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_make_corpus <corpus folder>\n");
    return 2;
  }
  Corpus corpus{fs::path(argv[1])};
  // This one robot supplies every reply, stream and global in MessageSeeds and ValueSeeds.
  // SimSeeds only encodes inputs and does not touch it.
  korvo::sim::SimRobot robot("SN-corpus", korvo::sim::MakeRobotModel(ProductModel::Olvar_LL, 2));
  // The robot is made ready and stepped once before any seed is taken, so its replies and stream
  // data reflect a stepped, ready robot.
  robot.MakeReady();
  robot.Step(korvo::sim::SimRobot::Clock::now());
  MessageSeeds(corpus, robot);
  ValueSeeds(corpus, robot);
  UrdfSeeds(corpus);
  SimSeeds(corpus);
  return 0;
}
