// The URDF reader's two scopes: the links' collision meshes it keeps in both, what the link-files
// scope reads where the model scope refuses, and the kind of each refusal, which FileIO turns into
// its own messages.
#include "common/urdf_reader.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "case_name.hpp"

namespace korvo::vyr_impl {
namespace {

using test::PrintTo;

// Wraps `body` in a robot element named r, the root the reader requires.
std::string Robot(const std::string& body) { return "<robot name=\"r\">" + body + "</robot>"; }

// Builds a fixed joint from `parent` to `child`, used to connect links so that the model scope
// accepts the robot.
std::string Fixed(const std::string& name, const std::string& parent, const std::string& child) {
  return "<joint name=\"" + name + "\" type=\"fixed\"><parent link=\"" + parent +
         "\"/><child link=\"" + child + "\"/></joint>";
}

std::string Collision(const std::string& geometry) {
  return "<collision><geometry>" + geometry + "</geometry></collision>";
}

std::string Mesh(const std::string& file) { return "<mesh filename=\"" + file + "\"/>"; }

// Link names in the order the description holds them.
std::vector<std::string> Names(const UrdfDescription& description) {
  std::vector<std::string> names;
  for (const auto& link : description.links) names.push_back(link.name);
  return names;
}

class CollisionMeshTest : public testing::TestWithParam<UrdfScope> {};

// Runs once per scope, since both are expected to keep the same meshes.
TEST_P(CollisionMeshTest, EachLinkKeepsTheMeshOfItsFirstCollisionAsWritten) {
  // The five links cover a mesh followed by a second mesh, a box before a mesh, a mesh only under
  // visual, no geometry at all, and a mesh with an empty filename.
  const std::string links =
      "<link name=\"first\">" + Collision(Mesh("package://m/a.STL")) + Collision(Mesh("b.stl")) +
      "</link><link name=\"box_first\">" + Collision("<box size=\"1 1 1\"/>") +
      Collision(Mesh("c.stl")) + "</link><link name=\"visual_only\"><visual><geometry>" +
      Mesh("d.stl") + "</geometry></visual></link><link name=\"bare\"/><link name=\"empty\">" +
      Collision(Mesh("")) + "</link>";
  // Joints j1 to j4 hang every other link off "first", so the model scope, which refuses
  // unconnected links, reads this robot too.
  const auto description = ReadUrdf(
      Robot(links + Fixed("j1", "first", "box_first") + Fixed("j2", "first", "visual_only") +
            Fixed("j3", "first", "bare") + Fixed("j4", "first", "empty")),
      GetParam());
  // Links keep the order in which the document lists them.
  ASSERT_EQ(Names(description),
            (std::vector<std::string>{"first", "box_first", "visual_only", "bare", "empty"}));
  // Only the first collision counts: box_first gets none though its second collision names a mesh,
  // and visual meshes are ignored. An empty filename is kept as "", apart from having no mesh, and
  // the package path and capital extension stay as written.
  const std::vector<std::optional<std::string>> expected = {"package://m/a.STL", std::nullopt,
                                                            std::nullopt, std::nullopt, ""};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // Streaming the link name tells which link failed.
    EXPECT_EQ(description.links[i].collision_mesh, expected[i]) << description.links[i].name;
  }
}

INSTANTIATE_TEST_SUITE_P(Scopes, CollisionMeshTest,
                         testing::Values(UrdfScope::kModel, UrdfScope::kLinkFiles),
                         [](const auto& info) {
                           // Gives each instance a readable suffix, since scope values have no
                           // printable name of their own.
                           return info.param == UrdfScope::kModel ? "Model" : "LinkFiles";
                         });

// One robot the model scope refuses: `model_refusal` is that scope's full message, and `links`
// holds the names the link-files scope returns, in order.
struct LinkFilesCase {
  const char* name;
  std::string urdf;
  std::string model_refusal;  // the model scope's message
  std::vector<std::string> links;
};

std::vector<LinkFilesCase> LinkFilesCases() {
  std::string many;
  std::vector<std::string> many_names;
  // Uses `<=`, so it builds `kMaxUrdfLinks` + 1 links, one more than the model scope takes.
  for (std::size_t i = 0; i <= kMaxUrdfLinks; ++i) {
    many_names.push_back("l" + std::to_string(i));
    many += "<link name=\"" + many_names.back() + "\"/>";
  }
  // In the link-files scope a duplicate name yields both links, a bad mass and an unsupported
  // joint raise nothing, and a robot with no links gives an empty list.
  return {
      {"NameTwice",
       Robot("<link name=\"a\"/><link name=\"a\"/>"),
       "Link [a] defined twice",
       {"a", "a"}},
      {"MalformedInertial",
       Robot("<link name=\"a\"><inertial><mass value=\"heavy\"/></inertial></link>"),
       "Malformed numbers in the inertial of link [a] mass value",
       {"a"}},
      {"UnsupportedJoint",
       Robot("<link name=\"a\"/><link name=\"b\"/><joint name=\"j\" type=\"floating\"><parent "
             "link=\"a\"/><child link=\"b\"/></joint>"),
       "Unsupported type [floating] of joint [j]",
       {"a", "b"}},
      {"Disconnected",
       Robot("<link name=\"a\"/><link name=\"b\"/>"),
       "Link [b] is not connected",
       {"a", "b"}},
      {"NoLinks", Robot(""), "No links", {}},
      {"MoreLinksThanTheModelTakes", Robot(many), "More links than any robot has", many_names},
  };
}

class LinkFilesTest : public testing::TestWithParam<LinkFilesCase> {};

TEST_P(LinkFilesTest, ReadsTheLinksOfARobotTheModelScopeRefuses) {
  const auto& c = GetParam();
  try {
    // Without a scope argument `ReadUrdf` is expected to act as the model scope. It must throw a
    // `UrdfError` with exactly the listed message and the content kind.
    ReadUrdf(c.urdf);
    ADD_FAILURE() << "the model scope accepted it";
  } catch (const UrdfError& e) {
    EXPECT_EQ(e.what(), c.model_refusal);
    EXPECT_EQ(e.kind(), UrdfError::Kind::kContent);
  }
  const auto description = ReadUrdf(c.urdf, UrdfScope::kLinkFiles);
  EXPECT_EQ(Names(description), c.links);
  // This scope reads no joints and no inertials, which is why the malformed inertial and the
  // floating joint do not stop it.
  EXPECT_TRUE(description.joints.empty());
  for (const auto& link : description.links) EXPECT_FALSE(link.inertial.has_value());
}

INSTANTIATE_TEST_SUITE_P(Cases, LinkFilesTest, testing::ValuesIn(LinkFilesCases()),
                         [](const auto& info) { return std::string(info.param.name); });

struct KindCase {
  const char* name;
  std::string urdf;
  UrdfError::Kind kind;
  std::string message;  // the start of the reader's message
};

class UrdfErrorKindTest : public testing::TestWithParam<KindCase> {};

// Each reading error must carry the same kind whichever scope meets it.
TEST_P(UrdfErrorKindTest, IsTheSameInBothScopes) {
  const auto& c = GetParam();
  for (const UrdfScope scope : {UrdfScope::kModel, UrdfScope::kLinkFiles}) {
    try {
      ReadUrdf(c.urdf, scope);
      ADD_FAILURE() << "accepted";
    } catch (const UrdfError& e) {
      EXPECT_EQ(e.kind(), c.kind) << e.what();
      // `rfind` from position 0 returns 0 only when the message starts with `c.message`, so this
      // is a prefix check and any detail after the prefix may vary.
      EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UrdfErrorKindTest,
    testing::Values(KindCase{"NotXml", "<robot><link name=\"a\">", UrdfError::Kind::kNotXml,
                             "Not XML: "},
                    KindCase{"Empty", "", UrdfError::Kind::kNotXml, "Not XML: "},
                    KindCase{"NoRobot", "<?xml version=\"1.0\"?><model/>",
                             UrdfError::Kind::kNoRobot, "No <robot> element"},
                    KindCase{"UnnamedLink", Robot("<link name=\"a\"/><link><collision/></link>"),
                             UrdfError::Kind::kContent, "A link without a name"},
                    KindCase{"EmptyLinkName", Robot("<link name=\"\"/>"), UrdfError::Kind::kContent,
                             "A link without a name"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace korvo::vyr_impl
