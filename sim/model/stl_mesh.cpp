#include "sim/model/stl_mesh.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

#include <Eigen/Eigenvalues>

namespace korvo::sim {
namespace {

constexpr std::string_view kPackagePrefix = "package://";
constexpr double kMinEdge = 0.01;     // m
constexpr double kDefaultEdge = 0.1;  // m

// Little-endian: the low byte goes first whatever the host's byte order, as binary STL expects.
void PutU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void PutVector(std::vector<std::uint8_t>& out, const Eigen::Vector3d& v) {
  // Each coordinate is narrowed to float and its bits are written as one 32-bit word.
  for (int i = 0; i < 3; ++i) PutU32(out, std::bit_cast<std::uint32_t>(static_cast<float>(v[i])));
}

// Edge lengths of the homogeneous box with this mass and inertia (principal moments
// m (b² + c²) / 12 and so on), in the order of the principal axes.
Eigen::Vector3d BoxSize(const vyr_impl::UrdfInertial& inertial) {
  // The negated test also sends a NaN mass to the 0.1 m cube, so the division below never sees a
  // zero or negative mass.
  if (!(inertial.mass > 0.0)) return Eigen::Vector3d::Constant(kDefaultEdge);
  const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> solver(inertial.inertia,
                                                              Eigen::EigenvaluesOnly);
  const Eigen::Vector3d I = solver.eigenvalues();
  Eigen::Vector3d size;
  for (int i = 0; i < 3; ++i) {
    // The three moments sum to m (a² + b² + c²) / 6, so the sum less twice one moment is m a² / 6.
    // For m 12 and edges 1, 2, 2 the moments are 8, 5, 5, and 6 (18 − 16) / 12 gives a² = 1.
    const double squared = 6.0 * (I.sum() - 2.0 * I[i]) / inertial.mass;
    // A rounding error can leave a slightly negative square, which is clamped. Every finite edge
    // ends up at least 1 cm.
    size[i] = std::isfinite(squared) ? std::max(kMinEdge, std::sqrt(std::max(0.0, squared)))
                                     : kDefaultEdge;
  }
  return size;
}

}  // namespace

std::vector<std::uint8_t> BoxStl(std::string_view label, const Eigen::Vector3d& centre,
                                 const Eigen::Vector3d& size) {
  std::vector<std::uint8_t> out;
  constexpr std::uint32_t kTriangles = 12;
  out.reserve(kStlHeaderBytes + 4 + kTriangles * kStlTriangleBytes);
  std::string header = "korvo-sim box ";
  // The label is cut to what fits after the prefix, then spaces pad the header to its fixed size.
  header.append(label.substr(0, kStlHeaderBytes - header.size()));
  header.resize(kStlHeaderBytes, ' ');
  out.insert(out.end(), header.begin(), header.end());
  PutU32(out, kTriangles);

  const Eigen::Vector3d half = size / 2.0;
  // Two triangles per face, counter-clockwise seen from outside.
  for (int axis = 0; axis < 3; ++axis) {
    // u and v follow axis cyclically, so on the + face the order 0-1-2 turns counter-clockwise
    // about the normal; the − face reverses it.
    const int u = (axis + 1) % 3, v = (axis + 2) % 3;
    for (const double sign : {1.0, -1.0}) {
      Eigen::Vector3d normal = Eigen::Vector3d::Zero();
      normal[axis] = sign;
      const auto corner = [&](double su, double sv) {
        Eigen::Vector3d p = centre;
        p[axis] += sign * half[axis];
        p[u] += su * half[u];
        p[v] += sv * half[v];
        return p;
      };
      const std::array<Eigen::Vector3d, 4> quad = {corner(-1, -1), corner(1, -1), corner(1, 1),
                                                   corner(-1, 1)};
      const std::array<std::array<int, 3>, 2> triangles =
          sign > 0 ? std::array<std::array<int, 3>, 2>{{{0, 1, 2}, {0, 2, 3}}}
                   : std::array<std::array<int, 3>, 2>{{{0, 2, 1}, {0, 3, 2}}};
      for (const auto& t : triangles) {
        PutVector(out, normal);
        for (const int k : t) PutVector(out, quad[k]);
        out.push_back(0);  // attribute byte count
        out.push_back(0);
      }
    }
  }
  return out;
}

std::map<std::string, std::vector<std::uint8_t>> CollisionMeshes(
    const vyr_impl::UrdfDescription& description) {
  std::map<std::string, std::vector<std::uint8_t>> meshes;
  for (const vyr_impl::UrdfLink& link : description.links) {
    if (!link.collision_mesh) continue;
    const std::string_view mesh = *link.collision_mesh;
    if (!mesh.starts_with(kPackagePrefix)) continue;
    const std::string path(mesh.substr(kPackagePrefix.size()));
    // The key is the path after the prefix, and the first link naming a path decides its box.
    if (path.empty() || meshes.contains(path)) continue;
    const vyr_impl::UrdfInertial inertial = link.inertial.value_or(vyr_impl::UrdfInertial{});
    meshes.emplace(path, BoxStl(link.name, inertial.origin.translation(), BoxSize(inertial)));
  }
  return meshes;
}

}  // namespace korvo::sim
