/*
 * Checks variable values against their types and rewrites them in the robot's syntax, then stores
 * them by name behind a mutex. NormalizeValue splits a value into blank-separated tokens and
 * checks them per type: integers must fit int32, reals are rewritten by Real, JPOS values need 13
 * numbers, and COORD values need 6 numbers, two non-numeric words and optional reference joints.
 * List types join their items with " : ". Assign parses an assignment text in one pass and looks
 * names up under the lock. It normalizes the values without the lock and writes them only after
 * rechecking the types, so a refused assignment changes nothing.
 */
#include "sim/services/global_variables.hpp"

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <utility>

namespace korvo::sim {
namespace {

// The words of `text` between blanks (as a stream reads them, in the C locale).
std::vector<std::string> Tokens(const std::string& text) {
  // These six characters are exactly what isspace accepts in the C locale, fixed here so the
  // current locale cannot change the split.
  const auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
  };
  std::vector<std::string> tokens;
  const std::size_t n = text.size();
  for (std::size_t at = 0; at < n;) {
    while (at < n && blank(text[at])) ++at;
    std::size_t end = at;
    while (end < n && !blank(text[end])) ++end;
    // Runs of blanks produce no empty tokens.
    if (end > at) tokens.emplace_back(text, at, end - at);
    at = end;
  }
  return tokens;
}

bool IsInt(const std::string& token) {
  if (token.empty()) return false;
  // One optional leading '-' is allowed; '+', blanks and a lone "-" are refused.
  std::size_t i = token[0] == '-' ? 1 : 0;
  if (i == token.size()) return false;
  for (; i < token.size(); ++i) {
    if (token[i] < '0' || token[i] > '9') return false;
  }
  // strtoll sets ERANGE beyond the long long range, and the int32 bounds catch the rest:
  // "2147483648" is refused.
  errno = 0;
  const long long v = std::strtoll(token.c_str(), nullptr, 10);
  return errno == 0 && v >= INT32_MIN && v <= INT32_MAX;
}

std::optional<double> Number(const std::string& token) {
  if (token.empty()) return std::nullopt;
  char* end = nullptr;
  const double v = std::strtod(token.c_str(), &end);
  // The whole token must be consumed, so "1.5x" is refused, while strtod forms such as "1e3" or
  // "inf" pass.
  if (end != token.c_str() + token.size()) return std::nullopt;
  return v;
}

// A real number as the robot writes it: always with a decimal point or an exponent.
std::string Real(double v) {
  char buffer[32];
  // As printf's "%.9g" writes it.
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::general, 9);
  std::string text(buffer, end.ptr);
  // 3 becomes "3.0", and "1e+20" is kept unchanged. The 'n' in the set keeps "inf" and "nan" as
  // they are.
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
  return text;
}

std::string Join(const std::vector<std::string>& parts, const std::string& separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

std::optional<std::string> Reals(const std::vector<std::string>& tokens) {
  std::vector<std::string> out;
  for (const auto& t : tokens) {
    const auto v = Number(t);
    if (!v) return std::nullopt;
    out.push_back(Real(*v));
  }
  return Join(out, " ");
}

std::optional<std::string> JPosText(const std::string& text) {
  const auto tokens = Tokens(text);
  if (tokens.size() != 13) return std::nullopt;
  return Reals(tokens);
}

// 8, 15 or 21 tokens (position, orientation, frame, then optional reference joints), reported
// with all 21.
std::optional<std::string> CoordText(const std::string& text) {
  auto tokens = Tokens(text);
  if (tokens.size() != 8 && tokens.size() != 15 && tokens.size() != 21) return std::nullopt;
  while (tokens.size() < 21) tokens.push_back("0");
  std::vector<std::string> numbers(tokens.begin(), tokens.begin() + 6);
  // The 6 pose numbers and the 13 trailing ones, 19 in all, are normalised together.
  numbers.insert(numbers.end(), tokens.begin() + 8, tokens.end());
  const auto reals = Reals(numbers);
  if (!reals) return std::nullopt;
  // The two frame words must not read as numbers.
  if (Number(tokens[6]) || Number(tokens[7])) return std::nullopt;
  // Real's output contains no blanks, so re-splitting yields the 19 normalised numbers in order.
  const auto parts = Tokens(*reals);
  std::vector<std::string> out(parts.begin(), parts.begin() + 6);
  out.push_back(tokens[6]);
  out.push_back(tokens[7]);
  out.insert(out.end(), parts.begin() + 6, parts.end());
  return Join(out, " ");
}

// Items of a list of JPOS or COORD values, separated by ":".
std::optional<std::string> ListText(const std::string& text,
                                    std::optional<std::string> (*item)(const std::string&)) {
  std::vector<std::string> items;
  std::string current;
  for (const auto& token : Tokens(text)) {
    // ":" separates items only as its own token; "a:b" stays one token.
    if (token == ":") {
      items.push_back(current);
      current.clear();
    } else {
      current += token + " ";
    }
  }
  // The last item is added after the loop. An empty item, from a leading, trailing or doubled ":",
  // has no tokens and fails in `item`.
  items.push_back(current);
  std::vector<std::string> out;
  for (const auto& i : items) {
    const auto normalized = item(i);
    if (!normalized) return std::nullopt;
    out.push_back(*normalized);
  }
  return Join(out, " : ");
}

}  // namespace

