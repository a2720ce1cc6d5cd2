/*
 * Parses URDF text with tinyxml2 into a UrdfDescription. ReadUrdf reads every link through
 * ReadLink. With scope kModel, it then reads every joint through ReadJoint, checks that names are
 * unique and that each child has one parent, and walks from links[0] to show that all links form
 * one tree. The helpers turn attribute text into checked finite numbers, vectors and poses, and
 * every rejection goes through Fail as a UrdfError of kind kContent.
 */
#include "common/urdf_reader.hpp"

#include <tinyxml2.h>

#include <charconv>
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace korvo::vyr_impl {
namespace {

// Uses UrdfError's default kind, kContent. Only the not-XML and no-robot errors in ReadUrdf pass
// another kind.
[[noreturn]] void Fail(const std::string& what) { throw UrdfError(what); }

// `value`, when no robot's description holds a larger one (in magnitude).
double Plausible(double value, double bound, const std::string& what) {
  // The values reaching this check are already finite, because Numbers rejects non-finite text and
  // the fallbacks are 0. A bound of 1e3 therefore accepts -1000 and rejects 1000.5.
  if (std::abs(value) > bound) Fail("Implausible " + what);
  return value;
}

// The finite numbers of an attribute such as xyz="0 0 0.3", exactly `count` of them.
std::vector<double> Numbers(const char* text, std::size_t count, const std::string& what) {
  std::vector<double> values;
  const std::string_view s(text);
  std::size_t pos = 0;
  while (pos < s.size()) {
    while (pos < s.size() &&
           (s[pos] == ' ' || s[pos] == '\t' || s[pos] == '\n' || s[pos] == '\r')) {
      ++pos;
    }
    if (pos == s.size()) break;
    double value = 0.0;
    // std::from_chars rejects a leading '+' and out-of-range text such as "1e999". It accepts
    // "nan" and "inf", which isfinite then rejects.
    const auto [end, error] = std::from_chars(s.data() + pos, s.data() + s.size(), value);
    if (error != std::errc() || !std::isfinite(value) || values.size() == count) {
      Fail("Malformed numbers in " + what);
    }
    values.push_back(value);
    pos = static_cast<std::size_t>(end - s.data());
    // Each number must end at whitespace or at the end of the text, so "1,2" or "0.3m" fails
    // instead of being read as a shorter number.
    if (pos < s.size() && s[pos] != ' ' && s[pos] != '\t' && s[pos] != '\n' && s[pos] != '\r') {
      Fail("Malformed numbers in " + what);
    }
  }
  // Empty or all-whitespace text yields no values and fails here whenever count is at least 1.
  if (values.size() != count) Fail("Malformed numbers in " + what);
  return values;
}

// An absent attribute gives `fallback`. A present attribute must hold exactly one finite number,
// so value="" fails.
double Number(const tinyxml2::XMLElement* e, const char* attribute, double fallback,
              const std::string& what) {
  const char* text = e->Attribute(attribute);
  return text ? Numbers(text, 1, what + " " + attribute)[0] : fallback;
}

// A null element or an absent attribute gives the zero vector. That is why a missing origin, xyz
// or rpy means no offset or no rotation.
Eigen::Vector3d Vector(const tinyxml2::XMLElement* e, const char* attribute,
                       const std::string& what) {
  const char* text = e ? e->Attribute(attribute) : nullptr;
  if (!text) return Eigen::Vector3d::Zero();
  const auto v = Numbers(text, 3, what + " " + attribute);
  return {v[0], v[1], v[2]};
}

// An <origin xyz rpy> element (absent: identity); rpy turns about the fixed x, y, z axes.
Eigen::Isometry3d Origin(const tinyxml2::XMLElement* parent, const std::string& what) {
  const auto* origin = parent->FirstChildElement("origin");
  const Eigen::Vector3d xyz = Vector(origin, "xyz", what + " origin");
  const Eigen::Vector3d rpy = Vector(origin, "rpy", what + " origin");
  Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
  // R = Rz(yaw) * Ry(pitch) * Rx(roll) applies roll first about the fixed x axis. For example, rpy
  // "0 0 1.5708" turns the x axis onto y.
  pose.linear() = (Eigen::AngleAxisd(rpy.z(), Eigen::Vector3d::UnitZ()) *
                   Eigen::AngleAxisd(rpy.y(), Eigen::Vector3d::UnitY()) *
                   Eigen::AngleAxisd(rpy.x(), Eigen::Vector3d::UnitX()))
                      .toRotationMatrix();
  // Only the translation is bounded; the rpy angles may take any finite value.
  for (int k = 0; k < 3; ++k) Plausible(xyz[k], kMaxUrdfLength, "origin xyz of " + what);
  pose.translation() = xyz;
  return pose;
}

std::string Name(const tinyxml2::XMLElement* e, const char* kind) {
  const char* name = e->Attribute("name");
  // An empty name is refused in the same way as a missing one.
  if (!name || !*name) Fail(std::string("A ") + kind + " without a name");
  return name;
}

// The file name of the mesh that the first <collision> element of link `e` has for geometry.
std::optional<std::string> CollisionMesh(const tinyxml2::XMLElement* e) {
  const auto* collision = e->FirstChildElement("collision");
  const auto* geometry = collision ? collision->FirstChildElement("geometry") : nullptr;
  const auto* mesh = geometry ? geometry->FirstChildElement("mesh") : nullptr;
  const char* file = mesh ? mesh->Attribute("filename") : nullptr;
  if (!file) return std::nullopt;
  return file;
}

UrdfLink ReadLink(const tinyxml2::XMLElement* e, UrdfScope scope) {
  // The name and the collision mesh are read in both scopes. In kLinkFiles, a link without a name
  // still fails here.
  UrdfLink link{Name(e, "link"), std::nullopt, CollisionMesh(e)};
  const auto* inertial = e->FirstChildElement("inertial");
  // A link without an <inertial> element keeps inertial as nullopt. With kLinkFiles, the inertial
  // numbers are never parsed, so malformed ones are not rejected.
  if (!inertial || scope == UrdfScope::kLinkFiles) return link;
  const std::string what = "the inertial of link [" + link.name + "]";
  UrdfInertial in;
  in.origin = Origin(inertial, what);
  const auto* mass = inertial->FirstChildElement("mass");
  // A missing <mass> element or value attribute gives mass 0.
  in.mass = mass ? Number(mass, "value", 0.0, what + " mass") : 0.0;
  // Negative mass is checked before the bound so that it gets its own message. For example, -5 kg
  // fails here and 2e4 kg fails on the bound.
  if (in.mass < 0.0) Fail("Negative mass in " + what);
  Plausible(in.mass, kMaxUrdfMass, "mass in " + what);
  if (const auto* i = inertial->FirstChildElement("inertia")) {
    const auto moment = [&](const char* attribute) {
      return Plausible(Number(i, attribute, 0.0, what), kMaxUrdfInertia,
                       std::string(attribute) + " in " + what);
    };
    // Each missing moment defaults to 0, and each one is bounded on its own.
    const double xx = moment("ixx"), xy = moment("ixy"), xz = moment("ixz"), yy = moment("iyy"),
                 yz = moment("iyz"), zz = moment("izz");
    // The comma initializer fills row by row, so the six moments give a symmetric matrix, with ixy
    // at (0,1) and (1,0).
    in.inertia << xx, xy, xz, xy, yy, yz, xz, yz, zz;
  }
  link.inertial = in;
  return link;
}

UrdfJoint ReadJoint(const tinyxml2::XMLElement* e) {
  UrdfJoint joint;
  joint.name = Name(e, "joint");
  const std::string what = "joint [" + joint.name + "]";
  const char* type = e->Attribute("type");
  const std::string t = type ? type : "";
  // A missing type attribute becomes the empty string and fails below as "Unsupported type []".
  if (t == "fixed") {
    joint.type = UrdfJointType::kFixed;
  } else if (t == "revolute") {
    joint.type = UrdfJointType::kRevolute;
  } else if (t == "continuous") {
    joint.type = UrdfJointType::kContinuous;
  } else if (t == "prismatic") {
    joint.type = UrdfJointType::kPrismatic;
  } else {
    Fail("Unsupported type [" + t + "] of " + what);
  }
  // A missing <parent> or <child> element, a missing link attribute, or an empty link attribute
  // each fail with the tag's name.
  const auto link_of = [&](const char* tag) {
    const auto* element = e->FirstChildElement(tag);
    const char* link = element ? element->Attribute("link") : nullptr;
    if (!link || !*link) Fail("No " + std::string(tag) + " link of " + what);
    return std::string(link);
  };
  joint.parent = link_of("parent");
  joint.child = link_of("child");
  joint.origin = Origin(e, what);
  // Without an <axis> element, or with one that lacks xyz, the axis stays UnitX. A fixed joint's
  // axis is never read or checked.
  if (const auto* axis = e->FirstChildElement("axis")) {
    const Eigen::Vector3d a = Vector(axis, "xyz", what + " axis");
    if (axis->Attribute("xyz") && joint.type != UrdfJointType::kFixed) {
      // stableNorm: the plain norm of an axis such as "1 1e308 0" overflows, and dividing by it
      // would leave a zero axis.
      const double norm = a.stableNorm();
      // The negated test also catches a NaN norm. The check "0 0 0" fails, while "0 0 2" becomes
      // the axis (0, 0, 1).
      if (!(norm > 1e-12)) Fail("Zero axis of " + what);
      joint.axis = a / norm;
    }
  }
  // Without a <limit> element all four values stay 0, and each missing attribute reads as 0.
  if (const auto* limit = e->FirstChildElement("limit")) {
    const auto value = [&](const char* attribute) {
      return Plausible(Number(limit, attribute, 0.0, what + " limit"), kMaxUrdfLimit,
                       std::string("limit ") + attribute + " of " + what);
    };
    joint.lower = value("lower");
    joint.upper = value("upper");
    joint.effort = value("effort");
    joint.velocity = value("velocity");
  }
  return joint;
}

}  // namespace

// The explicit size lets the parser stop at the end of the view, with no terminator needed.
UrdfDescription ReadUrdf(std::string_view text, UrdfScope scope) {
  tinyxml2::XMLDocument document;
  if (document.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS) {
    throw UrdfError(std::string("Not XML: ") + document.ErrorStr(), UrdfError::Kind::kNotXml);
  }
  // Only a top-level <robot> element counts; a <robot> nested anywhere else is not found.
  const auto* robot = document.FirstChildElement("robot");
  if (!robot) throw UrdfError("No <robot> element", UrdfError::Kind::kNoRobot);
  UrdfDescription description;
  if (const char* name = robot->Attribute("name")) description.name = name;

  const bool model = scope == UrdfScope::kModel;
  std::map<std::string, std::size_t> link_index;
  for (const auto* e = robot->FirstChildElement("link"); e; e = e->NextSiblingElement("link")) {
    // The check comes before the read, so 10000 links pass and the 10001st fails. With kLinkFiles
    // there is no cap.
    if (model && description.links.size() == kMaxUrdfLinks) Fail("More links than any robot has");
    auto link = ReadLink(e, scope);
    // With kLinkFiles no index is kept, so repeated link names pass.
    if (model && !link_index.emplace(link.name, description.links.size()).second) {
      Fail("Link [" + link.name + "] defined twice");
    }
    description.links.push_back(std::move(link));
  }
  // With kLinkFiles the description returns with joints left empty and no tree check.
  if (!model) return description;
  if (description.links.empty()) Fail("No links");

  std::map<std::string, std::size_t> joint_index;
  // Indexed like links. Each entry is set by the joint that names the link as its child.
  std::vector<bool> has_parent(description.links.size(), false);
  for (const auto* e = robot->FirstChildElement("joint"); e; e = e->NextSiblingElement("joint")) {
    auto joint = ReadJoint(e);
    if (!joint_index.emplace(joint.name, description.joints.size()).second) {
      Fail("Joint [" + joint.name + "] defined twice");
    }
    const auto parent = link_index.find(joint.parent);
    const auto child = link_index.find(joint.child);
    if (parent == link_index.end()) {
      Fail("Unknown parent link [" + joint.parent + "] of joint [" + joint.name + "]");
    }
    if (child == link_index.end()) {
      Fail("Unknown child link [" + joint.child + "] of joint [" + joint.name + "]");
    }
    // Index 0 is the first link in document order, which is taken as the root.
    if (child->second == 0) Fail("The root link [" + joint.child + "] has a parent joint");
    if (has_parent[child->second]) Fail("Link [" + joint.child + "] has two parent joints");
    has_parent[child->second] = true;
    description.joints.push_back(std::move(joint));
  }
  // Every link but the root has at most one parent, so the links reached from the root form one
  // tree; a link without a parent, or on a loop of links that are each other's parents, is not
  // reached. Walked with a stack of our own: the chain can be as long as the text allows.
  std::vector<std::vector<std::size_t>> children(description.links.size());
  for (const auto& joint : description.joints) {
    // The at() calls cannot throw, because every joint's parent and child were found in link_index
    // above.
    children[link_index.at(joint.parent)].push_back(link_index.at(joint.child));
  }
  std::vector<bool> reached(description.links.size(), false);
  // No link can be pushed twice. A second arrival would need a second parent, or a loop through
  // the root, and both were refused above. So the walk ends even when loops exist away from the
  // root.
  std::vector<std::size_t> stack = {0};
  reached[0] = true;
  while (!stack.empty()) {
    const std::size_t link = stack.back();
    stack.pop_back();
    for (const std::size_t child : children[link]) {
      reached[child] = true;
      stack.push_back(child);
    }
  }
  // The loop starts at 1 because the root is marked reached before the walk.
  for (std::size_t i = 1; i < description.links.size(); ++i) {
    if (!reached[i]) Fail("Link [" + description.links[i].name + "] is not connected");
  }
  return description;
}

}  // namespace korvo::vyr_impl
