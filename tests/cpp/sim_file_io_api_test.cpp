// FileIO against the simulated robot: listing, trajectory files and projects both ways, collision
// meshes, the messages of every failure, and the hostile cases: robot-supplied names that would
// leave the folder, saves that fail half-way, half-transferred projects.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "common/crc32.hpp"
#include "file_size_limit.hpp"
#include "korvo/vyr/file_io.hpp"
#include "korvo/vyr/robot.hpp"
#include "outcome.hpp"
#include "sim_suite.hpp"

namespace korvo::vyr {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using test::Eventually;
using test::Invalid;
using test::Logic;
using test::Outcome;
using test::OutcomeOf;
using test::Runtime;
using zenoh_msgs::vyr_msg::RPCRequest;

// Turns text into the byte vector that the simulator stores and that requests carry, so string
// literals can be compared directly with file contents.
Bytes B(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Builds the text that each FileIO error message starts with. For example, Prefix("UploadProject")
// gives "[korvo::vyr::FileIO::UploadProject] ". The expectations below compare whole messages, so
// this text must match exactly.
std::string Prefix(const char* operation) {
  return std::string("[korvo::vyr::FileIO::") + operation + "] ";
}

// Fixture for all FileIO tests. It connects a Robot to the simulator's serial, wraps that Robot in
// a FileIO and gives each test its own empty scratch folder.
class FileIOTest : public test::SimulatorSuite {
 protected:
  void SetUp() override {
    // Keeping the host lets the helpers read the vyr requests it recorded and lets tests set reply
    // rules.
    host_ = &Host();
    robot_ = std::make_unique<Robot>(serial_, false);
    // FileIO is given *robot_, so it is made after the robot here and destroyed before it in
    // TearDown.
    files_ = std::make_unique<FileIO>(*robot_);
    // The process id and the test name make the folder unique per run and per test, e.g.
    // ".../korvo-fileio-1234-AFailedSaveKeepsTheOldFileAndIsReported".
    dir_ = fs::temp_directory_path() /
           ("korvo-fileio-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Removing first clears anything left behind by an earlier run that had the same pid and test
    // name.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // Drops whatever connecting the robot recorded, so Requests and OpCodes see only what the test
    // itself triggers.
    host_->ClearRecords();
  }
  void TearDown() override {
    // Reverse of construction order, because the FileIO still refers to the robot.
    files_.reset();
    robot_.reset();
    fs::remove_all(dir_);
    SimulatorSuite::TearDown();
  }
  // Every recorded vyr request that has the given op code, for example 61 for a trajectory upload
  // or 66 for a mesh download.
  std::vector<RPCRequest> Requests(std::uint16_t op_code) const {
    return test::VyrRequestsOf(*host_, op_code);
  }
  // Op codes of the recorded vyr requests. Tests compare this against {60} to show that only the
  // listing was asked for.
  std::vector<std::uint16_t> OpCodes() const { return test::VyrOpCodesOf(*host_); }
  // Reads a whole file as bytes. A file that does not exist gives an empty vector, because the
  // stream never opens.
  static Bytes Content(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }
  // Creates missing parent folders first, so a test can place a file at a nested path in one call.
  static void Write(const fs::path& path, const Bytes& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  // Nothing at all below `dir` but what `names` lists (relative paths, sorted).
  std::vector<std::string> Tree(const fs::path& dir) const {
    std::vector<std::string> names;
    // A folder that was never created yields an empty list instead of a filesystem error, so
    // "nothing created" checks work on it.
    if (!fs::exists(dir)) return names;
    // Folders appear in the list as well as files, e.g. "p" next to "p/.project".
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
      names.push_back(fs::relative(e.path(), dir).string());
    }
    // recursive_directory_iterator gives no set order, so sorting makes the comparisons stable.
    std::sort(names.begin(), names.end());
    return names;
  }
  // The simulated robot behind the host, whose file store the tests fill, corrupt and inspect.
  sim::SimRobot& sim() { return host_->robot(); }

  sim::RobotHost* host_ = nullptr;
  std::unique_ptr<Robot> robot_;
  std::unique_ptr<FileIO> files_;
  fs::path dir_;
};

// ---- trajectory files ---------------------------------------------------------------------------

TEST_F(FileIOTest, TrajectoryFilesGoUpWithTheirCrcAndComeBackWhole) {
  // The NUL, 0xFF and newline bytes would be altered or cut by any text-mode or C-string handling,
  // so a byte-exact round trip proves binary handling.
  const Bytes content = {'M', 'o', 'v', 'e', 0x00, 0xFF, 0x0A};
  Write(dir_ / "Spiral.traj", content);
  files_->UploadTrajFile(dir_.string(), "Spiral.traj");
  // One upload request (op 61) carries the name, the CRC and the raw bytes.
  const auto up = Requests(61);
  ASSERT_EQ(up.size(), 1u);
  EXPECT_EQ(up[0].string_container, std::vector<std::string>{"Spiral.traj"});
  // The CRC travels as the int32 reinterpretation of the unsigned CRC-32 value.
  EXPECT_EQ(up[0].int_container,
            std::vector<std::int32_t>{static_cast<std::int32_t>(vyr_impl::Crc32(content))});
  EXPECT_EQ(up[0].byte_container, content);
  EXPECT_EQ(sim().files().files(sim::FileKind::kTraj).at("Spiral.traj"), content);

  const auto listed = files_->traj_files_list();
  EXPECT_NE(std::find(listed.begin(), listed.end(), "Spiral.traj"), listed.end());
  // With no folder given, the download returns the content as a string. With a folder, it writes
  // "<folder>/Spiral.traj" and first creates the missing "a/b" levels.
  EXPECT_EQ(files_->DownloadTrajFile("Spiral.traj"), std::string(content.begin(), content.end()));
  files_->DownloadTrajFile("Spiral.traj", (dir_ / "a" / "b").string());
  EXPECT_EQ(Content(dir_ / "a" / "b" / "Spiral.traj"), content);
}

TEST_F(FileIOTest, ANameThatDiffersInCaseDoesNotExistAndIsNotAskedFor) {
  // The robot holds "Wipe.traj", and the request asks for "wipe.traj".
  sim().files().Set(sim::FileKind::kTraj, "Wipe.traj", B("x"));
  EXPECT_EQ(OutcomeOf([&] { files_->DownloadTrajFile("wipe.traj"); }),
            Invalid(Prefix("DownloadTrajFile") + "The specified trajectory file [wipe.traj] does "
                                                 "not exist"));
  // Only the listing (op 60) was sent. The name is matched case-sensitively against that listing,
  // and the download op is never sent.
  EXPECT_EQ(OpCodes(), std::vector<std::uint16_t>{60});
}

TEST_F(FileIOTest, UploadOfAFileThatCannotBeReadSendsNothing) {
  // A folder with a trajectory name exists but cannot be loaded as a file, so it must fail with
  // the same message as a missing file.
  fs::create_directories(dir_ / "folder.traj");
  for (const char* name : {"missing.traj", "folder.traj"}) {
    EXPECT_EQ(OutcomeOf([&] { files_->UploadTrajFile(dir_.string(), name); }),
              Invalid(Prefix("UploadTrajFile") + "Failed to load trajectory file [" +
                      (dir_ / name).string() + "]"));
  }
  // Neither failure sent anything, not even a listing.
  EXPECT_TRUE(host_->vyr_requests().empty());
}

// A download whose reply names another file or carries a wrong CRC is a failed download.
TEST_F(FileIOTest, ARepliedNameOrCrcThatDoesNotMatchFailsTheDownload) {
  sim().files().Set(sim::FileKind::kTraj, "Wipe.traj", B("wipe"));
  // The fault is set again on each pass, because each one is spent on the next granted download.
  for (const auto what : {sim::DownloadFault::kCrc, sim::DownloadFault::kName}) {
    sim().files().CorruptNextDownload(what);
    EXPECT_EQ(
        OutcomeOf([&] { files_->DownloadTrajFile("Wipe.traj", dir_.string()); }),
        Runtime(Prefix("DownloadTrajFile") + "Failed to download trajectory file [Wipe.traj]"));
  }
  // A rejected reply leaves no file on disk.
  EXPECT_FALSE(fs::exists(dir_ / "Wipe.traj"));
}

TEST_F(FileIOTest, ARobotSuppliedTrajectoryNameMustBeAPlainFileName) {
  // Parent-relative, absolute and nested names. The test control Set stores such names, so the
  // listing offers them just as a robot could.
  for (const std::string name : {"../escape.traj", "/tmp/escape.traj", "sub/inner.traj"}) {
    sim().files().Set(sim::FileKind::kTraj, name, B("evil"));
    // Records are cleared for each name, so OpCodes shows only this attempt.
    host_->ClearRecords();
    // The save folder "save" sits under dir_, and the empty Tree below shows it is never created.
    EXPECT_EQ(OutcomeOf([&] { files_->DownloadTrajFile(name, (dir_ / "save").string()); }),
              Invalid(Prefix("DownloadTrajFile") + "The trajectory file name [" + name +
                      "] is not a plain file name"));
    EXPECT_EQ(OpCodes(), std::vector<std::uint16_t>{60});  // nothing downloaded
  }
  EXPECT_EQ(Tree(dir_), std::vector<std::string>{});  // nothing created
  EXPECT_FALSE(fs::exists(fs::temp_directory_path() / "escape.traj"));
}

TEST_F(FileIOTest, AFailedSaveKeepsTheOldFileAndIsReported) {
  Write(dir_ / "Wipe.traj", B("old content"));
  // 8192 bytes is eight times the 1 KiB limit below, so writing the file must fail part-way
  // through.
  sim().files().Set(sim::FileKind::kTraj, "Wipe.traj", Bytes(8192, 'n'));
  // No file of this process may grow beyond 1 KiB: the save fails half-way.
  const auto outcome = [&] {
    // The limit lives in this lambda's scope, so it is destroyed right after the download and
    // before the checks below read any files.
    test::FileSizeLimit limit(1024);
    return OutcomeOf([&] { files_->DownloadTrajFile("Wipe.traj", dir_.string()); });
  }();

  EXPECT_EQ(outcome, Runtime(Prefix("DownloadTrajFile") + "Failed to save file [" +
                             (dir_ / "Wipe.traj").string() + "]"));
  // The old bytes survive the failed save, and the Tree check after this shows no partial or
  // temporary file left beside them.
  EXPECT_EQ(Content(dir_ / "Wipe.traj"), B("old content"));
  EXPECT_EQ(Tree(dir_), std::vector<std::string>{"Wipe.traj"});
}

TEST_F(FileIOTest, ADirectoryThatCannotBeCreatedIsAFileSystemError) {
  sim().files().Set(sim::FileKind::kTraj, "Wipe.traj", B("w"));
  // A regular file sits where a parent folder of the save path should be, so creating "plain/sub"
  // must fail.
  Write(dir_ / "plain", B("a file where a folder should go"));
  const fs::path save_dir = dir_ / "plain" / "sub";
  // The error is caught directly instead of through OutcomeOf, because the test inspects its type,
  // its error code and its message tail.
  try {
    files_->DownloadTrajFile("Wipe.traj", save_dir.string());
    FAIL() << "no error";
  } catch (const fs::filesystem_error& e) {
    const std::string text = e.what();
    const std::string expected =
        Prefix("DownloadTrajFile") + "Failed to create directory [" + save_dir.string() + "]: ";
    // The message starts with the prefix, the folder and ": ". Only that start is compared, and
    // the non-empty tail is checked separately.
    EXPECT_EQ(text.substr(0, expected.size()), expected);
    EXPECT_GT(text.size(), expected.size());
    // A std::error_code converts to true only when it holds an error.
    EXPECT_TRUE(e.code());
  }
}

// ---- projects -----------------------------------------------------------------------------------

TEST_F(FileIOTest, UploadProjectReadsBothFilesThenSendsProjThenPlan) {
  // A project folder holds "<folder name>.proj" and "<folder name>.plan".
  Write(dir_ / "polish_table" / "polish_table.proj", B("proj"));
  Write(dir_ / "polish_table" / "polish_table.plan", B("plan"));
  // Trailing separators must not change the derived name: "polish_table//" still gives
  // "polish_table.proj".
  for (const std::string suffix : {"", "/", "//"}) {
    host_->ClearRecords();
    files_->UploadProject((dir_ / "polish_table").string() + suffix);
    // Project uploads use op 64. The .proj file is sent first and the .plan file second.
    const auto up = Requests(64);
    ASSERT_EQ(up.size(), 2u) << suffix;
    EXPECT_EQ(up[0].string_container, std::vector<std::string>{"polish_table.proj"});
    EXPECT_EQ(up[0].byte_container, B("proj"));
    EXPECT_EQ(up[1].string_container, std::vector<std::string>{"polish_table.plan"});
  }
  // The project shows up in the listing once both of its files are on the robot.
  const auto projects = files_->projects_list();
  EXPECT_NE(std::find(projects.begin(), projects.end(), "polish_table"), projects.end());
}

TEST_F(FileIOTest, UploadProjectSendsNothingUnlessBothFilesAreThere) {
  // Only the .proj file exists, so the .plan file fails to load.
  Write(dir_ / "half" / "half.proj", B("proj"));
  EXPECT_EQ(OutcomeOf([&] { files_->UploadProject((dir_ / "half").string()); }),
            Invalid(Prefix("UploadProject") + "Failed to load project file [" +
                    (dir_ / "half" / "half.plan").string() + "]"));
  // For "/" the folder name is empty, so the file looked for is "/.proj".
  EXPECT_EQ(OutcomeOf([&] { files_->UploadProject("/"); }),
            Invalid(Prefix("UploadProject") + "Failed to load project file [/.proj]"));
  // Both files are read before anything is sent, so a missing .plan also keeps the .proj from
  // going up.
  EXPECT_TRUE(host_->vyr_requests().empty());
  EXPECT_EQ(sim().files().files(sim::FileKind::kProject).count("half.proj"), 0u);
}

TEST_F(FileIOTest, UploadProjectChecksTheModeBeforeReadingAnything) {
  // The robot must be operational before its mode can be switched.
  sim().MakeReady();
  ASSERT_TRUE(Eventually([&] { return robot_->operational(); }));
  robot_->SwitchMode(Mode::NRT_JOINT_POSITION);
  host_->ClearRecords();
  // The folder does not exist. The mode error, and not a load error, shows that the mode is
  // checked before any file is read.
  EXPECT_EQ(OutcomeOf([&] { files_->UploadProject((dir_ / "nowhere").string()); }),
            Logic(Prefix("UploadProject") + "Robot is not in IDLE mode"));
  // The mode check itself sends no vyr request.
  EXPECT_TRUE(host_->vyr_requests().empty());
}

TEST_F(FileIOTest, DownloadProjectWritesBothFilesAndTheMarkerLast) {
  sim().files().Set(sim::FileKind::kProject, "p.proj", B("proj"));
  sim().files().Set(sim::FileKind::kProject, "p.plan", B("plan"));
  files_->DownloadProject("p", (dir_ / "out").string());
  // The listing holds the folder "p" and its three files, sorted. ".project" comes before "p.plan"
  // because '.' sorts before 'p'.
  EXPECT_EQ(Tree(dir_ / "out"),
            (std::vector<std::string>{"p", "p/.project", "p/p.plan", "p/p.proj"}));
  EXPECT_EQ(Content(dir_ / "out" / "p" / "p.proj"), B("proj"));
  // The marker file is empty. Only its presence counts.
  EXPECT_EQ(Content(dir_ / "out" / "p" / ".project"), Bytes{});
  // Project downloads use op 65. The .proj file is fetched first and the .plan file second.
  const auto down = Requests(65);
  ASSERT_EQ(down.size(), 2u);
  EXPECT_EQ(down[0].string_container, std::vector<std::string>{"p.proj"});
  EXPECT_EQ(down[1].string_container, std::vector<std::string>{"p.plan"});

  // "P" is not "p": project names are matched case-sensitively.
  EXPECT_EQ(OutcomeOf([&] { files_->DownloadProject("P", dir_.string()); }),
            Invalid(Prefix("DownloadProject") + "The specified project [P] does not exist"));
}

TEST_F(FileIOTest, AFailedPlanDownloadLeavesTheOldProjectAsItWas) {
  // An existing complete project on disk, including its marker.
  Write(dir_ / "p" / "p.proj", B("old proj"));
  Write(dir_ / "p" / "p.plan", B("old plan"));
  Write(dir_ / "p" / ".project", {});
  sim().files().Set(sim::FileKind::kProject, "p.proj", B("new proj"));
  sim().files().Set(sim::FileKind::kProject, "p.plan", B("new plan"));
  // A reply rule makes an op-65 reply a refusal. The message below shows that the refused one is
  // the second download, for p.plan, after p.proj had already arrived.
  host_->SetReplyRule(sim::Server::kVyr, 65, {sim::ReplyAction::kRefuse, {}, 1, 1});
  EXPECT_EQ(OutcomeOf([&] { files_->DownloadProject("p", dir_.string()); }),
            Runtime(Prefix("DownloadProject") + "Failed to download project file [p.plan]"));
  // The .proj file that was already received has not replaced the old one, so nothing is written
  // until both downloads succeed.
  EXPECT_EQ(Content(dir_ / "p" / "p.proj"), B("old proj"));
  EXPECT_EQ(Content(dir_ / "p" / "p.plan"), B("old plan"));
  EXPECT_TRUE(fs::exists(dir_ / "p" / ".project"));
}

TEST_F(FileIOTest, ARobotSuppliedProjectNameMustBeAPlainFileName) {
  // Adding ".proj" to the project name ".." gives "...proj".
  sim().files().Set(sim::FileKind::kProject, "...proj", B("proj"));  // a project named ".."
  sim().files().Set(sim::FileKind::kProject, "...plan", B("plan"));
  EXPECT_EQ(OutcomeOf([&] { files_->DownloadProject("..", (dir_ / "save").string()); }),
            Invalid(Prefix("DownloadProject") + "The project name [..] is not a plain file name"));
  // Not even the "save" folder was created.
  EXPECT_EQ(Tree(dir_), std::vector<std::string>{});
  // The name is refused before any project file is requested.
  EXPECT_TRUE(Requests(65).empty());
}

// ---- collision meshes ---------------------------------------------------------------------------

std::string Urdf(const std::string& links) {
  // Wraps link elements in a minimal URDF document whose root element is <robot>.
  return "<?xml version=\"1.0\"?>\n<robot name=\"r\">\n" + links + "</robot>\n";
}

// One link that has a single collision mesh reference.
std::string Link(const std::string& name, const std::string& mesh) {
  return "<link name=\"" + name + "\"><collision><geometry><mesh filename=\"" + mesh +
         "\"/></geometry></collision></link>\n";
}

TEST_F(FileIOTest, MeshesOfTheRobotsOwnUrdfAreSavedPerLink) {
  files_->DownloadCollisionMesh((dir_ / "meshes").string());
  // Op 5 fetches the URDF under the name "<serial>.urdf".
  const auto urdf = Requests(5);
  ASSERT_EQ(urdf.size(), 1u);
  EXPECT_EQ(urdf[0].string_container, std::vector<std::string>{serial_ + ".urdf"});
  const auto meshes = sim().files().files(sim::FileKind::kMesh);
  ASSERT_FALSE(meshes.empty());
  const auto saved = Tree(dir_ / "meshes");
  // One file is saved per mesh request, and there are as many of each as the store holds meshes.
  EXPECT_EQ(saved.size(), Requests(66).size());
  EXPECT_EQ(saved.size(), meshes.size());
  for (const auto& r : Requests(66)) {
    ASSERT_EQ(r.string_container.size(), 1u);
    EXPECT_EQ(meshes.count(r.string_container[0]), 1u) << r.string_container[0];
    EXPECT_EQ(r.string_container[0].rfind("package://", 0), std::string::npos);
  }
}

TEST_F(FileIOTest, MeshesAreNamedAfterTheirLinksAndFetchedInLinkOrder) {
  sim().files().Set(sim::FileKind::kMesh, "x/meshes/base.STL", B("base"));
  sim().files().Set(sim::FileKind::kMesh, "x/meshes/arm_collision.stl", B("arm"));
  sim().files().Set(sim::FileKind::kMesh, "x/meshes/plain", B("plain"));
  sim().files().ServeUrdf(Urdf(
      Link("zeta", "package://x/meshes/plain") + Link("base_link", "package://x/meshes/base.STL") +
      Link("base_link", "package://x/meshes/plain") + "<link name=\"bare\"/>\n" +
      Link("arm", "x/meshes/arm_collision.stl")));
  files_->DownloadCollisionMesh(dir_.string());
  std::vector<std::string> asked;
  for (const auto& r : Requests(66)) asked.push_back(r.string_container.at(0));
  // Requests follow sorted link names: arm, base_link, zeta. The repeated base_link keeps only its
  // first mesh, and bare is skipped.
  EXPECT_EQ(asked, (std::vector<std::string>{"x/meshes/arm_collision.stl", "x/meshes/base.STL",
                                             "x/meshes/plain"}));
  // Each file is named after its link, plus the mesh's extension as written. "base.STL" becomes
  // "base_link.STL", "arm_collision.stl" becomes "arm.stl", and the extensionless "plain" becomes
  // just "zeta".
  EXPECT_EQ(Tree(dir_), (std::vector<std::string>{"arm.stl", "base_link.STL", "zeta"}));
  // base_link holds the bytes of its first mesh, base.STL, and not those of the later "plain".
  EXPECT_EQ(Content(dir_ / "base_link.STL"), B("base"));
}

// One hostile URDF. name labels the generated test, and message is the expected error text after
// the prefix.
struct HostileUrdf {
  const char* name;
  std::string urdf;
  std::string message;
};

class HostileUrdfTest : public FileIOTest, public ::testing::WithParamInterface<HostileUrdf> {};

TEST_P(HostileUrdfTest, FailsBeforeAnythingIsCreatedOrDownloaded) {
  // The mesh exists, so any failure comes from checking the URDF and not from a missing mesh.
  sim().files().Set(sim::FileKind::kMesh, "m/evil.stl", B("evil"));
  sim().files().ServeUrdf(GetParam().urdf);
  EXPECT_EQ(OutcomeOf([&] { files_->DownloadCollisionMesh((dir_ / "meshes").string()); }),
            Runtime(Prefix("DownloadCollisionMesh") + GetParam().message));
  // The Traversal case has a valid "ok" link before the bad one, so the missing folder shows that
  // every link is checked before anything is made.
  EXPECT_FALSE(fs::exists(dir_ / "meshes"));
  EXPECT_TRUE(Requests(66).empty());
}

// Shared message for every rejected or missing link name.
const char kInvalidLink[] = "Invalid link contained in URDF";

INSTANTIATE_TEST_SUITE_P(
    Urdfs, HostileUrdfTest,
    ::testing::Values(
        HostileUrdf{"Traversal",
                    Urdf(Link("ok", "m/evil.stl") + Link("../../.bashrc", "m/evil.stl")),
                    kInvalidLink},
        HostileUrdf{"Absolute", Urdf(Link("/home/u/.ssh/authorized_keys", "m/evil.stl")),
                    kInvalidLink},
        HostileUrdf{"Backslash", Urdf(Link("a\\b", "m/evil.stl")), kInvalidLink},
        HostileUrdf{"DotDot", Urdf(Link("..", "m/evil.stl")), kInvalidLink},
        HostileUrdf{"Unnamed", Urdf("<link><collision/></link>\n"), kInvalidLink},
        HostileUrdf{"NotXml", "<robot><link name=\"a\">",
                    "Failed to parse the URDF obtained from server"},
        HostileUrdf{"NoRobot", "<?xml version=\"1.0\"?><model/>",
                    "Failed to find <robot> field in URDF"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FileIOTest, AnUnobtainableUrdfIsReported) {
  // The URDF request (op 5) is refused.
  host_->SetReplyRule(sim::Server::kVyr, 5, {sim::ReplyAction::kRefuse, {}, 1});
  EXPECT_EQ(OutcomeOf([&] { files_->DownloadCollisionMesh(dir_.string()); }),
            Runtime(Prefix("DownloadCollisionMesh") + "Failed to obtain URDF"));
}

}  // namespace
}  // namespace korvo::vyr
