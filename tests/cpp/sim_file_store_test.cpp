// The simulated robot's files as pure logic: the operations 60 to 66 and 5 answered from built
// requests (listings, uploads with their CRC check and what they refuse, downloads with the name
// and CRC echoed), the test controls that make replies go wrong, and the generated collision
// meshes.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "case_name.hpp"
#include "common/crc32.hpp"
#include "sim/core/sim_robot.hpp"
#include "sim/model/robot_model.hpp"
#include "sim/model/stl_mesh.hpp"
#include "sim/services/file_store.hpp"

namespace korvo::sim {
namespace {

using test::PrintTo;

using vyr::Mode;
namespace vyr_msg = zenoh_msgs::vyr_msg;
using Bytes = std::vector<std::uint8_t>;
using Files = std::map<std::string, Bytes>;

// The serial the simulated robot is built with. The URDF is served only as this serial plus
// ".urdf".
constexpr const char* kSerial = "SN-files";

// Turns text into the byte vector the store holds.
Bytes B(std::string_view text) { return {text.begin(), text.end()}; }

// The CRC in the int32 form that requests carry. Values of 0x80000000 and above come out negative.
std::int32_t CrcBits(const Bytes& bytes) {
  return static_cast<std::int32_t>(vyr_impl::Crc32(bytes));
}

// Builds a request from an op code and its three containers. The empty defaults let tests build
// malformed requests.
vyr_msg::RPCRequest Request(std::uint16_t op_code, std::vector<std::string> strings = {},
                            std::vector<std::int32_t> ints = {}, Bytes bytes = {}) {
  vyr_msg::RPCRequest r;
  r.op_code = op_code;
  r.string_container = std::move(strings);
  r.int_container = std::move(ints);
  r.byte_container = std::move(bytes);
  return r;
}

// A well-formed upload: one name, one CRC that matches the bytes, and the bytes themselves.
vyr_msg::RPCRequest Upload(std::uint16_t op_code, const std::string& name, const Bytes& bytes) {
  return Request(op_code, {name}, {CrcBits(bytes)}, bytes);
}

// A download request carries only the name.
vyr_msg::RPCRequest Download(std::uint16_t op_code, const std::string& name) {
  return Request(op_code, {name});
}

// Sends a listing op, checks that it succeeded and echoed its op code, and returns the listed
// names.
std::vector<std::string> List(SimRobot& robot, std::uint16_t op_code) {
  const auto reply = robot.HandleVyr(Request(op_code));
  EXPECT_TRUE(reply.success) << "listing " << op_code;
  EXPECT_EQ(reply.op_code, op_code);
  return reply.string_container;
}

// A download the robot grants must echo the name and carry the CRC of its bytes.
void ExpectGoodDownload(const vyr_msg::RPCReply& reply, const std::string& name,
                        const Bytes& bytes) {
  // An ASSERT in a void helper returns only from the helper. The calling test still goes on.
  ASSERT_TRUE(reply.success) << name;
  EXPECT_EQ(reply.string_container, std::vector<std::string>{name});
  ASSERT_EQ(reply.int_container.size(), 1u);
  // Compared as unsigned to undo the int32 transport.
  EXPECT_EQ(static_cast<std::uint32_t>(reply.int_container[0]), vyr_impl::Crc32(bytes));
  EXPECT_EQ(reply.byte_container, bytes);
}

// Each test gets a fresh robot, so uploads never leak from one test into another.
class FileStoreTest : public ::testing::Test {
 protected:
  SimRobot robot_{kSerial, MakeRobotModel(vyr::ProductModel::Olvar_LL, 0)};
};

// ---- listings -----------------------------------------------------------------------------------

TEST_F(FileStoreTest, StartsWithTwoTrajectoryFilesAndOneProject) {
  // The seeded store: op 60 lists trajectories and op 63 lists projects.
  EXPECT_EQ(List(robot_, 60), (std::vector<std::string>{"PolishSpiral.traj", "Wipe.traj"}));
  EXPECT_EQ(List(robot_, 63), std::vector<std::string>{"PolishTable"});
  // The listing shows one project, but the store holds two files for it.
  const Files projects = robot_.files().files(FileKind::kProject);
  EXPECT_EQ(projects.size(), 2u);
  EXPECT_TRUE(projects.contains("PolishTable.proj"));
  EXPECT_TRUE(projects.contains("PolishTable.plan"));
  for (const auto& [name, bytes] : robot_.files().files(FileKind::kTraj))
    EXPECT_FALSE(bytes.empty()) << name;
}

TEST_F(FileStoreTest, ListingsAreSortedByName) {
  for (const char* name : {"b.traj", "A.traj", "a-b.traj", "a.traj"}) {
    ASSERT_TRUE(robot_.HandleVyr(Upload(61, name, B(name))).success) << name;
  }
  for (const char* name : {"a.proj", "a.plan", "a-b.proj", "a-b.plan", "Z.proj", "Z.plan"}) {
    ASSERT_TRUE(robot_.HandleVyr(Upload(64, name, B(name))).success) << name;
  }
  // The sort is by byte value. Uppercase comes before lowercase ('A' is 0x41, 'a' is 0x61), and
  // '-' (0x2D) comes before '.' (0x2E), so "a-b.traj" precedes "a.traj".
  EXPECT_EQ(List(robot_, 60), (std::vector<std::string>{"A.traj", "PolishSpiral.traj", "Wipe.traj",
                                                        "a-b.traj", "a.traj", "b.traj"}));
  // Project names appear without extensions. "a" sorts before "a-b" because it is a prefix of
  // "a-b".
  EXPECT_EQ(List(robot_, 63), (std::vector<std::string>{"PolishTable", "Z", "a", "a-b"}));
}

// ---- uploads ------------------------------------------------------------------------------------

TEST_F(FileStoreTest, UploadStoresAndOverwritesAndTheDownloadGivesItBack) {
  const Bytes first = B("first\n"), second = B("second, longer\n");
  ASSERT_TRUE(robot_.HandleVyr(Upload(61, "New.traj", first)).success);
  EXPECT_EQ(robot_.files().files(FileKind::kTraj).at("New.traj"), first);
  const auto reply = robot_.HandleVyr(Upload(61, "New.traj", second));
  EXPECT_TRUE(reply.success);
  // Even an overwrite's reply echoes its op code.
  EXPECT_EQ(reply.op_code, 61);
  EXPECT_EQ(robot_.files().files(FileKind::kTraj).at("New.traj"), second);
  ExpectGoodDownload(robot_.HandleVyr(Download(62, "New.traj")), "New.traj", second);
}

TEST_F(FileStoreTest, AnUploadReceivedInSharedOwnershipIsStoredWithoutACopy) {
  const Bytes content = B("shared\n");
  auto request = std::make_shared<const vyr_msg::RPCRequest>(Upload(61, "Shared.traj", content));
  ASSERT_TRUE(robot_.HandleVyr(request).success);
  // The count of two is the test's own pointer plus the one kept by the store.
  EXPECT_EQ(request.use_count(), 2);  // the store holds the request's bytes
  auto refused = std::make_shared<vyr_msg::RPCRequest>(Upload(61, "Bad.traj", content));
  // Flipping the lowest CRC bit makes the upload's CRC check fail.
  refused->int_container[0] ^= 1;
  EXPECT_FALSE(robot_.HandleVyr(std::shared_ptr<const vyr_msg::RPCRequest>(refused)).success);
  EXPECT_EQ(refused.use_count(), 1);  // nothing kept of a refused one
  // After the test's pointer is dropped, the store's reference keeps the bytes alive for the
  // download.
  request.reset();
  ExpectGoodDownload(robot_.HandleVyr(Download(62, "Shared.traj")), "Shared.traj", content);
}

TEST_F(FileStoreTest, CrcTravelsAsTheBitsOfTheUnsignedValue) {
  // Find a content whose CRC has the top bit set: its int32 form is negative.
  Bytes bytes;
  // Appends 'a', 'b', 'c' and so on until the CRC of the bytes so far reaches 0x80000000. The loop
  // stops at the first such prefix.
  for (char c = 'a'; vyr_impl::Crc32(bytes) < 0x80000000u; ++c) bytes.push_back(c);
  ASSERT_LT(CrcBits(bytes), 0);
  ASSERT_TRUE(robot_.HandleVyr(Upload(61, "High.traj", bytes)).success);
  const auto reply = robot_.HandleVyr(Download(62, "High.traj"));
  ExpectGoodDownload(reply, "High.traj", bytes);
  // The value on the wire is exactly that bit pattern, negative here.
  EXPECT_EQ(reply.int_container.at(0), CrcBits(bytes));
}

TEST_F(FileStoreTest, EmptyFileHasCrcZero) {
  // The CRC-32 of no bytes is 0, so an empty upload carries a CRC of 0.
  ASSERT_TRUE(robot_.HandleVyr(Request(61, {"Empty.traj"}, {0}, {})).success);
  const auto reply = robot_.HandleVyr(Download(62, "Empty.traj"));
  ExpectGoodDownload(reply, "Empty.traj", {});
  EXPECT_EQ(reply.int_container.at(0), 0);
}

// A request the store must refuse, with a label for the test output.
struct RefusedUpload {
  const char* name;
  vyr_msg::RPCRequest request;
};

// Copies a good request and replaces its CRCs, so only that part is broken.
vyr_msg::RPCRequest WithCrc(vyr_msg::RPCRequest r, std::vector<std::int32_t> ints) {
  r.int_container = std::move(ints);
  return r;
}

// Copies a good request and replaces its names, so only that part is broken.
vyr_msg::RPCRequest WithNames(vyr_msg::RPCRequest r, std::vector<std::string> names) {
  r.string_container = std::move(names);
  return r;
}

const Bytes kContent = B("content\n");

std::vector<RefusedUpload> RefusedUploads() {
  // Together with "y.traj" (6 bytes), these kMaxNameBytes - 5 bytes make a name one byte over the
  // limit.
  const std::string longest(FileStore::kMaxNameBytes - 5, 'x');
  return {
      {"traj: no name", WithNames(Upload(61, "a.traj", kContent), {})},
      {"traj: two names", WithNames(Upload(61, "a.traj", kContent), {"a.traj", "b.traj"})},
      {"traj: no CRC", WithCrc(Upload(61, "a.traj", kContent), {})},
      {"traj: two CRCs",
       WithCrc(Upload(61, "a.traj", kContent), {CrcBits(kContent), CrcBits(kContent)})},
      {"traj: wrong CRC", WithCrc(Upload(61, "a.traj", kContent), {CrcBits(kContent) ^ 1})},
      {"traj: CRC of no bytes", WithCrc(Upload(61, "a.traj", kContent), {0})},
      {"traj: empty name", Upload(61, "", kContent)},
      {"traj: name one byte too long", Upload(61, longest + "y.traj", kContent)},
      {"traj: slash", Upload(61, "dir/a.traj", kContent)},
      {"traj: parent", Upload(61, "../a.traj", kContent)},
      {"traj: backslash", Upload(61, "dir\\a.traj", kContent)},
      {"traj: NUL", Upload(61, std::string("a\0.traj", 7), kContent)},
      {"traj: dot", Upload(61, ".", kContent)},
      {"traj: dot dot", Upload(61, "..", kContent)},
      {"project: other extension", Upload(64, "P.txt", kContent)},
      {"project: no stem .proj", Upload(64, ".proj", kContent)},
      {"project: no stem .plan", Upload(64, ".plan", kContent)},
      {"project: extension inside", Upload(64, "P.proj.bak", kContent)},
      {"project: slash", Upload(64, "dir/P.proj", kContent)},
      {"project: wrong CRC", WithCrc(Upload(64, "P.proj", kContent), {CrcBits(kContent) + 1})},
      {"project: no name", WithNames(Upload(64, "P.proj", kContent), {})},
  };
}

class FileStoreRefusals : public ::testing::TestWithParam<RefusedUpload> {};

TEST_P(FileStoreRefusals, AreRefusedAndChangeNothing) {
  // Each case builds its own robot, so no case sees another case's changes.
  SimRobot robot(kSerial, MakeRobotModel(vyr::ProductModel::Olvar_L, 0));
  // Snapshots of both kinds are copied before the request and compared with the store afterwards.
  const Files traj = robot.files().files(FileKind::kTraj),
              projects = robot.files().files(FileKind::kProject);
  const auto reply = robot.HandleVyr(GetParam().request);
  EXPECT_FALSE(reply.success);
  // A refusal still echoes its op code.
  EXPECT_EQ(reply.op_code, GetParam().request.op_code);
  EXPECT_EQ(robot.files().files(FileKind::kTraj), traj);
  EXPECT_EQ(robot.files().files(FileKind::kProject), projects);
}

INSTANTIATE_TEST_SUITE_P(Uploads, FileStoreRefusals, ::testing::ValuesIn(RefusedUploads()));

TEST_F(FileStoreTest, NamesUpToTheLimitAreTaken) {
  // A name exactly at the limit: kMaxNameBytes - 5 bytes of 'x' plus ".traj".
  const std::string longest = std::string(FileStore::kMaxNameBytes - 5, 'x') + ".traj";
  ASSERT_EQ(longest.size(), FileStore::kMaxNameBytes);
  EXPECT_TRUE(robot_.HandleVyr(Upload(61, longest, kContent)).success);
  // Only "." and ".." themselves are refused, so a name with leading dots is accepted.
  EXPECT_TRUE(robot_.HandleVyr(Upload(61, "..hidden", kContent)).success);
  EXPECT_TRUE(robot_.files().files(FileKind::kTraj).contains(longest));
}

TEST_F(FileStoreTest, FilesUpTo64MiBAreTakenLargerOnesRefused) {
  // Content exactly at the size limit is accepted.
  Bytes bytes(FileStore::kMaxFileBytes, 0x5a);
  EXPECT_TRUE(robot_.HandleVyr(Upload(61, "Max.traj", bytes)).success);
  // One byte over the limit is refused.
  bytes.push_back(0x5a);
  EXPECT_FALSE(robot_.HandleVyr(Upload(61, "Over.traj", bytes)).success);
  EXPECT_EQ(robot_.files().files(FileKind::kTraj).at("Max.traj").size(), FileStore::kMaxFileBytes);
  EXPECT_FALSE(robot_.files().files(FileKind::kTraj).contains("Over.traj"));
}

TEST_F(FileStoreTest, UploadsStopAtTheFileCountButOverwritesGoOn) {
  // Counting starts from the seeded files, so the loop fills the store exactly to kMaxFiles.
  const std::size_t start = robot_.files().files(FileKind::kTraj).size();
  for (std::size_t i = start; i < FileStore::kMaxFiles; ++i) {
    ASSERT_TRUE(robot_.HandleVyr(Upload(61, std::to_string(i) + ".traj", kContent)).success) << i;
  }
  // A new name beyond the cap is refused.
  EXPECT_FALSE(robot_.HandleVyr(Upload(61, "OneTooMany.traj", kContent)).success);
  // Overwriting an existing name adds no file, so it is still allowed at the cap.
  EXPECT_TRUE(robot_.HandleVyr(Upload(61, "Wipe.traj", B("replaced"))).success);
  EXPECT_EQ(robot_.files().files(FileKind::kTraj).size(), FileStore::kMaxFiles);
  EXPECT_EQ(robot_.files().files(FileKind::kTraj).at("Wipe.traj"), B("replaced"));
}

// ---- projects -----------------------------------------------------------------------------------

TEST_F(FileStoreTest, AProjectIsListedOnlyWithBothFiles) {
  // Only the .proj half exists so far, and the next listing leaves the project out.
  ASSERT_TRUE(robot_.HandleVyr(Upload(64, "Deburr.proj", B("proj"))).success);
  EXPECT_EQ(List(robot_, 63), std::vector<std::string>{"PolishTable"});
  ASSERT_TRUE(robot_.HandleVyr(Upload(64, "Deburr.plan", B("plan"))).success);
  EXPECT_EQ(List(robot_, 63), (std::vector<std::string>{"Deburr", "PolishTable"}));
  ExpectGoodDownload(robot_.HandleVyr(Download(65, "Deburr.plan")), "Deburr.plan", B("plan"));

  // The test control removes the plan, which drops PolishTable from the listing.
  robot_.files().Remove(FileKind::kProject, "PolishTable.plan");
  EXPECT_EQ(List(robot_, 63), std::vector<std::string>{"Deburr"});
  // A .plan file with no .proj file is not listed either.
  robot_.files().Set(FileKind::kProject, "OnlyPlan.plan", B("plan"));
  EXPECT_EQ(List(robot_, 63), std::vector<std::string>{"Deburr"});
}

TEST_F(FileStoreTest, ProjectUploadsNeedIdleTrajectoryUploadsDoNot) {
  robot_.MakeReady();
  // Op 8 switches the mode, given the mode value in the int container.
  ASSERT_TRUE(
      robot_.HandleVyr(Request(8, {}, {static_cast<std::int32_t>(Mode::NRT_PLAN_EXECUTION)}))
          .success);
  // Outside IDLE a project upload is refused and nothing is stored.
  EXPECT_FALSE(robot_.HandleVyr(Upload(64, "Busy.proj", kContent)).success);
  EXPECT_FALSE(robot_.files().files(FileKind::kProject).contains("Busy.proj"));
  // Trajectory uploads and project downloads are still granted in this mode.
  EXPECT_TRUE(robot_.HandleVyr(Upload(61, "Busy.traj", kContent)).success);
  EXPECT_TRUE(robot_.HandleVyr(Download(65, "PolishTable.proj")).success);

  // After the switch back to IDLE, the same project upload succeeds.
  ASSERT_TRUE(robot_.HandleVyr(Request(8, {}, {static_cast<std::int32_t>(Mode::IDLE)})).success);
  EXPECT_TRUE(robot_.HandleVyr(Upload(64, "Busy.proj", kContent)).success);
}

// ---- downloads ----------------------------------------------------------------------------------

struct DownloadCase {
  // Label for the test output.
  const char* name;
  std::uint16_t op_code;
  std::string file;
  // Whether the store should grant this download.
  bool granted;
};

std::vector<DownloadCase> DownloadCases() {
  const std::string mesh = "korvo_description/meshes/olvar_l/link0.stl";
  return {
      {"trajectory", 62, "Wipe.traj", true},
      {"unknown trajectory", 62, "Nope.traj", false},
      {"project file through the trajectory operation", 62, "PolishTable.proj", false},
      {"project file", 65, "PolishTable.plan", true},
      {"project name without extension", 65, "PolishTable", false},
      {"trajectory through the project operation", 65, "Wipe.traj", false},
      {"mesh", 66, mesh, true},
      {"mesh with package://", 66, "package://" + mesh, false},
      {"unknown mesh", 66, "korvo_description/meshes/olvar_l/link9.stl", false},
      {"URDF", 5, std::string(kSerial) + ".urdf", true},
      {"URDF of another serial", 5, "SN-other.urdf", false},
      {"serial without .urdf", 5, kSerial, false},
  };
}

class FileStoreDownloads : public ::testing::TestWithParam<DownloadCase> {};

TEST_P(FileStoreDownloads, EchoNameAndCrcOrAreRefused) {
  const DownloadCase& c = GetParam();
  // A fresh robot per case, with the same product as the fixture.
  SimRobot robot(kSerial, MakeRobotModel(vyr::ProductModel::Olvar_LL, 0));
  const auto reply = robot.HandleVyr(Download(c.op_code, c.file));
  EXPECT_EQ(reply.op_code, c.op_code);
  if (!c.granted) {
    EXPECT_FALSE(reply.success);
    return;
  }
  Bytes expected;
  switch (c.op_code) {
    case 62:
      expected = robot.files().files(FileKind::kTraj).at(c.file);
      break;
    case 65:
      expected = robot.files().files(FileKind::kProject).at(c.file);
      break;
    case 66:
      expected = robot.files().files(FileKind::kMesh).at(c.file);
      break;
    default:
      expected = B(robot.model().urdf());
  }
  ExpectGoodDownload(reply, c.file, expected);
}

INSTANTIATE_TEST_SUITE_P(Names, FileStoreDownloads, ::testing::ValuesIn(DownloadCases()));

TEST_F(FileStoreTest, DownloadsWithoutExactlyOneNameAreRefused) {
  // For every download op, both zero names and two names are refused.
  for (const std::uint16_t op : {62, 65, 66, 5}) {
    EXPECT_FALSE(robot_.HandleVyr(Request(op)).success) << op;
    EXPECT_FALSE(robot_.HandleVyr(Request(op, {"Wipe.traj", "Wipe.traj"})).success) << op;
  }
}

TEST_F(FileStoreTest, ServedUrdfReplacesTheModelsUntilRestored) {
  const std::string name = std::string(kSerial) + ".urdf";
  // A served URDF replaces the model's URDF and is sent as is, even when it is malformed.
  robot_.files().ServeUrdf("<robot name=\"broken\"");
  ExpectGoodDownload(robot_.HandleVyr(Download(5, name)), name, B("<robot name=\"broken\""));
  // std::nullopt goes back to serving the model's own URDF.
  robot_.files().ServeUrdf(std::nullopt);
  ExpectGoodDownload(robot_.HandleVyr(Download(5, name)), name, B(robot_.model().urdf()));
}

TEST_F(FileStoreTest, ControlsStoreAndRemoveEachKind) {
  // Set stores names that an upload would refuse, and downloads then serve them.
  robot_.files().Set(FileKind::kTraj, "../odd name", B("t"));
  robot_.files().Set(FileKind::kMesh, "pkg/m.stl", B("m"));
  EXPECT_EQ(robot_.files().files(FileKind::kTraj).at("../odd name"), B("t"));
  ExpectGoodDownload(robot_.HandleVyr(Download(62, "../odd name")), "../odd name", B("t"));
  ExpectGoodDownload(robot_.HandleVyr(Download(66, "pkg/m.stl")), "pkg/m.stl", B("m"));

  robot_.files().Remove(FileKind::kTraj, "../odd name");
  robot_.files().Remove(FileKind::kMesh, "pkg/m.stl");
  EXPECT_FALSE(robot_.files().files(FileKind::kTraj).contains("../odd name"));
  EXPECT_FALSE(robot_.HandleVyr(Download(66, "pkg/m.stl")).success);
  // Removing a name that is absent, or that belongs to another kind, throws std::invalid_argument.
  EXPECT_THROW(robot_.files().Remove(FileKind::kTraj, "../odd name"), std::invalid_argument);
  EXPECT_THROW(robot_.files().Remove(FileKind::kProject, "Wipe.traj"), std::invalid_argument);
}

// ---- replies made to go wrong -------------------------------------------------------------------

TEST_F(FileStoreTest, CorruptCrcHitsOnlyTheNextGrantedDownload) {
  const Bytes wipe = robot_.files().files(FileKind::kTraj).at("Wipe.traj");
  robot_.files().CorruptNextDownload(DownloadFault::kCrc);
  // A refused download does not use up the pending fault.
  EXPECT_FALSE(robot_.HandleVyr(Download(62, "Nope.traj")).success);  // refusals do not use it
  const auto bad = robot_.HandleVyr(Download(62, "Wipe.traj"));
  ASSERT_TRUE(bad.success);
  EXPECT_EQ(bad.string_container, std::vector<std::string>{"Wipe.traj"});
  EXPECT_EQ(bad.byte_container, wipe);
  // Only the CRC is wrong: the name and the bytes are correct.
  EXPECT_NE(static_cast<std::uint32_t>(bad.int_container.at(0)), vyr_impl::Crc32(wipe));
  // The next download is correct, because the fault was spent on the previous one.
  ExpectGoodDownload(robot_.HandleVyr(Download(62, "Wipe.traj")), "Wipe.traj", wipe);
}

TEST_F(FileStoreTest, CorruptNameHitsOnlyTheNextGrantedDownload) {
  const std::string name = std::string(kSerial) + ".urdf";
  const Bytes urdf = B(robot_.model().urdf());
  robot_.files().CorruptNextDownload(DownloadFault::kName);
  const auto bad = robot_.HandleVyr(Download(5, name));
  ASSERT_TRUE(bad.success);
  ASSERT_EQ(bad.string_container.size(), 1u);
  EXPECT_NE(bad.string_container[0], name);
  // With a name fault, the CRC still matches the bytes.
  EXPECT_EQ(static_cast<std::uint32_t>(bad.int_container.at(0)), vyr_impl::Crc32(urdf));
  ExpectGoodDownload(robot_.HandleVyr(Download(5, name)), name, urdf);
}

TEST_F(FileStoreTest, CorruptCrcOfAnEmptyFileIsNotZero) {
  robot_.files().Set(FileKind::kTraj, "Empty.traj", {});
  robot_.files().CorruptNextDownload(DownloadFault::kCrc);
  // The true CRC here is 0, and the corrupted value must still differ from it.
  EXPECT_NE(robot_.HandleVyr(Download(62, "Empty.traj")).int_container.at(0), 0);
}

// ---- collision meshes ---------------------------------------------------------------------------

// The mesh file names inside the URDF's <collision> elements, without "package://".
std::set<std::string> CollisionMeshPaths(const std::string& urdf) {
  std::set<std::string> paths;
  // Scans the URDF text directly. This does not parse it as XML.
  constexpr std::string_view kOpen = "<collision>", kClose = "</collision>",
                             kFile = "filename=\"package://";
  // Each search for the next <collision> starts one byte past the previous one.
  for (auto at = urdf.find(kOpen); at != std::string::npos; at = urdf.find(kOpen, at + 1)) {
    const auto end = urdf.find(kClose, at);
    const auto file = urdf.find(kFile, at);
    if (end == std::string::npos || file == std::string::npos || file > end) continue;
    const auto start = file + kFile.size();
    // The path runs up to the closing quote of the attribute.
    paths.insert(urdf.substr(start, urdf.find('"', start) - start));
  }
  return paths;
}

// Reads a little-endian 32-bit value, which is how binary STL stores its triangle count and its
// floats.
std::uint32_t U32At(const Bytes& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// Reinterprets those 32 bits as an IEEE float.
float F32At(const Bytes& b, std::size_t at) { return std::bit_cast<float>(U32At(b, at)); }

class CollisionMeshes : public ::testing::TestWithParam<vyr::ProductModel> {};

TEST_P(CollisionMeshes, OneBinaryStlPerCollisionMeshOfTheUrdf) {
  SimRobot robot(kSerial, MakeRobotModel(GetParam(), 0));
  const auto paths = CollisionMeshPaths(robot.model().urdf());
  ASSERT_FALSE(paths.empty());
  std::set<std::string> stored;
  for (const auto& [path, bytes] : robot.files().files(FileKind::kMesh)) {
    stored.insert(path);
    // Each mesh must hold at least the header plus the 4-byte triangle count.
    ASSERT_GE(bytes.size(), kStlHeaderBytes + 4) << path;
    // An ASCII STL starts with "solid", so a binary one must not start that way, or a reader could
    // take it for text.
    EXPECT_NE(std::string(bytes.begin(), bytes.begin() + 5), "solid") << path;
    const std::uint32_t triangles = U32At(bytes, kStlHeaderBytes);
    EXPECT_GT(triangles, 0u) << path;
    // The size must be exactly the header plus 4 plus count × the per-triangle record size.
    EXPECT_EQ(bytes.size(), kStlHeaderBytes + 4 + std::size_t{triangles} * kStlTriangleBytes)
        << path;
    // Every normal is a unit vector.
    for (std::uint32_t t = 0; t < triangles; ++t) {
      // Each triangle record starts with its normal as three floats.
      const std::size_t at = kStlHeaderBytes + 4 + t * kStlTriangleBytes;
      const float nx = F32At(bytes, at), ny = F32At(bytes, at + 4), nz = F32At(bytes, at + 8);
      // The squared length of each normal must be within 1e-6 of 1.
      EXPECT_NEAR(nx * nx + ny * ny + nz * nz, 1.0f, 1e-6f) << path << " triangle " << t;
    }
  }
  EXPECT_EQ(stored, paths);
}

INSTANTIATE_TEST_SUITE_P(Products, CollisionMeshes,
                         ::testing::Values(vyr::ProductModel::Olvar_L, vyr::ProductModel::Olvar_LL,
                                           vyr::ProductModel::TAVU_Core,
                                           vyr::ProductModel::TAVU_Plus,
                                           vyr::ProductModel::TAVU_Ultra));

TEST(StlBox, VerticesSpanTheBoxAndNormalsPointOutward) {
  // A box whose centre is off the origin and whose size differs on each axis, so axis mix-ups
  // would show.
  const Eigen::Vector3d centre(0.1, -0.2, 0.3), size(0.2, 0.4, 0.6);
  const Bytes bytes = BoxStl("link", centre, size);
  // A box has 6 faces of 2 triangles each, so 12 records.
  ASSERT_EQ(bytes.size(), kStlHeaderBytes + 4 + 12 * kStlTriangleBytes);
  // lo starts huge and hi very negative, so the first vertex sets both.
  Eigen::Vector3d lo = Eigen::Vector3d::Constant(1e9), hi = -lo;
  for (std::size_t t = 0; t < 12; ++t) {
    const std::size_t at = kStlHeaderBytes + 4 + t * kStlTriangleBytes;
    Eigen::Vector3d normal, v[3];
    // The normal takes the first 12 bytes of the record, and each vertex then takes 12 more bytes.
    for (int i = 0; i < 3; ++i) normal[i] = F32At(bytes, at + 4 * i);
    for (int k = 0; k < 3; ++k) {
      for (int i = 0; i < 3; ++i) v[k][i] = F32At(bytes, at + 12 + 12 * k + 4 * i);
      lo = lo.cwiseMin(v[k]);
      hi = hi.cwiseMax(v[k]);
      // Outward: the vertex lies on the side of the centre the normal points to.
      EXPECT_GT((v[k] - centre).dot(normal), 0.0) << "triangle " << t;
    }
    // The winding agrees with the normal.
    EXPECT_GT((v[1] - v[0]).cross(v[2] - v[0]).dot(normal), 0.0) << "triangle " << t;
  }
  // The extremes equal centre ± size / 2. On x, for example, that is 0.1 ± 0.1, so 0.0 to 0.2.
  EXPECT_TRUE(lo.isApprox(centre - size / 2, 1e-6));
  EXPECT_TRUE(hi.isApprox(centre + size / 2, 1e-6));
}

}  // namespace
}  // namespace korvo::sim
