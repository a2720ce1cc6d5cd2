/*
 * Turns a KinematicTree into URDF text, all appended to one fmt memory buffer, so the output order
 * is simply the order of the write calls. WriteUrdf first works out every link's visual shapes
 * through LinkShapes. WriteColours then emits each named colour once as a <material>. After that
 * come the root link and then, for each joint in DepthFirstJoints order, the joint followed by its
 * child link. WriteLink and WriteVisual only refer to materials by name, so the colour block must
 * come before any link.
 */
#include "sim/model/urdf_writer.hpp"

#include <iterator>
#include <map>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>

#include "sim/model/link_shapes.hpp"

namespace korvo::sim {
namespace {

// kFixed breaks out to the shared return, so any value the switch does not name also comes out as
// "fixed".
const char* TypeName(JointType type) {
  switch (type) {
    case JointType::kRevolute:
      return "revolute";
    case JointType::kContinuous:
      return "continuous";
    case JointType::kPrismatic:
      return "prismatic";
    case JointType::kFixed:
      break;
  }
  return "fixed";
}

// Three values joined by spaces, as URDF's xyz, rpy, size and axis attributes take them: (0.1, 0,
// 0.25) gives "0.1 0 0.25".
std::string Triple(const Eigen::Vector3d& v) {
  return fmt::format("{} {} {}", v.x(), v.y(), v.z());
}

// The <material> here carries only the name; its rgba lives in the element WriteColours put at the
// top of the robot.
void WriteVisual(fmt::memory_buffer& out, const Visual& visual) {
  auto it = std::back_inserter(out);
  fmt::format_to(it,
                 "    <visual>\n"
                 "      <origin xyz=\"{}\" rpy=\"{}\"/>\n"
                 "      <geometry>\n",
                 Triple(visual.xyz), Triple(visual.rpy));
  switch (visual.shape) {
    case Visual::Shape::kBox:
      fmt::format_to(it, "        <box size=\"{}\"/>\n", Triple(visual.size));
      break;
    case Visual::Shape::kCylinder:
      fmt::format_to(it, "        <cylinder radius=\"{}\" length=\"{}\"/>\n", visual.radius,
                     visual.length);
      break;
    case Visual::Shape::kSphere:
      fmt::format_to(it, "        <sphere radius=\"{}\"/>\n", visual.radius);
      break;
  }
  fmt::format_to(it,
                 "      </geometry>\n"
                 "      <material name=\"{}\"/>\n"
                 "    </visual>\n",
                 visual.colour.name);
}

// A link with no inertial, no shapes and no mesh becomes a self-closing element. Otherwise the
// order inside is inertial, then visuals, then collision.
void WriteLink(fmt::memory_buffer& out, const Link& link, const std::vector<Visual>& shapes) {
  auto it = std::back_inserter(out);
  if (!link.inertial && link.mesh.empty() && shapes.empty()) {
    fmt::format_to(it, "  <link name=\"{}\"/>\n", link.name);
    return;
  }
  fmt::format_to(it, "  <link name=\"{}\">\n", link.name);
  if (link.inertial) {
    const Inertial& in = *link.inertial;
    // URDF takes only six inertia values, read from the upper triangle (rows 0 and 1 and the (2,2)
    // entry); the lower triangle is not read.
    const Eigen::Matrix3d& I = in.inertia;
    fmt::format_to(
        it,
        "    <inertial>\n"
        "      <origin xyz=\"{}\" rpy=\"0 0 0\"/>\n"
        "      <mass value=\"{}\"/>\n"
        "      <inertia ixx=\"{}\" ixy=\"{}\" ixz=\"{}\" iyy=\"{}\" iyz=\"{}\" izz=\"{}\"/>\n"
        "    </inertial>\n",
        Triple(in.com), in.mass, I(0, 0), I(0, 1), I(0, 2), I(1, 1), I(1, 2), I(2, 2));
  }
  for (const Visual& visual : shapes) WriteVisual(out, visual);
  // The collision mesh sits at the link origin with no rotation, and its path is written exactly
  // as stored in the link.
  if (!link.mesh.empty()) {
    fmt::format_to(it,
                   "    <collision>\n"
                   "      <origin xyz=\"0 0 0\" rpy=\"0 0 0\"/>\n"
                   "      <geometry>\n"
                   "        <mesh filename=\"{}\"/>\n"
                   "      </geometry>\n"
                   "    </collision>\n",
                   link.mesh);
  }
  fmt::format_to(it, "  </link>\n");
}

// The colours the shapes name, each written once before the links, in the order of first use.
void WriteColours(fmt::memory_buffer& out, const std::vector<std::vector<Visual>>& shapes) {
  // Output is produced at the moment a name is first inserted, not from the map, so materials
  // appear in order of first use rather than sorted by name. A repeated name with the same rgba is
  // skipped; a repeat with a different rgba throws.
  std::map<std::string, Eigen::Vector4d> written;
  for (const auto& link_shapes : shapes) {
    for (const Visual& visual : link_shapes) {
      const Colour& colour = visual.colour;
      const auto [at, added] = written.emplace(colour.name, colour.rgba);
      if (!added) {
        if (at->second != colour.rgba) {
          throw std::logic_error("Colour " + colour.name + " is given two values");
        }
        continue;
      }
      const Eigen::Vector4d& c = colour.rgba;
      fmt::format_to(std::back_inserter(out),
                     "  <material name=\"{}\">\n"
                     "    <color rgba=\"{} {} {} {}\"/>\n"
                     "  </material>\n",
                     colour.name, c[0], c[1], c[2], c[3]);
    }
  }
}

// Parent and child are written by name, looked up from the joint's link indices; AddJoint has
// already checked that those indices exist.
void WriteJoint(fmt::memory_buffer& out, const KinematicTree& tree, const Joint& joint) {
  auto it = std::back_inserter(out);
  fmt::format_to(it,
                 "  <joint name=\"{}\" type=\"{}\">\n"
                 "    <parent link=\"{}\"/>\n"
                 "    <child link=\"{}\"/>\n"
                 "    <origin xyz=\"{}\" rpy=\"{}\"/>\n",
                 joint.name, TypeName(joint.type), tree.links()[joint.parent].name,
                 tree.links()[joint.child].name, Triple(joint.xyz), Triple(joint.rpy));
  const JointLimits& lim = joint.limits;
  // A fixed joint gets neither axis nor limit. A continuous joint gets effort and velocity only.
  // Revolute and prismatic joints get all four limit values.
  switch (joint.type) {
    case JointType::kFixed:
      break;
    case JointType::kContinuous:  // unbounded for a URDF parser: no lower and upper
      fmt::format_to(it, "    <axis xyz=\"{}\"/>\n    <limit effort=\"{}\" velocity=\"{}\"/>\n",
                     Triple(joint.axis), lim.tau_max, lim.dq_max);
      break;
    case JointType::kRevolute:
    case JointType::kPrismatic:
      fmt::format_to(it,
                     "    <axis xyz=\"{}\"/>\n"
                     "    <limit lower=\"{}\" upper=\"{}\" effort=\"{}\" velocity=\"{}\"/>\n",
                     Triple(joint.axis), lim.q_min, lim.q_max, lim.tau_max, lim.dq_max);
      break;
  }
  fmt::format_to(it, "  </joint>\n");
}

}  // namespace

std::string WriteUrdf(std::string_view robot_name, const KinematicTree& tree) {
  fmt::memory_buffer out;
  fmt::format_to(std::back_inserter(out), "<?xml version=\"1.0\"?>\n<robot name=\"{}\">\n",
                 robot_name);
  // Shapes for every link are computed up front because WriteColours must see all colours before
  // any link is written.
  std::vector<std::vector<Visual>> shapes(tree.links().size());
  for (std::size_t i = 0; i < shapes.size(); ++i) shapes[i] = LinkShapes(tree, i);
  WriteColours(out, shapes);
  // Link 0 is the root and has no parent joint, so the joint loop never reaches it and it is
  // written here first.
  if (!tree.links().empty()) WriteLink(out, tree.links()[0], shapes[0]);
  for (std::size_t j : tree.DepthFirstJoints()) {
    const Joint& joint = tree.joint_list()[j];
    WriteJoint(out, tree, joint);
    WriteLink(out, tree.links()[joint.child], shapes[joint.child]);
  }
  fmt::format_to(std::back_inserter(out), "</robot>\n");
  return fmt::to_string(out);
}

}  // namespace korvo::sim
