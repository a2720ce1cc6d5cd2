// Model against the simulated robot, checked by physics rather than against itself: Jacobians
// against finite differences of the link poses, their derivatives against finite differences of
// the Jacobians, dM/dt = C + Cᵀ and C·dq = c, the mass matrix positive definite, a tool's weight in
// g, the flange pose the simulator computes with its own kinematics; and the reload's failures.
#include <gtest/gtest.h>

#include <Eigen/Cholesky>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "common/urdf_reader.hpp"
#include "korvo/vyr/model.hpp"
#include "korvo/vyr/robot.hpp"
#include "korvo/vyr/tool.hpp"
#include "outcome.hpp"
#include "sim_suite.hpp"

namespace korvo::vyr {
namespace {

using test::Eventually;
using test::Invalid;
using test::Logic;
using test::OutcomeOf;
using test::Runtime;

// This is the step for the central differences. Their error shrinks with the square of the step.
constexpr double kStep = 1e-6;

// Plus returns a + s·b element by element, where b needs at least a's length. The tests use it to
// step a posture along a coordinate or a velocity.
std::vector<double> Plus(const std::vector<double>& a, const std::vector<double>& b, double s) {
  std::vector<double> r = a;
  for (std::size_t i = 0; i < r.size(); ++i) r[i] += s * b[i];
  return r;
}

// Ending returns the first name ending in suffix, or "" if none does. The size check keeps
// n.size() - suffix.size() from wrapping round.
std::string Ending(const std::vector<std::string>& names, const std::string& suffix) {
  for (const auto& n : names) {
    if (n.size() >= suffix.size() &&
        n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0)
      return n;
  }
  return "";
}

class ModelTest : public test::SimulatorSuite {
 protected:
  void Start(ProductModel model = ProductModel::Olvar_L, unsigned ext_axes = 0) {
    host_ = &Host(model, ext_axes);
    sim().MakeReady();
    robot_ = std::make_unique<Robot>(serial_, false);
    ASSERT_TRUE(Eventually([&] { return robot_->operational(); }));
  }
  // model_ is released before robot_, and both before the simulator is torn down.
  void TearDown() override {
    model_.reset();
    robot_.reset();
    SimulatorSuite::TearDown();
  }
  // A posture and a velocity within ±1 of zero, the same in every run.
  void RandomState(std::size_t n) {
    // The fixed seed makes the state the same in every run. q_ is drawn fully before dq_.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    q_.resize(n);
    dq_.resize(n);
    for (auto& v : q_) v = value(random);
    for (auto& v : dq_) v = value(random);
  }
  Eigen::MatrixXd MAt(const std::vector<double>& q) {
    model_->Update(q, dq_);
    return model_->M();
  }
  sim::SimRobot& sim() { return host_->robot(); }

