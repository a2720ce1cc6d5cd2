// The simulated robot's global variables take "a = 1, b = 2" assignments as a whole or not at
// all, and no text a peer sends, however long or odd, makes the parse fail other than by refusing.
#include "sim/services/global_variables.hpp"

#include <gtest/gtest.h>

#include <string>

namespace korvo::sim {
namespace {

struct AssignCase {
  std::string name;
  std::string text;
  bool accepted;
  std::string cycle_count, station_name;  // after the assignment
};

TEST(GlobalVariablesTest, AssignmentsApplyWholeOrNotAtAll) {
  const std::string long_value(16000, 'x');
  const AssignCase cases[] = {
      {"two", "cycle_count = 42, station_name = cell_b", true, "42", "cell_b"},
      {"unknown name", "cycle_count = 7, no_such = 1", false, "0", "cell_a"},
      {"leading blank", " cycle_count = 7", false, "0", "cell_a"},
      {"one character before the name", "xcycle_count = 7", false, "0", "cell_a"},
      {"no assignment", "cycle_count", false, "0", "cell_a"},
      {"empty", "", false, "0", "cell_a"},
      {"a long string", "station_name = " + long_value, true, "0", long_value},
      {"a long name", std::string(16000, 'n') + " = 1", false, "0", "cell_a"},
      {"many separators", std::string(16000, ','), false, "0", "cell_a"},
  };
  for (const auto& c : cases) {
    GlobalVariables variables;
    EXPECT_EQ(variables.Assign(c.text), c.accepted) << c.name;
    EXPECT_EQ(variables.Value("cycle_count"), c.cycle_count) << c.name;
    EXPECT_EQ(variables.Value("station_name"), c.station_name) << c.name;
  }
}

TEST(GlobalVariablesTest, RealValuesAreWrittenWithNineDigitsAndAPoint) {
  struct Case {
    VariableType type;
    std::string value, text;
  };
  const Case cases[] = {
      {VariableType::kDouble, "3", "3.0"},
      {VariableType::kDouble, "-0.125", "-0.125"},
      {VariableType::kDoubleArray, "1\t2.5\n1e-10  123456789012\r\n0.1",
       "1.0 2.5 1e-10 1.23456789e+11 0.1"},
      {VariableType::kDoubleArray, "nan -inf", "nan -inf"},
      {VariableType::kDoubleArray, "1 x", ""},
      {VariableType::kIntArray, " 7\v-8\f", "7 -8"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NormalizeValue(c.type, c.value).value_or(""), c.text) << c.value;
  }
}

}  // namespace
}  // namespace korvo::sim
