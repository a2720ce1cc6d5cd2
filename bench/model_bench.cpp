// Every query of korvo::vyr::Model next to raw Pinocchio doing the same computation on the same
// model, for an Olvar-L and a TAVU-Ultra with 6 external axes hosted by korvo-sim in this
// process. The raw side builds its model from the URDF the simulator serves. After the runs a
// table gives ours/raw per query (CPU time per query; the median when repeated).
//
//   model_bench [benchmark flags]   e.g. --benchmark_repetitions=3
//                                         --benchmark_report_aggregates_only=true

// Pinocchio sets Boost.MPL's container limits, so it must come before any Boost header.
#include "common/pinocchio_algorithms.hpp"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/rigid_body_model.hpp"
#include "common/urdf_reader.hpp"
#include "korvo/vyr/model.hpp"
#include "korvo/vyr/robot.hpp"
#include "loopback.hpp"
#include "sim/host/simulator.hpp"

namespace {

using korvo::vyr::ProductModel;

// The suffix matched against link names to find the flange; sizeof counts the terminating null, so
// the code subtracts 1 to get its 12 characters.
constexpr char kFlangeSuffix[] = ".arm1.flange";

// One robot, seen through our Model and through a raw Pinocchio model of its URDF.
struct Subject {
  // Prefix of every benchmark name this subject registers, and the robot column of the ratio
  // table.
  std::string label;
  std::unique_ptr<korvo::vyr::Robot> robot;
  // Built from *robot, so it must be destroyed before robot; main resets them in that order.
  std::unique_ptr<korvo::vyr::Model> model;
  std::string flange;
  // The shared posture and rates, nv values each, drawn once in MakeSubject; raw_q and raw_v hold
  // copies for the raw side.
  std::vector<double> q, dq;

