/*
 * Pins the wire format of the vyr, qel and std messages through Encode and Decode. The tests cover
 * exact byte counts and offsets of empty and small messages, round trips that keep every
 * container, and refusal of a fixed-size array with a wrong declared length. They also cover
 * decoding from payloads cut into slices and file replies whose bytes are viewed in place. Byte
 * offsets in the tests are sums of the field sizes written before them. DecodeError turns a
 * refused payload into the exception's text, and FullRequest and CutAt feed the slice test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "middleware/serialization.hpp"
#include "msgs/qel_msg.hpp"
#include "msgs/std_msg.hpp"
#include "msgs/vyr_msg.hpp"

namespace korvo::zenoh_msgs {
namespace {

using Bytes = std::vector<std::uint8_t>;
using zenoh_mdw::Decode;
using zenoh_mdw::Encode;

// Appends n zero bytes.
Bytes& Zeros(Bytes& b, std::size_t n) {
  b.insert(b.end(), n, 0);
  return b;
}

template <typename T>
std::string DecodeError(const Bytes& bytes) {
  try {
    Decode<T>(bytes);
  } catch (const zenoh::ZException& e) {
    return e.what();
  }
  return "";
}

TEST(VyrRpc, EmptyRequestIs81BytesWithTheZeroedTool) {
  vyr_msg::RPCRequest request;
  request.op_code = 7;
  // The op code takes two bytes, low byte first.
  Bytes expected{0x07, 0x00};
  // Each empty container is just its length: one zero byte.
  Zeros(expected, 7);      // seven empty containers
  Zeros(expected, 1 + 4);  // tool name, mass
  // The three fixed arrays still write their lengths 3, 6 and 7, each followed by zeroed floats of
  // 12, 24 and 28 bytes.
  expected.push_back(3);
  Zeros(expected, 12);
  expected.push_back(6);
  Zeros(expected, 24);
  expected.push_back(7);
  Zeros(expected, 28);
  // 2 + 7 + 5 + 13 + 25 + 29 = 81.
  EXPECT_EQ(expected.size(), 81u);
  EXPECT_EQ(Encode(request), expected);
}

TEST(VyrRpc, ZeroReplyWithSuccessByteDecodes) {
  // op(2) success(1) seven lengths(7) name(1) mass(4) CoM(1+12) inertia(1+24) tcp(1+28), all
  // zero but the success byte and the three fixed array lengths.
  Bytes bytes(82, 0);
  // The success byte follows the two-byte op code, at index 2.
  bytes[2] = 1;
  // Index 15 holds the CoM length; the inertia length is at 28 and the tcp length at 53, giving 53
  // + 1 + 28 = 82 bytes in all.
  bytes[2 + 1 + 7 + 1 + 4] = 3;
  bytes[2 + 1 + 7 + 1 + 4 + 13] = 6;
  bytes[2 + 1 + 7 + 1 + 4 + 13 + 25] = 7;
  const auto reply = Decode<vyr_msg::RPCReply>(bytes);
  EXPECT_EQ(reply.op_code, 0);
  EXPECT_TRUE(reply.success);
  EXPECT_TRUE(reply.int_container.empty());
  EXPECT_TRUE(reply.tool.name.empty());
}

TEST(VyrRpc, ReplyWhoseCoMDeclaresFourValuesIsRejected) {
  vyr_msg::RPCReply reply;
  Bytes bytes = Encode(reply);
  const std::size_t com = 2 + 1 + 7 + 1 + 4;
  ASSERT_EQ(bytes[com], 3);
  // Declaring 4 and inserting four more zero bytes keeps the payload otherwise consistent, so the
  // refusal comes from the length alone.
  bytes[com] = 4;
  bytes.insert(bytes.begin() + com + 1, 4, 0);
  EXPECT_EQ(DecodeError<vyr_msg::RPCReply>(bytes), "Incorrect sequence size(Error code: -7 )");
}

TEST(RealtimeStates, HeaderIs11BytesAndEachGripper9) {
  vyr_msg::RealtimeStates states;
  // The header is 11 bytes, plus one byte for the empty gripper count.
  EXPECT_EQ(Encode(states).size(), 12u);
  states.busy = true;
  // The count 0x0102 shows up as bytes 2 and 1 right after the busy byte, so multi-byte integers
  // are little-endian.
  states.timeliness_failure_count = 0x0102;
  states.mode = 5;
  states.gripper_states = {{0.04f, -2.5f, true}};
  const Bytes bytes = Encode(states);
  // 11 header bytes, then a count byte of 1, then the gripper's 9 bytes: two floats and a flag.
  EXPECT_EQ(bytes, (Bytes{1, 2,    1,    0,    0,    0, 0, 0,    0,    5, 0,
                          1, 0x0a, 0xd7, 0x23, 0x3d, 0, 0, 0x20, 0xc0, 1}));
  const auto decoded = Decode<vyr_msg::RealtimeStates>(bytes);
  EXPECT_EQ(decoded.mode, 5);
  ASSERT_EQ(decoded.gripper_states.size(), 1u);
  EXPECT_FLOAT_EQ(decoded.gripper_states[0].force, -2.5f);
}

TEST(MotionCommands, OneTorqueCommandForSevenJointsIs54Bytes) {
  vyr_msg::MotionCommands commands;
  commands.stamp = 1;
  commands.joint_groups = {3};
  vyr_msg::JointCommand torque;
  torque.tau_d.assign(7, 0.5f);
  torque.friction_comp_scale = 100.0f;
  commands.joint_commands = {torque};
  const Bytes bytes = Encode(commands);
  // 54 bytes break down as stamp 8, group list 3, command count 1, seven torques 29, five empty
  // lists 5, friction scale 4, two flags 2, and two more empty list lengths 2.
  ASSERT_EQ(bytes.size(), 54u);
  // The two flags of a default torque command are sent as 0.
  EXPECT_EQ(bytes[8 + 3 + 1 + 29 + 5 + 4], 0);
  EXPECT_EQ(bytes[8 + 3 + 1 + 29 + 5 + 4 + 1], 0);
}

TEST(MotionCommands, EachCartesianCommandIs120Bytes) {
  vyr_msg::MotionCommands commands;
  const std::size_t empty = Encode(commands).size();
  commands.joint_groups = {3};
  commands.cartesian_commands.resize(1);
  // One group adds 2 bytes and one Cartesian command adds 120. A waypoint list of two commands
  // then adds its length byte and 240 more.
  EXPECT_EQ(Encode(commands).size(), empty + 2 + 120);
  commands.waypoint_commands = {std::vector<vyr_msg::CartesianCommand>(2)};
  EXPECT_EQ(Encode(commands).size(), empty + 2 + 120 + 1 + 240);
}

TEST(MotionCommands, JointCommandIsWrittenAsItsFieldsWhateverTheListLengths) {
  // 127 items still take a one-byte length, 128 two.
  for (const std::size_t n : {std::size_t{0}, std::size_t{7}, std::size_t{127}, std::size_t{128}}) {
    vyr_msg::JointCommand c;
    for (std::size_t i = 0; i < n; ++i) c.tau_d.push_back(static_cast<float>(i) - 0.5f);
    c.q_d = {1.0f, 2.0f};
    c.ddq_max = std::vector<float>(n, 3.0f);
    c.friction_comp_scale = 0.75f;
    c.disable_soft_limits = true;
    zenoh_mdw::Serializer fields;
    ASSERT_TRUE(zenoh_mdw::SerializeFields(fields, nullptr, c.tau_d, c.q_d, c.dq_d, c.ddq_d,
                                           c.dq_max, c.ddq_max, c.friction_comp_scale,
                                           c.disable_gravity_comp, c.disable_soft_limits));
    SCOPED_TRACE(n);
    EXPECT_EQ(Encode(c), std::move(fields).finish());
  }
}

TEST(MotionCommands, RoundTripKeepsEveryList) {
  vyr_msg::MotionCommands commands;
  commands.stamp = 42;
  commands.joint_groups = {3, 4};
  commands.joint_commands.resize(2);
  commands.joint_commands[1].q_d = {1.0f, 2.0f};
  commands.joint_commands[1].disable_soft_limits = true;
  commands.cartesian_commands.resize(1);
  commands.cartesian_commands[0].pose_d[3] = 1.0f;
  commands.cartesian_commands[0].max_angular_acc = 5.0f;
  // One waypoint list is empty and the other holds three commands, so both inner sizes must
  // survive the round trip.
  commands.waypoint_commands = {{}, std::vector<vyr_msg::CartesianCommand>(3)};
  const auto back = Decode<vyr_msg::MotionCommands>(Encode(commands));
  EXPECT_EQ(back.stamp, 42u);
  EXPECT_EQ(back.joint_commands[1].q_d, commands.joint_commands[1].q_d);
  EXPECT_TRUE(back.joint_commands[1].disable_soft_limits);
  EXPECT_EQ(back.cartesian_commands[0].pose_d, commands.cartesian_commands[0].pose_d);
  EXPECT_EQ(back.cartesian_commands[0].max_angular_acc, 5.0f);
  ASSERT_EQ(back.waypoint_commands.size(), 2u);
  EXPECT_EQ(back.waypoint_commands[1].size(), 3u);
}

TEST(VyrRpc, RequestRoundTripKeepsEveryContainer) {
  vyr_msg::RPCRequest request;
  request.op_code = 61;
  request.joint_groups = {3, 5};
  request.bool_container = {true, false};
  request.int_container = {-1, 7};
  request.float_container = {0.25f};
  request.string_container = {"traj.csv", ""};
  // 300 bytes need the two-byte form of the length.
  request.byte_container = Bytes(300, 0xab);
  request.float2d_container = {{1.0f}, {}, {2.0f, 3.0f}};
  request.tool = {"gripper", 1.5f, {0, 0, 0.1f}, {1, 2, 3, 4, 5, 6}, {0, 0, 0.2f, 1, 0, 0, 0}};
  const auto back = Decode<vyr_msg::RPCRequest>(Encode(request));
  EXPECT_EQ(back.bool_container, request.bool_container);
  EXPECT_EQ(back.int_container, request.int_container);
  EXPECT_EQ(back.string_container, request.string_container);
  EXPECT_EQ(back.byte_container, request.byte_container);
  EXPECT_EQ(back.float2d_container, request.float2d_container);
  EXPECT_EQ(back.tool.name, "gripper");
  EXPECT_EQ(back.tool.tcp_location, request.tool.tcp_location);
}

// A request with every container filled, as the round-trip and slice tests use it.
vyr_msg::RPCRequest FullRequest() {
  vyr_msg::RPCRequest request;
  request.op_code = 61;
  request.joint_groups = {3, 5};
  request.bool_container = {true, false};
  request.int_container = {-1, 7};
  request.float_container = {0.25f, -3.5f};
  request.string_container = {"traj.csv", "", "\xc3\xa9t\xc3\xa9"};
  request.byte_container = Bytes(300, 0xab);
  request.float2d_container = {{1.0f}, {}, {2.0f, 3.0f}};
  request.tool = {"gripper", 1.5f, {0, 0, 0.1f}, {1, 2, 3, 4, 5, 6}, {0, 0, 0.2f, 1, 0, 0, 0}};
  return request;
}

using Slices = std::vector<std::span<const std::uint8_t>>;

// `bytes` cut at `cuts` (ascending offsets), empty pieces included.
Slices CutAt(const Bytes& bytes, std::initializer_list<std::size_t> cuts) {
  Slices slices;
  std::size_t from = 0;
  for (const std::size_t at : cuts) {
    slices.emplace_back(bytes.data() + from, at - from);
    from = at;
  }
  slices.emplace_back(bytes.data() + from, bytes.size() - from);
  return slices;
}

TEST(VyrRpc, PayloadInSlicesDecodesWhereverTheCutsFall) {
  // Cuts inside numbers, lengths, strings and byte blocks alike: the same message comes back,
  // and a payload one byte short is refused in any cut.
  const Bytes wire = Encode(FullRequest());
  // a runs up to wire.size(), so cuts fall at every offset, both ends included. Each cut comes
  // with an empty slice and a piece of at most 3 bytes after it.
  for (std::size_t a = 0; a <= wire.size(); ++a) {
    const std::size_t b = std::min(wire.size(), a + 3);
    const Slices slices = CutAt(wire, {a, a, b});
    SCOPED_TRACE(a);
    // Re-encoding compares the whole decoded message byte for byte.
    EXPECT_EQ(Encode(Decode<vyr_msg::RPCRequest>(zenoh_mdw::Deserializer::Slices(slices))), wire);
    const Bytes short_wire(wire.begin(), wire.end() - 1);
    const Slices short_slices = CutAt(short_wire, {std::min(a, short_wire.size())});
    // With the last byte missing, decoding must throw ZException, wherever the single cut falls.
    EXPECT_THROW(Decode<vyr_msg::RPCRequest>(zenoh_mdw::Deserializer::Slices(short_slices)),
                 zenoh::ZException);
  }
}

// RPCFileReply decodes the same wire as an RPCReply but keeps the byte block as a size plus chunks
// that point into the input slices.
TEST(VyrRpc, FileReplyViewsItsBytesWhereTheyArrived) {
  vyr_msg::RPCReply reply;
  reply.op_code = 62;
  reply.success = true;
  reply.string_container = {"a.traj"};
  reply.int_container = {5};
  for (int i = 0; i < 1000; ++i) reply.byte_container.push_back(static_cast<std::uint8_t>(i));
  const Bytes wire = Encode(reply);
  // Cuts at a third and at a half leave the 1000 bytes spread over several slices, so the block
  // can arrive as more than one chunk.
  const Slices slices = CutAt(wire, {wire.size() / 3, wire.size() / 2});
  const auto file = Decode<vyr_msg::RPCFileReply>(zenoh_mdw::Deserializer::Slices(slices));
  EXPECT_EQ(file.string_container, reply.string_container);
  EXPECT_EQ(file.byte_container.size, reply.byte_container.size());
  Bytes joined;
  for (const auto chunk : file.byte_container.chunks) {
    // Views into the payload, not copies of it.
    EXPECT_GE(chunk.data(), wire.data());
    EXPECT_LE(chunk.data() + chunk.size(), wire.data() + wire.size());
    joined.insert(joined.end(), chunk.begin(), chunk.end());
  }
  EXPECT_EQ(joined, reply.byte_container);
  // Writing the chunks out again reproduces the reply's exact bytes.
  EXPECT_EQ(Encode(file), wire);  // written again, the same bytes
}

TEST(VyrRpc, UploadWrittenFromAFileIsTheRequestItStandsFor) {
  const Bytes content = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  vyr_msg::RPCRequest request;
  request.op_code = 61;
  request.string_container = {"a.traj"};
  // 0xCBF43926 is the Crc32 of "123456789", as crc32_test checks. Cast to int32_t it becomes
  // negative, and it is sent as that signed value.
  request.int_container = {static_cast<std::int32_t>(0xCBF43926u)};
  request.byte_container = content;
  zenoh_mdw::Serializer s;
  // SerializeUpload writes the name, the CRC and the content directly. The result must equal
  // Encode of the ordinary request built above.
  ASSERT_TRUE(
      vyr_msg::SerializeUpload(s, 61, "a.traj", content.size(),
                               [&](std::span<std::uint8_t> room) -> std::optional<std::uint32_t> {
                                 // The callback receives room of exactly the announced size and
                                 // fills it in place.
                                 EXPECT_EQ(room.size(), content.size());
                                 std::copy(content.begin(), content.end(), room.begin());
                                 return 0xCBF43926u;
                               }));
  EXPECT_EQ(std::move(s).finish(), Encode(request));

  zenoh_mdw::Serializer failed;
  // A callback that returns nullopt makes SerializeUpload return false.
  EXPECT_FALSE(vyr_msg::SerializeUpload(
      failed, 61, "a.traj", 4,
      [](std::span<std::uint8_t>) -> std::optional<std::uint32_t> { return std::nullopt; }));
}

TEST(QelRpc, EmptyRequestIsOpCodeAndZeroLength) {
  qel_msg::RPCRequest request;
  request.op_code = 10;
  // Two bytes of op code followed by one zero length.
  EXPECT_EQ(Encode(request), (Bytes{10, 0, 0}));
}

qel_msg::AllBasicStreamData TwoArmBasicStream() {
  qel_msg::AllBasicStreamData data;
  data.system_state = 5;
  // -1 checks that a negative safety state keeps its sign.
  data.safety_state = -1;
  data.estop_released = true;
  data.digital_inputs[19] = true;
  data.joint_groups = {3, 4};
  data.q.assign(14, 0.1f);
  data.multi_contact_forces = {{1, 2, 3}};
  data.cartesian_data.resize(2);
  data.cartesian_data[1].ft_sensor.raw[5] = -4.0f;
  data.timestamp_sec = 1700000000;
  data.timestamp_nanosec = 999999999u;
  return data;
}

TEST(BasicStream, RoundTripKeepsFieldsInOrder) {
  const auto back = Decode<qel_msg::AllBasicStreamData>(Encode(TwoArmBasicStream()));
  EXPECT_EQ(back.safety_state, -1);
  EXPECT_TRUE(back.digital_inputs[19]);
  EXPECT_EQ(back.q.size(), 14u);
  EXPECT_EQ(back.multi_contact_forces[0][2], 3.0f);
  EXPECT_EQ(back.cartesian_data[1].ft_sensor.raw[5], -4.0f);
  EXPECT_EQ(back.timestamp_nanosec, 999999999u);
}

TEST(BasicStream, DigitalInputsWithEighteenValuesAreRejected) {
  Bytes bytes = Encode(qel_msg::AllBasicStreamData{});
  // system(2) safety(2) estop(1) enabling(1) safety inputs(1+8), then the digital inputs.
  const std::size_t at = 2 + 2 + 1 + 1 + 9;
  ASSERT_EQ(bytes[at], 20);
  bytes[at] = 18;
  // Removing two bool bytes keeps the payload consistent with the declared 18, so only the wrong
  // fixed length causes the refusal.
  bytes.erase(bytes.begin() + at + 1, bytes.begin() + at + 3);
  EXPECT_EQ(DecodeError<qel_msg::AllBasicStreamData>(bytes),
            "Incorrect sequence size(Error code: -7 )");
}

TEST(BasicStream, EmptyGroupsAndCartesianDataDecode) {
  const auto back = Decode<qel_msg::AllBasicStreamData>(Encode(qel_msg::AllBasicStreamData{}));
  EXPECT_TRUE(back.joint_groups.empty());
  EXPECT_TRUE(back.cartesian_data.empty());
}

TEST(ExtraStreamAndEvents, RoundTrip) {
  qel_msg::AllExtraStreamData extra;
  extra.joint_groups = {3};
  extra.tau_d = {1, 2, 3, 4, 5, 6, 7};
  extra.cartesian_data.resize(1);
  extra.cartesian_data[0].tcp_wrench_d[0] = 9.0f;
  const auto extra_back = Decode<qel_msg::AllExtraStreamData>(Encode(extra));
  EXPECT_EQ(extra_back.tau_d, extra.tau_d);
  EXPECT_EQ(extra_back.cartesian_data[0].tcp_wrench_d[0], 9.0f);

  // The fields are set by position: level, id, then four texts.
  qel_msg::EventLog event{3,
                          1042,
                          "Joint 3 over temperature",
                          "Robot stopped",
                          "Blocked fan",
                          "Let the robot cool down"};
  const auto event_back = Decode<qel_msg::EventLog>(Encode(event));
  EXPECT_EQ(event_back.level, 3);
  EXPECT_EQ(event_back.id, 1042);
  EXPECT_EQ(event_back.recommended_actions, "Let the robot cool down");
}

TEST(QelRpc, ReplyRoundTrip) {
  qel_msg::RPCReply reply{10, true, {3, 5}, {0, 7}, {"v2.1"}, {0.5f}, {{1, 2}, {}}};
  const auto back = Decode<qel_msg::RPCReply>(Encode(reply));
  EXPECT_TRUE(back.success);
  EXPECT_EQ(back.int_container, reply.int_container);
  EXPECT_EQ(back.string_container, reply.string_container);
  EXPECT_EQ(back.float2d_container, reply.float2d_container);
}

TEST(Heartbeat, IsOneByte) {
  // A default Bool encodes as a single zero byte, and a single 1 decodes as true.
  EXPECT_EQ(Encode(std_msg::Bool{}), (Bytes{0}));
  EXPECT_TRUE(Decode<std_msg::Bool>(Bytes{1}).data);
}

TEST(StateNames, CoverTheCodesOfBothLists) {
  EXPECT_EQ(qel_msg::SystemStateNames().size(), 19u);
  EXPECT_EQ(qel_msg::SystemStateNames().at(18), "RECOVERY_EXTERNAL_AUTO");
  // Safety-state names are looked up by code, including -1 and 136, rather than by a dense index
  // from zero.
  EXPECT_EQ(qel_msg::SafetyStateNames().at(-1), "UNKNOWN");
  EXPECT_EQ(qel_msg::SafetyStateNames().at(136), "CAT_2_STOP");
}

}  // namespace
}  // namespace korvo::zenoh_msgs