std::optional<std::string> NormalizeValue(VariableType type, const std::string& value) {
  const auto tokens = Tokens(value);
  switch (type) {
    case VariableType::kInt:
      if (tokens.size() != 1 || !IsInt(tokens[0])) return std::nullopt;
      // The integer is kept as typed, so "007" stays "007".
      return tokens[0];
    case VariableType::kDouble:
      if (tokens.size() != 1) return std::nullopt;
      return Reals(tokens);
    case VariableType::kString:
      if (tokens.size() != 1) return std::nullopt;
      // A string value is one token and cannot contain blanks.
      return tokens[0];
    case VariableType::kJPos:
      return JPosText(value);
    case VariableType::kCoord:
      return CoordText(value);
    case VariableType::kIntArray:
      for (const auto& t : tokens) {
        if (!IsInt(t)) return std::nullopt;
      }
      return Join(tokens, " ");
    case VariableType::kDoubleArray:
      return Reals(tokens);
    case VariableType::kStringArray:
      return Join(tokens, " ");
    case VariableType::kJPosArray:
      return ListText(value, &JPosText);
    case VariableType::kCoordArray:
      return ListText(value, &CoordText);
  }
  return std::nullopt;
}

GlobalVariables::GlobalVariables() {
  const std::string zero_jpos = "0 0 0 0 0 0 0 0 0 0 0 0 0";
  const std::string origin = "0.4 0 0.3 180 0 90 WORLD WORLD_ORIGIN";
  Define("cycle_count", VariableType::kInt, "0");
  Define("speed_factor", VariableType::kDouble, "0.5");
  Define("station_name", VariableType::kString, "cell_a");
  Define("home_pose", VariableType::kJPos, zero_jpos);
  Define("pick_point", VariableType::kCoord, origin);
  Define("bin_counts", VariableType::kIntArray, "0 0 0");
  Define("offsets", VariableType::kDoubleArray, "0 0 0");
  Define("part_names", VariableType::kStringArray, "bolt nut");
  Define("via_poses", VariableType::kJPosArray, zero_jpos + " : " + zero_jpos);
  Define("place_points", VariableType::kCoordArray, origin + " : " + origin);
}

void GlobalVariables::Define(const std::string& name, VariableType type, const std::string& value) {
  // A value that does not fit its type is stored as given instead of being refused.
  Variable variable{type, NormalizeValue(type, value).value_or(value)};
  std::lock_guard lock(mutex_);
  variables_[name] = std::move(variable);
}

std::vector<std::string> GlobalVariables::Texts() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> texts;
  for (const auto& [name, variable] : variables_) texts.push_back(name + " = " + variable.text);
  return texts;
}

std::optional<std::string> GlobalVariables::Value(const std::string& name) const {
  std::lock_guard lock(mutex_);
  const auto it = variables_.find(name);
  if (it == variables_.end()) return std::nullopt;
  return it->second.text;
}

bool GlobalVariables::Assign(const std::string& assignments) {
  // "a = 1, b = 2": an assignment starts at the beginning or after ", " that is followed by a
  // name (characters other than blanks, '=' and ',') and " = ". One pass over the text, so no
  // peer's text can make the scan recurse or backtrack.
  const auto in_name = [](char c) {
    return c != '=' && c != ',' && !std::isspace(static_cast<unsigned char>(c));
  };
  std::vector<std::pair<std::string, std::size_t>> starts;  // name, start of its value
  std::vector<std::size_t> begins;
  for (std::size_t i = 0; i < assignments.size();) {
    if (!in_name(assignments[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < assignments.size() && in_name(assignments[end])) ++end;
    // The separator must be exactly " = ", so "a=1" is no assignment.
    if (assignments.compare(end, 3, " = ") != 0) {
      i = end;
      continue;
    }
    // Only the text's start or a preceding ", " begins an assignment. Any other "x = " stays
    // inside the current value, and a name at index 1 never qualifies.
    if (i == 0 || (i >= 2 && assignments.compare(i - 2, 2, ", ") == 0)) {
      begins.push_back(i);
      starts.emplace_back(assignments.substr(i, end - i), end + 3);
    }
    // Scanning resumes at the value's first character.
    i = end + 3;
  }
  // The text must begin with an assignment, so leading blanks are refused.
  if (starts.empty() || begins.front() != 0) return false;

  std::vector<VariableType> types;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [name, start] : starts) {
      const auto it = variables_.find(name);
      if (it == variables_.end()) return false;
      types.push_back(it->second.type);
    }
  }
  // The values are read without the lock.
  std::map<std::string, std::pair<VariableType, std::string>> updates;
  for (std::size_t i = 0; i < starts.size(); ++i) {
    // A value ends two characters before the next assignment, dropping its ", ". In "a = 1, b =
    // 2", b begins at 7, so a's value runs from 4 to 5: "1".
    const std::size_t end = i + 1 < starts.size() ? begins[i + 1] - 2 : assignments.size();
    const auto& [name, start] = starts[i];
    auto normalized = NormalizeValue(types[i], assignments.substr(start, end - start));
    if (!normalized) return false;
    // For a repeated name the later value wins.
    updates[name] = {types[i], std::move(*normalized)};
  }
  std::lock_guard lock(mutex_);
  // A variable defined anew meanwhile with another type takes none of them.
  for (const auto& [name, update] : updates) {
    // Types are rechecked because Define may have redefined a name while the lock was released.
    if (variables_.at(name).type != update.first) return false;
  }
  for (auto& [name, update] : updates) variables_[name].text = std::move(update.second);
  return true;
}

}  // namespace korvo::sim