  sim::RobotHost* host_ = nullptr;
  std::unique_ptr<Robot> robot_;
  std::unique_ptr<Model> model_;
  std::vector<double> q_, dq_;
};

TEST_F(ModelTest, NamesFollowTheRobotsJointOrder) {
  // TAVU_Ultra is built here with 2 external axes.
  Start(ProductModel::TAVU_Ultra, 2);
  model_ = std::make_unique<Model>(*robot_);
  std::vector<std::string> joints;
  for (const auto& j : sim().model().joints()) joints.push_back(j.name);
  // The model's joints must come in the same order as the simulator's own model.
  EXPECT_EQ(model_->joint_names(), joints);
  const auto links = model_->link_names();
  EXPECT_EQ(links.front(), "world");
  EXPECT_NE(Ending(links, ".arm1.flange"), "");
  EXPECT_EQ(Ending(links, ".tool"), "");  // every arm holds "Flange": no tool body
}

TEST_F(ModelTest, QueriesAgreeWithFiniteDifferencesAndEachOther) {
  Start(ProductModel::TAVU_Ultra, 2);
  model_ = std::make_unique<Model>(*robot_);
  // n counts every joint of the robot, external axes included.
  const auto n = model_->joint_names().size();
  RandomState(n);
  const std::string flange = Ending(model_->link_names(), ".arm2.flange");

  // All queries are read at (q_, dq_) first, because each later Update replaces the state they
  // answer for.
  model_->Update(q_, dq_);
  const Eigen::MatrixXd j = model_->J(flange);
  const Eigen::MatrixXd dj = model_->dJ(flange);
  const Eigen::MatrixXd m = model_->M();
  const Eigen::MatrixXd c = model_->C();
  const Eigen::VectorXd cv = model_->c();
  ASSERT_EQ(j.rows(), 6);
  // J has 6 rows: the linear part in rows 0 to 2 and the angular part in rows 3 to 5, as the
  // comparisons below use them.
  ASSERT_EQ(j.cols(), static_cast<Eigen::Index>(n));

  // J: column i is the motion of the link frame when coordinate i moves.
  for (std::size_t i = 0; i < n; ++i) {
    std::vector<double> e(n, 0.0);
    e[i] = 1.0;
    model_->Update(Plus(q_, e, kStep), dq_);
    const Eigen::Isometry3d plus = model_->T(flange);
    model_->Update(Plus(q_, e, -kStep), dq_);
    const Eigen::Isometry3d minus = model_->T(flange);
    const Eigen::Vector3d linear = (plus.translation() - minus.translation()) / (2 * kStep);
    // The relative rotation R₊·R₋ᵀ as an angle and axis. Its axis times its angle over 2h is the
    // angular velocity in world axes.
    const Eigen::AngleAxisd turn(plus.linear() * minus.linear().transpose());
    const Eigen::Vector3d angular = turn.axis() * turn.angle() / (2 * kStep);
    EXPECT_LT((j.col(i).head<3>() - linear).norm(), 1e-6) << "column " << i;
    EXPECT_LT((j.col(i).tail<3>() - angular).norm(), 1e-6) << "column " << i;
  }
  // dJ and dM/dt along the velocity.
  model_->Update(Plus(q_, dq_, kStep), dq_);
  const Eigen::MatrixXd j_plus = model_->J(flange);
  const Eigen::MatrixXd m_plus = model_->M();
  model_->Update(Plus(q_, dq_, -kStep), dq_);
  const Eigen::MatrixXd j_minus = model_->J(flange);
  const Eigen::MatrixXd m_minus = model_->M();
  EXPECT_LT((dj - (j_plus - j_minus) / (2 * kStep)).norm(), 1e-5);
  // With C built from Christoffel symbols, dM/dt equals C + Cᵀ. The check compares that against M
  // differenced over ±h.
  EXPECT_LT(((c + c.transpose()) - (m_plus - m_minus) / (2 * kStep)).norm(), 1e-5);

  const Eigen::VectorXd v = Eigen::Map<const Eigen::VectorXd>(dq_.data(), n);
  EXPECT_LT((c * v - cv).norm(), 1e-9);
  EXPECT_LT((m - m.transpose()).norm(), 1e-12);
  // A successful Cholesky factorisation shows M is positive definite.
  EXPECT_EQ(m.llt().info(), Eigen::Success);
}

TEST_F(ModelTest, GravityAndVelocityTermsAreSeparate) {
  Start(ProductModel::Olvar_LL);
  model_ = std::make_unique<Model>(*robot_);
  const auto n = model_->joint_names().size();
  RandomState(n);
  // At zero velocity the velocity term c must vanish.
  model_->Update(q_, std::vector<double>(n, 0.0));
  const Eigen::VectorXd g_at_rest = model_->g();
  EXPECT_LT(model_->c().norm(), 1e-12);
  model_->Update(q_, dq_);
  // g must not change with velocity, while c must clearly grow (above 1e-3).
  EXPECT_LT((model_->g() - g_at_rest).norm(), 1e-12);
  EXPECT_GT(model_->c().norm(), 1e-3);
  // Upside-down gravity turns every gravity torque round.
  Model flipped(*robot_, Eigen::Vector3d(0, 0, 9.81));
  flipped.Update(q_, dq_);
  // g is linear in the gravity vector, so reversing gravity negates it up to round-off.
  EXPECT_LT((flipped.g() + g_at_rest).norm(), 1e-9);
}

// g is the gradient of the potential energy, summed over the links of the URDF the robot serves
// at the poses the model gives them.
TEST_F(ModelTest, GravityIsTheGradientOfThePotentialEnergy) {
  Start(ProductModel::TAVU_Ultra, 2);
  model_ = std::make_unique<Model>(*robot_);
  // The URDF is read independently, so the potential uses masses and centres of mass that do not
  // come from g itself.
  const auto description = vyr_impl::ReadUrdf(sim().model().urdf());
  const auto n = model_->joint_names().size();
  RandomState(n);
  // V = -Σ m·(gravity·com). For example, 2 kg with its centre of mass at z 0.5 gives
  // -2·(-9.81·0.5) = 9.81 J.
  const auto potential = [&](const std::vector<double>& q) {
    model_->Update(q, dq_);
    double v = 0.0;
    for (const auto& link : description.links) {
      // Links with no inertial element carry no mass and add nothing.
      if (!link.inertial) continue;
      // The inertial origin is given in link axes, and the link pose carries it into the world.
      const Eigen::Vector3d com = model_->T(link.name) * link.inertial->origin.translation();
      v -= link.inertial->mass * Eigen::Vector3d(0, 0, -9.81).dot(com);
    }
    return v;
  };
  model_->Update(q_, dq_);
  const Eigen::VectorXd g = model_->g();
  for (std::size_t i = 0; i < n; ++i) {
    std::vector<double> e(n, 0.0);
    e[i] = 1.0;
    constexpr double h = 1e-5;  // the potential is hundreds of joules: keep round-off small
    const double gradient = (potential(Plus(q_, e, h)) - potential(Plus(q_, e, -h))) / (2 * h);
    // The tolerance grows with the gradient's size, since the potential's round-off does too.
    EXPECT_NEAR(g[i], gradient, 1e-5 * (1.0 + std::abs(gradient))) << model_->joint_names()[i];
  }
}

TEST_F(ModelTest, FlangePoseIsTheOneTheSimulatorComputes) {
  Start(ProductModel::Olvar_LL);
  model_ = std::make_unique<Model>(*robot_);
  RandomState(model_->joint_names().size());
  model_->Update(q_, dq_);
  for (const auto& [group, suffix] : {std::pair{JointGroup::ARM_1, ".arm1.flange"},
                                      std::pair{JointGroup::ARM_2, ".arm2.flange"}}) {
    // The simulator's flange pose is laid out as x, y, z, then a quaternion with w first. This
    // matches the order of Eigen's Quaterniond constructor.
    const auto expected = sim().model().FlangePose(group, q_);
    const Eigen::Isometry3d t = model_->T(Ending(model_->link_names(), suffix));
    EXPECT_LT((t.translation() - Eigen::Vector3d(expected[0], expected[1], expected[2])).norm(),
              1e-9);
    const Eigen::Quaterniond r(expected[3], expected[4], expected[5], expected[6]);
    EXPECT_LT(Eigen::Quaterniond(t.linear()).angularDistance(r), 1e-9);
  }
  // The root is the world.
  EXPECT_TRUE(model_->T("world").matrix().isIdentity(0.0));
  EXPECT_TRUE(model_->J("world").isZero(0.0));
}

// A tool whose centre of mass is its TCP: its weight adds -J_linear(tool)ᵀ·m·gravity to g.
TEST_F(ModelTest, AToolAddsItsWeightAtItsTcpAfterReload) {
  Start();
  model_ = std::make_unique<Model>(*robot_);
  const auto n = model_->joint_names().size();
  RandomState(n);
  model_->Update(q_, dq_);
  // This is g before any tool is mounted, read at the same state as after.
  const Eigen::VectorXd g_bare = model_->g();

  ToolParams gauge;
  gauge.mass = 1.5;
  gauge.CoM = {0.02, -0.01, 0.12};
  gauge.inertia = {0.01, 0.02, 0.005, 0.001, 0.0, 0.002};
  // The TCP at the centre of mass, turned a quarter about x.
  gauge.tcp_location = {0.02, -0.01, 0.12, std::sqrt(0.5), std::sqrt(0.5), 0.0, 0.0};
  Tool tools(*robot_);
  tools.Add("Gauge", gauge);
  tools.Switch(JointGroup::ARM_1, "Gauge");
  // The model sees the tool only after Reload. It gains a tool body but no joint coordinate, so n
  // stays the same.
  model_->Reload();
  EXPECT_NE(Ending(model_->link_names(), "ARM_1.tool"), "");
  EXPECT_EQ(model_->joint_names().size(), n);
  model_->Update(q_, dq_);
  // The tool frame sits at the TCP, which is also the centre of mass, so this Jacobian moves the
  // added weight.
  const Eigen::MatrixXd j_tool = model_->J("ARM_1.tool");
  // Narrowed to floats on the way to the robot and back.
  const double mass = static_cast<float>(gauge.mass);
  const Eigen::VectorXd expected =
      g_bare - j_tool.topRows<3>().transpose() * (mass * Eigen::Vector3d(0, 0, -9.81));
  // The tolerance is looser here because the tool data passes through floats.
  EXPECT_LT((model_->g() - expected).norm(), 1e-5);

  // Where the TCP frame points does not move the mass: the same tool with an unturned TCP has
  // the same mass matrix (its inertia is given in flange axes either way).
  const Eigen::MatrixXd m_turned = model_->M();
  gauge.tcp_location = {0.02, -0.01, 0.12, 1.0, 0.0, 0.0, 0.0};
  tools.Update("Gauge", gauge);
  model_->Reload();
  model_->Update(q_, dq_);
  EXPECT_LT((model_->M() - m_turned).norm(), 1e-6);

  // A zero quaternion is no rotation.
  gauge.tcp_location = {0.0, 0.0, 0.1, 0.0, 0.0, 0.0, 0.0};
  tools.Update("Gauge", gauge);
  model_->Reload();
  model_->Update(q_, dq_);
  const std::string flange = Ending(model_->link_names(), ".arm1.flange");
  // With a zero quaternion, the tool frame keeps the flange's orientation.
  EXPECT_TRUE(model_->T("ARM_1.tool").linear().isApprox(model_->T(flange).linear(), 1e-12));
}

TEST_F(ModelTest, ArgumentsAreChecked) {
  Start();
  model_ = std::make_unique<Model>(*robot_);
  const auto n = model_->joint_names().size();
  // Olvar_L has 7 joints, so the short vector has 6, as the messages state.
  const std::vector<double> short_vector(n - 1, 0.0), right(n, 0.0);
  EXPECT_EQ(OutcomeOf([&] { model_->Update(short_vector, right); }),
            Invalid("[korvo::vyr::Model::Update] Size of input vector [full_q] is 6, does not "
                    "match robot full DoF 7"));
  EXPECT_EQ(OutcomeOf([&] { model_->Update(right, short_vector); }),
            Invalid("[korvo::vyr::Model::Update] Size of input vector [full_dq] is 6, does not "
                    "match robot full DoF 7"));
  // J, dJ and T each name themselves in the message about an unknown link.
  for (const auto& [op, call] : std::vector<std::pair<std::string, std::function<void()>>>{
           {"J", [&] { model_->J("nowhere"); }},
           {"dJ", [&] { model_->dJ("nowhere"); }},
           {"T", [&] { model_->T("nowhere"); }}}) {
    EXPECT_EQ(OutcomeOf(call), Invalid("[korvo::vyr::Model::" + op +
                                       "] The specified link [nowhere] does not exist"));
  }
}

TEST_F(ModelTest, AFailedReloadKeepsTheModelItHad) {
  Start();
  model_ = std::make_unique<Model>(*robot_);
  const auto links = model_->link_names();
  const std::string urdf = sim().model().urdf();
  std::string no_flange = urdf;
  // ".arm1.flange" is 12 characters. The search restarts from the beginning each time and ends
  // because the replacement does not contain the pattern.
  for (std::size_t at; (at = no_flange.find(".arm1.flange")) != std::string::npos;) {
    no_flange.replace(at, 12, ".arm1.plate");
  }
  // One more revolute joint makes the served URDF describe 8 DoF against the robot's 7.
  std::string extra_joint = urdf;
  extra_joint.insert(extra_joint.rfind("</robot>"),
                     "<link name=\"extra\"/><joint name=\"extra_joint\" type=\"revolute\"><parent "
                     "link=\"world\"/><child link=\"extra\"/><axis xyz=\"0 0 1\"/></joint>");
  // The URDF with the first value that follows `attribute` replaced by `value`.
  const auto with_first = [&](const std::string& attribute, const std::string& value) {
    std::string text = urdf;
    // Everything from just past the attribute up to the next double quote is replaced, so only the
    // first occurrence changes.
    const auto at = text.find(attribute) + attribute.size();
    text.replace(at, text.find('"', at) - at, value);
    return text;
  };
  ToolParams gauge;
  gauge.mass = 1.0;
  gauge.tcp_location = {0, 0, 0.1, 1, 0, 0, 0};
  Tool tools(*robot_);
  tools.Add("Gauge", gauge);
  // A tool is mounted so that each reload must also rebuild the tool body. That is why the final
  // successful reload adds one link.
  tools.Switch(JointGroup::ARM_1, "Gauge");

  struct Case {
    const char* name;
    std::function<void()> arrange;
    test::Outcome outcome;
  };
  const std::vector<Case> cases = {
      {"NotXml", [&] { sim().files().ServeUrdf("<robot"); },
       Runtime("[korvo::vyr::Model] Failed to parse the URDF obtained from server")},
      {"NoRobotElement", [&] { sim().files().ServeUrdf("<model/>"); },
       Runtime("[korvo::vyr::Model] Failed to parse the URDF obtained from server")},
      {"FloatingJoint",
       [&] {
         std::string text = urdf;
         // 15 is the length of type="revolute". Only the first revolute joint becomes floating.
         text.replace(text.find("type=\"revolute\""), 15, "type=\"floating\"");
         sim().files().ServeUrdf(text);
       },
       Runtime("[korvo::vyr::Model] Failed to parse the URDF obtained from server")},
      {"ALoopAwayFromTheRoot",
       [&] {
         // Two extra links that only reach each other: every link still has one parent.
         std::string text = urdf;
         text.insert(text.rfind("</robot>"),
                     "<link name=\"p\"/><link name=\"r\"/><joint name=\"pr\" type=\"fixed\">"
                     "<parent link=\"p\"/><child link=\"r\"/></joint><joint name=\"rp\" "
                     "type=\"fixed\"><parent link=\"r\"/><child link=\"p\"/></joint>");
         sim().files().ServeUrdf(text);
       },
       Runtime("[korvo::vyr::Model] Failed to parse the URDF obtained from server")},
      // Values no robot has, which would leave M, g, c, J and T not finite.
      {"AMassOf1e308", [&] { sim().files().ServeUrdf(with_first("<mass value=\"", "1e308")); },
       Runtime("[korvo::vyr::Model] Failed to parse the URDF obtained from server")},
      {"AnInertiaOf1e308", [&] { sim().files().ServeUrdf(with_first("ixx=\"", "-1e308")); },
       Runtime("[korvo::vyr::Model] Failed to parse the URDF obtained from server")},
      {"AnOriginOf1e308",
       [&] { sim().files().ServeUrdf(with_first("<origin xyz=\"", "0 1e308 0")); },
       Runtime("[korvo::vyr::Model] Failed to parse the URDF obtained from server")},
      // Names that the mounted tool's body and joint take ("ARM_1.tool", "ARM_1.tool_joint").
      {"ALinkNamedAsTheToolBody",
       [&] {
         std::string text = urdf;
         text.insert(text.rfind("</robot>"),
                     "<link name=\"ARM_1.tool\"/><joint name=\"to_tool\" type=\"fixed\"><parent "
                     "link=\"world\"/><child link=\"ARM_1.tool\"/></joint>");
         sim().files().ServeUrdf(text);
       },
       Runtime("[korvo::vyr::Model] Failed to parse the URDF obtained from server")},
      {"AJointNamedAsTheToolJoint",
       [&] {
         std::string text = urdf;
         text.insert(text.rfind("</robot>"),
                     "<link name=\"plate\"/><joint name=\"ARM_1.tool_joint\" type=\"fixed\">"
                     "<parent link=\"world\"/><child link=\"plate\"/></joint>");
         sim().files().ServeUrdf(text);
       },
       Runtime("[korvo::vyr::Model] Failed to parse the URDF obtained from server")},
      {"AnotherDoF", [&] { sim().files().ServeUrdf(extra_joint); },
       Logic("[korvo::vyr::Model] Incorrect robot degrees of freedom parsed from URDF: [8], "
             "expecting [7]")},
      {"NoFlangeForTheTool", [&] { sim().files().ServeUrdf(no_flange); },
       Logic("[korvo::vyr::Model] Failed to find flange link with suffix [.arm1.flange] for joint "
             "group [ARM_1]")},
      {"ToolsRefused",
       [&] {
         // ServeUrdf(std::nullopt) is called before the refusal rule, as before the final reload,
         // so here only the op-34 tool sync is refused.
         sim().files().ServeUrdf(std::nullopt);
         host_->SetReplyRule(sim::Server::kVyr, 34, {sim::ReplyAction::kRefuse, {}, 1});
       },
       Runtime("[korvo::vyr::Model] Failed to sync tool model data for joint group [ARM_1]")},
      {"UrdfRefused",
       [&] {
         // Op 5 is the URDF download, as the last test also relies on. Refusing it fails the
         // reload at its first request.
         host_->SetReplyRule(sim::Server::kVyr, 5, {sim::ReplyAction::kRefuse, {}, 1});
       },
       Runtime("[korvo::vyr::Model] Failed to sync robot model data")},
  };
  // The cases share one model and run in order. Each one must leave the earlier model's links in
  // place and still answer queries.
  for (const auto& c : cases) {
    c.arrange();
    EXPECT_EQ(OutcomeOf([&] { model_->Reload(); }), c.outcome) << c.name;
    // Still the model of before: no tool body, and queries answer.
    EXPECT_EQ(model_->link_names(), links) << c.name;
    EXPECT_NO_THROW(model_->T(links.back())) << c.name;
  }
  // After the last case, ServeUrdf(std::nullopt) is called and a reload succeeds. The model gains
  // exactly the tool body.
  sim().files().ServeUrdf(std::nullopt);
  model_->Reload();
  EXPECT_EQ(model_->link_names().size(), links.size() + 1);
}

TEST_F(ModelTest, ARobotOfMoreDegreesOfFreedomThanAModelIsBuiltForIsRefusedBeforeTheDownload) {
  // Its tables grow with the cube of the DoF: 500 would take 8 GB.
  host_ = &Host(ProductModel::Olvar_L);
  sim().MakeReady();
  // Reporting kMaxDoF + 1 (129) DoF makes the robot exceed the size a model accepts.
  sim().ReportGroupDoF(JointGroup::ALL, Model::kMaxDoF + 1);
  robot_ = std::make_unique<Robot>(serial_, false);
  ASSERT_TRUE(Eventually([&] { return robot_->operational(); }));
  ASSERT_EQ(robot_->info().DoF.at(JointGroup::ALL), Model::kMaxDoF + 1);
  // The records are cleared so the check below sees only what constructing the model sent.
  host_->ClearRecords();
  EXPECT_EQ(OutcomeOf([&] { model_ = std::make_unique<Model>(*robot_); }),
            Runtime("[korvo::vyr::Model] Robot degrees of freedom [129] beyond the [128] a model "
                    "is built for"));
  // The constructor must refuse on the reported DoF alone, before it asks for the URDF with op 5.
  EXPECT_TRUE(test::VyrRequestsOf(*host_, 5).empty());  // the URDF was not downloaded
}

}  // namespace
}  // namespace korvo::vyr