  korvo::vyr_impl::PinocchioModel raw;
  korvo::vyr_impl::PinocchioModel
      raw_no_gravity;  // for the Coriolis torques, as Model computes them
  // Built in place, never moved: Eigen's LLT members inside leave `info` uninitialized.
  std::optional<korvo::vyr_impl::PinocchioData> data;
  // Index of the flange frame in raw, found by matching link names.
  pinocchio::FrameIndex frame = 0;
  // zero is the acceleration passed to rnea, so its result is only velocity-dependent.
  Eigen::VectorXd raw_q, raw_v, zero;
  // Output buffers of 6×nv for the raw Jacobian and its rate, sized once and reused by every call.
  Eigen::MatrixXd jacobian, rate;
};

// Queries in table order: name in the benchmark names, name in the table.
const std::vector<std::pair<std::string, std::string>> kQueries = {{"UpdateJ", "Update+J(flange)"},
                                                                   {"dJ", "dJ(flange)"},
                                                                   {"M", "M"},
                                                                   {"C", "C"},
                                                                   {"g", "g"},
                                                                   {"c", "c"},
                                                                   {"T", "T(flange)"}};

// The raw model comes from the URDF the host serves, so both sides describe the same robot; the
// seed makes the posture repeatable per subject.
std::unique_ptr<Subject> MakeSubject(korvo::sim::RobotHost& host, const std::string& label,
                                     const std::string& serial, unsigned seed) {
  auto s = std::make_unique<Subject>();
  s->label = label;
  s->robot = std::make_unique<korvo::vyr::Robot>(serial, false);
  s->model = std::make_unique<korvo::vyr::Model>(*s->robot);

  // BuildRigidBodyModel returns link_names and link_frames aligned by index, which the flange
  // search below relies on.
  auto built =
      korvo::vyr_impl::BuildRigidBodyModel(korvo::vyr_impl::ReadUrdf(host.robot().model().urdf()));
  s->raw = built.model;
  // Gravity along -z at 9.81, so the raw generalized gravity is comparable with Model::g.
  s->raw.gravity.linear(Eigen::Vector3d(0.0, 0.0, -9.81));
  // The copy is taken after gravity is set; zeroing gravity only on the copy leaves raw unchanged
  // for g and M.
  s->raw_no_gravity = s->raw;
  s->raw_no_gravity.gravity.setZero();
  // Data is emplaced only after raw is final, and stays in place for the subject's life.
  s->data.emplace(s->raw);
  // The first link whose name ends in the suffix wins, in the order BuildRigidBodyModel lists
  // them.
  for (std::size_t i = 0; i < built.link_names.size(); ++i) {
    const std::string& name = built.link_names[i];
    // The length guard keeps the start offset from wrapping; for "x.arm1.flange" (13 characters)
    // the comparison starts at offset 1.
    if (name.size() >= sizeof kFlangeSuffix - 1 &&
        name.compare(name.size() - (sizeof kFlangeSuffix - 1), std::string::npos, kFlangeSuffix) ==
            0) {
      s->flange = name;
      s->frame = built.link_frames[i];
      break;
    }
  }
  // Without a flange the Jacobian, dJ and T queries have no target, so construction fails here
  // instead.
  if (s->flange.empty()) throw std::runtime_error(label + ": no flange link");

  // A fixed random posture within ±1, the same for both sides.
  const auto n = static_cast<std::size_t>(s->raw.nv);
  // main seeds with 1 and 2, so each robot gets its own posture but the same one on every run.
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  // All of q is drawn before dq, so a given seed always yields the same pair.
  for (std::size_t i = 0; i < n; ++i) s->q.push_back(uniform(rng));
  for (std::size_t i = 0; i < n; ++i) s->dq.push_back(uniform(rng));
  s->raw_q = Eigen::Map<const Eigen::VectorXd>(s->q.data(), s->raw.nq);
  s->raw_v = Eigen::Map<const Eigen::VectorXd>(s->dq.data(), s->raw.nv);
  s->zero = Eigen::VectorXd::Zero(s->raw.nv);
  s->jacobian = Eigen::MatrixXd::Zero(6, s->raw.nv);
  s->rate = Eigen::MatrixXd::Zero(6, s->raw.nv);

  // Both sides are left at the posture before any benchmark, which the queries that skip Update
  // rely on.
  s->model->Update(s->q, s->dq);
  pinocchio::forwardKinematics(s->raw, *s->data, s->raw_q, s->raw_v);
  return s;
}

// Both sides once, and the largest difference between their results: they must compute the same.
void CrossCheck(Subject& s) {
  using pinocchio::LOCAL_WORLD_ALIGNED;
  auto& m = s.raw;
  auto& d = *s.data;
  // The largest absolute difference over every element of every query, reported once at the end.
  double worst = 0.0;
  // A shape mismatch sets the result to infinity, so a wrong size can never pass as a small
  // difference.
  const auto diff = [&worst](const Eigen::MatrixXd& a, const Eigen::MatrixXd& b) {
    if (a.rows() != b.rows() || a.cols() != b.cols()) {
      worst = std::numeric_limits<double>::infinity();
      return;
    }
    worst = std::max(worst, (a - b).cwiseAbs().maxCoeff());
  };

  // Our queries read the state Update leaves behind, so it comes first.
  s.model->Update(s.q, s.dq);
  pinocchio::forwardKinematics(m, d, s.raw_q, s.raw_v);
  // LOCAL_WORLD_ALIGNED gives velocities at the flange origin in world axes, the convention this
  // comparison holds our J to.
  pinocchio::computeFrameJacobian(m, d, s.raw_q, s.frame, LOCAL_WORLD_ALIGNED, s.jacobian);
  diff(s.model->J(s.flange), s.jacobian);

  // The frame's time variation is read from joint Jacobian rates, which need this pass with both q
  // and v.
  pinocchio::computeJointJacobiansTimeVariation(m, d, s.raw_q, s.raw_v);
  pinocchio::getFrameJacobianTimeVariation(m, d, s.frame, LOCAL_WORLD_ALIGNED, s.rate);
  diff(s.model->dJ(s.flange), s.rate);

  // crba fills the upper triangle of M; the next statement mirrors it into the strictly lower part
  // so the full symmetric matrix compares with ours.
  pinocchio::crba(m, d, s.raw_q, pinocchio::Convention::WORLD);
  d.M.triangularView<Eigen::StrictlyLower>() =
      d.M.transpose().triangularView<Eigen::StrictlyLower>();
  diff(s.model->M(), d.M);
  diff(s.model->C(), pinocchio::computeCoriolisMatrix(m, d, s.raw_q, s.raw_v));
  diff(s.model->g(), pinocchio::computeGeneralizedGravity(m, d, s.raw_q));
  // With gravity removed and zero acceleration, rnea returns only the Coriolis and centrifugal
  // torques, which is what c is compared against.
  diff(s.model->c(), pinocchio::rnea(s.raw_no_gravity, d, s.raw_q, s.raw_v, s.zero));

  pinocchio::forwardKinematics(m, d, s.raw_q, s.raw_v);
  const auto& f = m.frames[s.frame];
  // The flange pose is its parent joint's world placement times the frame's fixed placement
  // relative to that joint.
  const pinocchio::SE3 pose = d.oMi[f.parentJoint] * f.placement;
  diff(s.model->T(s.flange).matrix(), pose.toHomogeneousMatrix());

  std::printf("%s: %d DoF, flange link %s, largest |ours - raw| over all queries %.3g\n",
              s.label.c_str(), static_cast<int>(m.nv), s.flange.c_str(), worst);
}

// Each query gets two benchmarks named label/query/side, the exact strings PrintRatios later asks
// the reporter for.
void Register(Subject* s) {
  using benchmark::DoNotOptimize;
  using pinocchio::LOCAL_WORLD_ALIGNED;
  // The lambdas keep the raw Subject pointer, so the subjects must outlive RunSpecifiedBenchmarks,
  // as main ensures.
  const auto add = [s](const std::string& query, const char* side, auto&& body) {
    benchmark::RegisterBenchmark((s->label + "/" + query + "/" + side).c_str(), body)
        ->Unit(benchmark::kNanosecond);
  };

  // Ours times Update plus J, matching the raw forward kinematics plus Jacobian below.
  add("UpdateJ", "ours", [s](benchmark::State& state) {
    for (auto _ : state) {
      s->model->Update(s->q, s->dq);
      auto j = s->model->J(s->flange);
      DoNotOptimize(j);
    }
  });
  add("UpdateJ", "raw", [s](benchmark::State& state) {
    for (auto _ : state) {
      pinocchio::forwardKinematics(s->raw, *s->data, s->raw_q, s->raw_v);
      pinocchio::computeFrameJacobian(s->raw, *s->data, s->raw_q, s->frame, LOCAL_WORLD_ALIGNED,
                                      s->jacobian);
      DoNotOptimize(s->jacobian.data());
    }
  });

  // No Update here: dJ reads the posture left by earlier calls, while the raw side redoes its
  // time-variation pass each iteration.
  add("dJ", "ours", [s](benchmark::State& state) {
    for (auto _ : state) {
      auto rate = s->model->dJ(s->flange);
      DoNotOptimize(rate);
    }
  });
  add("dJ", "raw", [s](benchmark::State& state) {
    for (auto _ : state) {
      pinocchio::computeJointJacobiansTimeVariation(s->raw, *s->data, s->raw_q, s->raw_v);
      pinocchio::getFrameJacobianTimeVariation(s->raw, *s->data, s->frame, LOCAL_WORLD_ALIGNED,
                                               s->rate);
      DoNotOptimize(s->rate.data());
    }
  });

  add("M", "ours", [s](benchmark::State& state) {
    for (auto _ : state) {
      auto mass = s->model->M();
      DoNotOptimize(mass);
    }
  });
  add("M", "raw", [s](benchmark::State& state) {
    for (auto _ : state) {
      auto& d = *s->data;
      pinocchio::crba(s->raw, d, s->raw_q, pinocchio::Convention::WORLD);
      // The mirroring is timed too, since ours returns the full matrix.
      d.M.triangularView<Eigen::StrictlyLower>() =
          d.M.transpose().triangularView<Eigen::StrictlyLower>();
      DoNotOptimize(d.M.data());
    }
  });

  add("C", "ours", [s](benchmark::State& state) {
    for (auto _ : state) {
      auto coriolis = s->model->C();
      DoNotOptimize(coriolis);
    }
  });
  add("C", "raw", [s](benchmark::State& state) {
    for (auto _ : state) {
      const auto& coriolis = pinocchio::computeCoriolisMatrix(s->raw, *s->data, s->raw_q, s->raw_v);
      DoNotOptimize(coriolis.data());
    }
  });

  add("g", "ours", [s](benchmark::State& state) {
    for (auto _ : state) {
      auto gravity = s->model->g();
      DoNotOptimize(gravity);
    }
  });
  add("g", "raw", [s](benchmark::State& state) {
    for (auto _ : state) {
      const auto& gravity = pinocchio::computeGeneralizedGravity(s->raw, *s->data, s->raw_q);
      DoNotOptimize(gravity.data());
    }
  });

  add("c", "ours", [s](benchmark::State& state) {
    for (auto _ : state) {
      auto torques = s->model->c();
      DoNotOptimize(torques);
    }
  });
  add("c", "raw", [s](benchmark::State& state) {
    for (auto _ : state) {
      const auto& torques =
          pinocchio::rnea(s->raw_no_gravity, *s->data, s->raw_q, s->raw_v, s->zero);
      DoNotOptimize(torques.data());
    }
  });

  // Both read the joint placements the posture left in the data; the raw side refreshes them
  // once, outside the timing, as Update does for ours.
  add("T", "ours", [s](benchmark::State& state) {
    // Update runs once before the timed loop, so only the pose lookup is measured.
    s->model->Update(s->q, s->dq);
    for (auto _ : state) {
      auto pose = s->model->T(s->flange);
      DoNotOptimize(pose);
    }
  });
  add("T", "raw", [s](benchmark::State& state) {
    pinocchio::forwardKinematics(s->raw, *s->data, s->raw_q, s->raw_v);
    const auto& f = s->raw.frames[s->frame];
    for (auto _ : state) {
      // Only the product of the stored joint placement and the frame offset is timed.
      pinocchio::SE3 pose = s->data->oMi[f.parentJoint] * f.placement;
      DoNotOptimize(pose);
    }
  });
}

// Factor from a benchmark time unit to nanoseconds; 2.5 in microseconds becomes 2500, and
// nanoseconds fall to the default 1.
double Nanoseconds(benchmark::TimeUnit unit) {
  switch (unit) {
    case benchmark::kSecond:
      return 1e9;
    case benchmark::kMillisecond:
      return 1e6;
    case benchmark::kMicrosecond:
      return 1e3;
    default:
      return 1.0;
  }
}

// The console output as usual, and the CPU time per query of every benchmark kept aside: the
// median aggregate when there is one, else the median of the single runs.
class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  // Colours only on a terminal, so that redirected output stays plain text.
  RecordingReporter() : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

