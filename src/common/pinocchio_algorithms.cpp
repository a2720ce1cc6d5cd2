// The one unit that compiles Pinocchio's templates for the SDK: the model and data, and the
// algorithms that Model, korvo-sim's dynamics, the tests and the benchmarks call, each declared
// `extern` to them by pinocchio_types.hpp and pinocchio_algorithms.hpp.
#include "common/pinocchio_algorithms.hpp"

namespace pinocchio {

KORVO_PINOCCHIO_MODEL_TEMPLATES(template)
KORVO_PINOCCHIO_ALGORITHM_TEMPLATES(template)

}  // namespace pinocchio
