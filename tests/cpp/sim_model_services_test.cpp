// Model against the simulated robot: template description files synced with the URDF it serves,
// constrained IK solved by it and checked by the local model's forward kinematics, configuration
// scores and the multi-contact estimates of its stream data.
#include <gtest/gtest.h>
#include <tinyxml2.h>
#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "korvo/vyr/model.hpp"
#include "korvo/vyr/robot.hpp"
#include "outcome.hpp"
#include "sim_suite.hpp"

namespace korvo::vyr {
namespace {

namespace fs = std::filesystem;
using test::Eventually;
using test::Invalid;
using test::OutcomeOf;
using test::Runtime;
using test::VyrRequestsOf;

// Op code under which VyrRequestsOf picks requests out of the host's log. The IK tests read the
// joint groups of the last such request, expect exactly one after a NaN target, and expect none
// after inputs that SolveConstrainedIK refuses locally.
constexpr std::uint16_t kOpReachability = 11;

// Prints the whole document into the printer's own buffer, with no file and not compact. The
// expected text and the perturbed copy both go through this one printer, so a synced file can be
// compared with the served URDF byte for byte.
std::string Printed(const tinyxml2::XMLDocument& doc) {
  tinyxml2::XMLPrinter printer(nullptr, false);
  doc.Print(&printer);
  return printer.CStr();
}

// Reads in binary so the comparisons see the bytes exactly as written, line endings included.
std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each number of a blank-separated triple moved by `by`.
std::string Moved(const char* triple, double by) {
  // Parses the triple as three doubles. For example, "0 0 0.36" moved by 0.01 becomes "0.010000
  // 0.010000 0.370000", because std::to_string writes six decimals. A triple that does not give
  // three numbers is reported as a test failure.
  double v[3];
  EXPECT_EQ(std::sscanf(triple, "%lf %lf %lf", &v[0], &v[1], &v[2]), 3) << triple;
  return std::to_string(v[0] + by) + " " + std::to_string(v[1] + by) + " " +
         std::to_string(v[2] + by);
}

// Each test calls Start before anything else. It picks the simulated product, waits for the client
// to come up and makes a scratch directory for template files. TearDown undoes these steps in
// reverse.
class ModelServicesTest : public test::SimulatorSuite {
 protected:
  // The order matters. The simulator is made ready before the Robot connects, and the Model is
  // built only once the Robot reports operational.
  void Start(ProductModel model = ProductModel::Olvar_L) {
    host_ = &Host(model);
    sim().MakeReady();
    robot_ = std::make_unique<Robot>(serial_, false);
    ASSERT_TRUE(Eventually([&] { return robot_->operational(); }));
    model_ = std::make_unique<Model>(*robot_);
    // The process id and the serial name the directory, so parallel runs of the suite, or robots
    // with different serials, do not share or delete each other's files.
    dir_ =
        fs::temp_directory_path() / ("korvo-model-" + std::to_string(::getpid()) + "-" + serial_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // The Model is released before the Robot it was built from. The scratch directory is removed
    // only if Start set it.
    model_.reset();
    robot_.reset();
    if (!dir_.empty()) fs::remove_all(dir_);
    SimulatorSuite::TearDown();
  }
  // Valid only after Start has set host_.
  sim::SimRobot& sim() { return host_->robot(); }

  // The pose of `group`'s flange at `q` as the local model computes it: x y z qw qx qy qz.
  std::array<double, kPoseSize> FlangePose(JointGroup group, const std::vector<double>& q) {
    // Any group other than ARM_1 maps to the second arm's flange.
    const std::string suffix = group == JointGroup::ARM_1 ? ".arm1.flange" : ".arm2.flange";
    std::string flange;
    // Takes the last link name that ends with the suffix. If none matches, flange stays empty.
    for (const auto& name : model_->link_names()) {
      if (name.ends_with(suffix)) flange = name;
    }
    // Velocities are all zero; only the positions matter for the transform read next.
    model_->Update(q, std::vector<double>(q.size(), 0.0));
    const Eigen::Isometry3d t = model_->T(flange);
    // The rotation part is turned into a quaternion so the pose uses the same x y z qw qx qy qz
    // layout as IKParams::cartesian_pose.
    const Eigen::Quaterniond r(t.linear());
    return {
        t.translation().x(), t.translation().y(), t.translation().z(), r.w(), r.x(), r.y(), r.z()};
  }
  sim::RobotHost* host_ = nullptr;
  std::unique_ptr<Robot> robot_;
  std::unique_ptr<Model> model_;
  fs::path dir_;
};

TEST_F(ModelServicesTest, APerturbedTemplateUrdfTakesTheRobotsOriginsOnly) {
  Start();
  tinyxml2::XMLDocument served;
  // The URDF the simulated robot serves is the reference text. The synced template must end up
  // equal to it again.
  ASSERT_EQ(served.Parse(sim().model().urdf().c_str()), tinyxml2::XML_SUCCESS);
  const std::string expected = Printed(served);
  int perturbed = 0;
  // Every joint origin is shifted by 1 cm in xyz and -0.02 rad in rpy, so every joint in the
  // template differs from the robot's.
  for (auto* joint = served.FirstChildElement("robot")->FirstChildElement("joint"); joint;
       joint = joint->NextSiblingElement("joint")) {
    auto* origin = joint->FirstChildElement("origin");
    origin->SetAttribute("xyz", Moved(origin->Attribute("xyz"), 0.01).c_str());
    origin->SetAttribute("rpy", Moved(origin->Attribute("rpy"), -0.02).c_str());
    ++perturbed;
  }
  // The check needs more than seven perturbed joints, so it covers at least an arm's chain and not
  // just a few joints.
  ASSERT_GT(perturbed, 7);
  const auto path = dir_ / "olvar.urdf";
  std::ofstream(path) << Printed(served);
  // Confirms the perturbation really changed the text. Otherwise the equality after the sync would
  // prove nothing.
  ASSERT_NE(Read(path), expected);

  const Eigen::MatrixXd before = model_->M();
  model_->SyncURDF(path.string());
  EXPECT_EQ(Read(path), expected);
  // isApprox with precision 0 passes only on exact equality. Syncing the file must leave the
  // loaded model's mass matrix untouched.
  EXPECT_TRUE(model_->M().isApprox(before, 0.0));  // the local model is not changed
}

TEST_F(ModelServicesTest, APerturbedKinematicsYamlTakesTheRobotsOrigins) {
  Start();
  const auto& joints = sim().model().tree().joint_list();
  YAML::Node doc;
  // The robot_model entry and the not_a_joint entry are neither joint origins. Both must survive
  // the sync unchanged.
  doc["robot_model"] = "Olvar_L";
  for (const auto& joint : joints) {
    YAML::Node entry = doc["kinematics"][joint.name];
    // Every joint's six values start at 0.5, which is wrong for each joint, so each one must be
    // overwritten.
    for (const char* key : {"x", "y", "z", "roll", "pitch", "yaw"}) entry[key] = 0.5;
  }
  doc["kinematics"]["not_a_joint"]["x"] = 7.0;
  const auto path = dir_ / "default_kinematics.yaml";
  // Writes a leading comment line so the file is not bare YAML.
  std::ofstream(path) << "# generated for the nominal robot\n" << doc;

  // The return value counts the joints whose entries were written. It equals the number of joints
  // in the served tree, and not_a_joint is not counted.
  EXPECT_EQ(model_->SyncKinematicsYAML(path.string()), static_cast<int>(joints.size()));
  const YAML::Node synced = YAML::LoadFile(path.string());
  // Each synced entry must match the tree's joint origin (xyz, then roll-pitch-yaw) to 1e-9.
  for (const auto& joint : joints) {
    const YAML::Node entry = synced["kinematics"][joint.name];
    const double values[] = {entry["x"].as<double>(),     entry["y"].as<double>(),
                             entry["z"].as<double>(),     entry["roll"].as<double>(),
                             entry["pitch"].as<double>(), entry["yaw"].as<double>()};
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(values[k], joint.xyz[k], 1e-9) << joint.name;
      EXPECT_NEAR(values[3 + k], joint.rpy[k], 1e-9) << joint.name;
    }
  }
  EXPECT_EQ(synced["kinematics"]["not_a_joint"]["x"].as<double>(), 7.0);
  EXPECT_EQ(synced["robot_model"].as<std::string>(), "Olvar_L");
}

TEST_F(ModelServicesTest, SyncsReportWhatTheRobotServes) {
  Start();
  const auto urdf = dir_ / "olvar.urdf";
  const auto yaml = dir_ / "kinematics.yaml";
  std::ofstream(urdf) << sim().model().urdf();
  std::ofstream(yaml) << "kinematics: {}\n";
  const std::string urdf_text = Read(urdf), yaml_text = Read(yaml);

  // Only the next download is corrupted, so the second SyncURDF below gets the "<model/>" text
  // instead.
  sim().files().CorruptNextDownload(sim::DownloadFault::kCrc);
  EXPECT_EQ(OutcomeOf([&] { model_->SyncURDF(urdf.string()); }),
            Runtime("[korvo::vyr::Model::SyncURDF] Failed to obtain URDF from server"));
  // "<model/>" is well-formed XML with no <robot> root. SyncURDF reports it as a failure to parse,
  // and SyncKinematicsYAML, which gets the same served text, reports the missing <robot> element.
  sim().files().ServeUrdf("<model/>");
  EXPECT_EQ(OutcomeOf([&] { model_->SyncURDF(urdf.string()); }),
            Runtime("[korvo::vyr::Model::SyncURDF] Failed to parse the URDF obtained from server"));
  EXPECT_EQ(OutcomeOf([&] { model_->SyncKinematicsYAML(yaml.string()); }),
            Runtime("[korvo::vyr::Model::SyncKinematicsYAML] Failed to find <robot> element in "
                    "URDF"));
  // After any of these failures the templates on disk must be exactly as they were.
  EXPECT_EQ(Read(urdf), urdf_text);
  EXPECT_EQ(Read(yaml), yaml_text);

  // A template that cannot be used fails before the robot is asked for anything.
  const auto requests = host_->vyr_requests().size();
  const std::string missing = (dir_ / "missing.urdf").string();
  // A missing template file is an Invalid outcome, not a Runtime one, because the fault lies with
  // the caller's input.
  EXPECT_EQ(
      OutcomeOf([&] { model_->SyncURDF(missing); }),
      Invalid("[korvo::vyr::Model::SyncURDF] Failed to load template URDF at [" + missing + "]"));
  // This overwrites the YAML template with a root that has no kinematics key.
  std::ofstream(yaml) << "robot: Olvar_L\n";
  EXPECT_EQ(OutcomeOf([&] { model_->SyncKinematicsYAML(yaml.string()); }),
            Invalid("[korvo::vyr::Model::SyncKinematicsYAML] Missing <kinematics> root node in "
                    "the template YAML"));
  // Neither template failure may add any request to the host's log.
  EXPECT_EQ(host_->vyr_requests().size(), requests);
}

TEST_F(ModelServicesTest, AReachableTargetIsSolvedWithinTheLimits) {
  Start();
  const auto& info = robot_->info();
  const auto& lower = info.q_min.at(JointGroup::ARM_1);
  const auto& upper = info.q_max.at(JointGroup::ARM_1);
  std::vector<double> target(lower.size()), seed(lower.size());
  for (std::size_t j = 0; j < target.size(); ++j) {
    // Example: limits [-2, 2] give a target of 0.4 and a seed of 0.0. The seed is off the target
    // but inside the limits, so the solver has to move every joint.
    target[j] = lower[j] + 0.6 * (upper[j] - lower[j]);
    seed[j] = lower[j] + 0.5 * (upper[j] - lower[j]);
  }
  // The target pose comes from the local model's forward kinematics, so the target is reachable.
  const auto pose = FlangePose(JointGroup::ARM_1, target);

  // Both runs use the same target. With free_orientation only the position is checked, and the
  // orientation test below is skipped.
  for (const bool free_orientation : {false, true}) {
    SCOPED_TRACE(free_orientation ? "position only" : "full pose");
    IKParams params;
    params.cartesian_pose = pose;
    params.seed_q = seed;
    params.free_orientation = free_orientation;
    const IKResult result = model_->SolveConstrainedIK({{JointGroup::ARM_1, params}});
    ASSERT_TRUE(result.success);
    // Only the requested group comes back.
    ASSERT_EQ(result.solved_q.size(), 1u);
    const auto& q = result.solved_q.at(JointGroup::ARM_1);
    ASSERT_EQ(q.size(), seed.size());
    for (std::size_t j = 0; j < q.size(); ++j) {
      // The solution may go past the joint limits by no more than 1e-6.
      EXPECT_GE(q[j], lower[j] - 1e-6);
      EXPECT_LE(q[j], upper[j] + 1e-6);
    }
    // The solved q goes back through the local model, so the check covers the robot's solver and
    // the client's model together.
    const auto reached = FlangePose(JointGroup::ARM_1, q);
    const Eigen::Vector3d error(reached[0] - pose[0], reached[1] - pose[1], reached[2] - pose[2]);
    EXPECT_LT(error.norm(), 1e-4);
    if (!free_orientation) {
      const Eigen::Quaterniond a(reached[3], reached[4], reached[5], reached[6]);
      const Eigen::Quaterniond b(pose[3], pose[4], pose[5], pose[6]);
      EXPECT_LT(a.angularDistance(b), 1e-3);
    }
  }

  // A target 10 m out is beyond the arm. It must come back as success == false, not as an
  // exception.
  IKParams far;
  far.cartesian_pose = {10.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0};
  far.seed_q = seed;
  const IKResult unreachable = model_->SolveConstrainedIK({{JointGroup::ARM_1, far}});
  EXPECT_FALSE(unreachable.success);
}

TEST_F(ModelServicesTest, OnlyTheRequestedArmsAreSolvedAndSentInOrder) {
  Start(ProductModel::Olvar_LL);
  const auto& info = robot_->info();
  // All joints of the two-arm robot are at zero. Only the second arm's part is then set.
  std::vector<double> home(static_cast<std::size_t>(info.DoF.at(JointGroup::ALL)), 0.0);
  const auto& lower = info.q_min.at(JointGroup::ARM_2);
  const auto& upper = info.q_max.at(JointGroup::ARM_2);
  std::vector<double> arm(lower.size()), seed(lower.size());
  for (std::size_t j = 0; j < arm.size(); ++j) {
    arm[j] = lower[j] + 0.4 * (upper[j] - lower[j]);
    seed[j] = lower[j] + 0.5 * (upper[j] - lower[j]);
  }
  IKParams params;
  // The second arm's joints are the last of the robot.
  std::vector<double> full = home;
  // Writes the arm's values into the last arm.size() entries. On Olvar_LL, with 14 joints, these
  // are indices 7 to 13.
  std::copy(arm.begin(), arm.end(), full.end() - static_cast<std::ptrdiff_t>(arm.size()));
  params.cartesian_pose = FlangePose(JointGroup::ARM_2, full);
  params.seed_q = seed;
  const IKResult one = model_->SolveConstrainedIK({{JointGroup::ARM_2, params}});
  EXPECT_TRUE(one.success);
  ASSERT_EQ(one.solved_q.size(), 1u);
  EXPECT_EQ(one.solved_q.count(JointGroup::ARM_2), 1u);
  // The request for one arm lists only ARM_2.
  EXPECT_EQ(VyrRequestsOf(*host_, kOpReachability).back().joint_groups,
            (std::vector<std::uint16_t>{static_cast<std::uint16_t>(JointGroup::ARM_2)}));

  std::map<JointGroup, IKParams> both;
  // ARM_2 is inserted before ARM_1, yet the request must list ARM_1 first. The groups are sent in
  // the map's key order, not in the order they were added.
  both[JointGroup::ARM_2] = params;
  IKParams left = params;
  // ARM_1's target is its flange at the all-zero posture. The seed is the one copied from the
  // ARM_2 parameters.
  left.cartesian_pose = FlangePose(JointGroup::ARM_1, home);
  both[JointGroup::ARM_1] = left;
  const IKResult two = model_->SolveConstrainedIK(both);
  EXPECT_EQ(two.solved_q.size(), 2u);
  EXPECT_EQ(VyrRequestsOf(*host_, kOpReachability).back().joint_groups,
            (std::vector<std::uint16_t>{static_cast<std::uint16_t>(JointGroup::ARM_1),
                                        static_cast<std::uint16_t>(JointGroup::ARM_2)}));
}

TEST_F(ModelServicesTest, IkInputsAreCheckedBeforeAnythingIsSent) {
  Start();
  const std::string prefix = "[korvo::vyr::Model::SolveConstrainedIK] ";
  IKParams right;
  // Seven seed values match ARM_1's DoF on Olvar_L. With the pose, this makes the parameters
  // valid, so each case below breaks exactly one thing.
  right.seed_q.assign(7, 0.0);
  right.cartesian_pose = {0.5, 0.0, 0.5, 1.0, 0.0, 0.0, 0.0};
  IKParams six = right, empty = right;
  six.seed_q.assign(6, 0.0);
  empty.seed_q.clear();
  const std::string size = prefix + "Size of input vector [seed_q] does not match joint group DoF";
  // The message names the group as its name table gives it. A value with no entry, such as 99, is
  // shown as UNKNOWN.
  const auto not_arm = [&](const std::string& name) {
    return Invalid(prefix + "The specified joint group [" + name +
                   "] is not an existing single-arm joint group in the connected robot");
  };
  struct Case {
    const char* name;
    std::map<JointGroup, IKParams> params;
    test::Outcome outcome;
  };
  const std::vector<Case> cases = {
      {"empty", {}, Invalid(prefix + "Input [ik_params_by_group] is empty")},
      {"six of seven", {{JointGroup::ARM_1, six}}, Invalid(size)},
      {"no seed", {{JointGroup::ARM_1, empty}}, Invalid(size)},
      {"the whole robot", {{JointGroup::ALL, right}}, not_arm("ALL")},
      {"an arm it lacks", {{JointGroup::ARM_2, right}}, not_arm("ARM_2")},
      {"a group without a name", {{static_cast<JointGroup>(99), right}}, not_arm("UNKNOWN")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OutcomeOf([&] { model_->SolveConstrainedIK(c.params); }), c.outcome) << c.name;
  }
  // Every case above is refused before anything reaches the robot.
  EXPECT_TRUE(VyrRequestsOf(*host_, kOpReachability).empty());
}

TEST_F(ModelServicesTest, ATargetThatIsNotANumberIsRefusedByTheRobot) {
  Start();
  IKParams params;
  // The group and seed size pass the local checks, so the NaN goes out in a request. The failure
  // then shows as the robot giving no reply.
  params.cartesian_pose = {std::nan(""), 0.0, 0.5, 1.0, 0.0, 0.0, 0.0};
  params.seed_q.assign(7, 0.0);
  EXPECT_EQ(OutcomeOf([&] {
              model_->SolveConstrainedIK({{JointGroup::ARM_1, params}});
            }),
            Runtime("[korvo::vyr::Model::SolveConstrainedIK] No reply from the robot"));
  // Exactly one request was sent, which shows the NaN was not caught locally.
  EXPECT_EQ(VyrRequestsOf(*host_, kOpReachability).size(), 1u);
}

TEST_F(ModelServicesTest, AnUprightArmScoresPoorInOrientationAndABentOneGood) {
  Start(ProductModel::Olvar_LL);
  const auto n = static_cast<std::size_t>(robot_->info().DoF.at(JointGroup::ALL));
  // Moves every simulated joint to the same angle, then reads the scores back.
  const auto scores_at = [&](double angle) {
    sim().motion()->SetJointPositions(std::vector<double>(n, angle));
    return model_->configuration_score();
  };
  const auto upright = scores_at(0.0);
  // One score per arm on the two-arm robot.
  ASSERT_EQ(upright.size(), 2u);
  for (const auto& [group, score] : upright) {
    // At the upright posture the second value of every arm's pair is below 20, and the first value
    // is at least 0.
    EXPECT_LT(score.second, 20.0) << static_cast<int>(group);
    EXPECT_GE(score.first, 0.0);
  }
  for (const auto& [group, score] : scores_at(0.6)) {
    // With every joint at 0.6 rad, the second value is at least 40 and the first value lies in (0,
    // 100].
    EXPECT_GE(score.second, 40.0) << static_cast<int>(group);
    EXPECT_GT(score.first, 0.0);
    EXPECT_LE(score.first, 100.0);
  }
}

TEST_F(ModelServicesTest, ContactEstimatesFollowTheStreamPerGroup) {
  Start(ProductModel::Olvar_LL);
  const auto& info = robot_->info();
  const auto n = static_cast<std::size_t>(info.DoF.at(JointGroup::ALL));
  std::vector<std::array<double, 3>> forces(n), positions(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Joint i gets the force (i, -2, 0.5) and the position (0, 0.25·i, -0.125), so each value
    // shows which joint it came from.
    forces[i] = {1.0 * i, -2.0, 0.5};
    positions[i] = {0.0, 0.25 * i, -0.125};
  }
  sim().streams()->SetMultiContact(forces, positions);
  ASSERT_TRUE(Eventually([&] {
    // ARM_2's first entry comes from joint 7, so x == 7.0 means this stream has arrived and not an
    // earlier zero one.
    return !model_->multi_contact_forces().empty() &&
           model_->multi_contact_forces().at(JointGroup::ARM_2)[0].x() == 7.0;
  }));
  const auto by_group = model_->multi_contact_forces();
  const auto where = model_->multi_contact_positions();
  // Every joint group gets an entry, not just the arms.
  EXPECT_EQ(by_group.size(), info.all_groups.size());
  ASSERT_EQ(by_group.at(JointGroup::ARM_1).size(), 7u);
  ASSERT_EQ(by_group.at(JointGroup::ARM_2).size(), 7u);
  for (std::size_t j = 0; j < 7; ++j) {
    EXPECT_EQ(by_group.at(JointGroup::ARM_1)[j], Eigen::Vector3d(1.0 * j, -2.0, 0.5));
    // Example: ARM_2 entry j = 2 is joint 9, with force (9, -2, 0.5) and position (0, 2.25,
    // -0.125).
    EXPECT_EQ(by_group.at(JointGroup::ARM_2)[j], Eigen::Vector3d(1.0 * (7 + j), -2.0, 0.5));
    EXPECT_EQ(where.at(JointGroup::ARM_2)[j], Eigen::Vector3d(0.0, 0.25 * (7 + j), -0.125));
  }

  // A robot without the estimation sends too few values: no group has any.
  sim().streams()->SetMultiContact({{1.0, 1.0, 1.0}}, {});
  // Even the groups that the one sent value could cover get nothing. Both maps are left empty.
  EXPECT_TRUE(Eventually([&] { return model_->multi_contact_forces().empty(); }));
  EXPECT_TRUE(model_->multi_contact_positions().empty());
  sim().streams()->ResetMultiContact();
  // After the reset, every group is present again and its values are exactly zero; the last joint
  // of ARM_1 is the one checked.
  EXPECT_TRUE(Eventually([&] {
    const auto zero = model_->multi_contact_forces();
    return zero.size() == info.all_groups.size() && zero.at(JointGroup::ARM_1)[6].isZero(0.0);
  }));
}

}  // namespace
}  // namespace korvo::vyr