  // Console output first, then the record; errored runs are skipped and aggregates other than the
  // median are dropped.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.error_occurred) continue;
      // The adjusted CPU time is per iteration in run.time_unit; every benchmark here uses
      // nanoseconds, so the factor is 1.
      const double ns = run.GetAdjustedCPUTime() * Nanoseconds(run.time_unit);
      // function_name is the name given at registration, without repetition suffixes, so it
      // matches the label/query/side keys.
      const std::string& name = run.run_name.function_name;
      if (run.run_type == Run::RT_Aggregate) {
        if (run.aggregate_name == "median") medians_[name] = ns;
      } else {
        singles_[name].push_back(ns);
      }
    }
  }

  // Nanoseconds per query of `name`, negative when it did not run.
  double Time(const std::string& name) const {
    if (const auto it = medians_.find(name); it != medians_.end()) return it->second;
    const auto it = singles_.find(name);
    if (it == singles_.end() || it->second.empty()) return -1.0;
    // Copied so Time stays const; with an even count the upper middle is taken, e.g. four runs
    // give index 2, the third smallest.
    auto v = it->second;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  }

 private:
  std::map<std::string, double> medians_;
  std::map<std::string, std::vector<double>> singles_;
};

// Rows go in subject order, then kQueries order; a query whose side did not run, for example under
// a filter, is left out, and a ratio above 1 means ours is slower.
void PrintRatios(const RecordingReporter& reporter,
                 const std::vector<std::unique_ptr<Subject>>& subjects) {
  std::printf("\nours/raw, CPU time per query [ns]\n");
  std::printf("%-18s %-18s %12s %12s %9s\n", "robot", "query", "ours", "raw", "ours/raw");
  for (const auto& s : subjects) {
    for (const auto& [key, title] : kQueries) {
      const double ours = reporter.Time(s->label + "/" + key + "/ours");
      const double raw = reporter.Time(s->label + "/" + key + "/raw");
      if (ours < 0.0 || raw < 0.0) continue;
      std::printf("%-18s %-18s %12.1f %12.1f %9.2f\n", s->label.c_str(), title.c_str(), ours, raw,
                  ours / raw);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Initialize consumes the benchmark flags; anything left over is unrecognized and ends the
  // program with status 1.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  // The simulator listens on a free port, and ZENOH_CONFIG points at a matching connector config
  // before MakeSubject creates any Robot.
  const int port = korvo::test::FreeTcpPort();
  auto simulator = std::make_unique<korvo::sim::Simulator>(
      zenoh::Config::from_str(korvo::test::ListenerConfig(port)));
  auto connector = std::make_unique<korvo::test::TempFile>(korvo::test::ConnectorConfig(port));
  auto env = std::make_unique<korvo::test::ScopedEnv>("ZENOH_CONFIG", connector->path());

  std::vector<std::unique_ptr<Subject>> subjects;
  // The serial given to AddRobot is the one the Robot is opened with; the TAVU-Ultra is added with
  // its 6 external axes.
  subjects.push_back(MakeSubject(simulator->AddRobot(ProductModel::Olvar_L, "Olvar-L-000001"),
                                 "Olvar-L", "Olvar-L-000001", 1));
  subjects.push_back(
      MakeSubject(simulator->AddRobot(ProductModel::TAVU_Ultra, "TAVU-Ultra-000001", 6),
                  "TAVU-Ultra+6ext", "TAVU-Ultra-000001", 2));
  // Every cross-check prints before any timing starts.
  for (const auto& s : subjects) CrossCheck(*s);
  for (const auto& s : subjects) Register(s.get());

  RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintRatios(reporter, subjects);

  // Model before Robot, both before the simulator.
  for (auto& s : subjects) {
    s->model.reset();
    s->robot.reset();
  }
  // Teardown runs in reverse order of creation: subjects, the environment variable, the config
  // file, then the simulator.
  subjects.clear();
  env.reset();
  connector.reset();
  simulator.reset();
  benchmark::Shutdown();
  return 0;
}
