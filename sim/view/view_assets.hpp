// The page of the live view (its HTML, its bundled script and style), built into korvo-sim.
#pragma once

#include <span>
#include <string_view>

namespace korvo::sim::view {

struct ViewAsset {
  std::string_view name;  // "index.html", "view.js", ...
  std::string_view content_type;
  std::string_view bytes;
};

// Empty when korvo-sim was built without the page (npm was not found).
std::span<const ViewAsset> ViewAssets();

}  // namespace korvo::sim::view
