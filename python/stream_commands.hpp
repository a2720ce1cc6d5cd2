// The argument of the streaming calls, a dict of commands per joint group, converted without
// allocating in a steady 1 kHz loop: the map is kept per thread and, when the same groups come
// again, their commands are assigned in place over the previous ones. Python sees the same
// signature and the same TypeError as for a plain dict argument.
#pragma once

#include <pybind11/pybind11.h>

#include <map>

#include "korvo/vyr/data.hpp"

namespace korvo::vyr_py {

template <typename Cmd>
struct StreamCommands {
  const std::map<vyr::JointGroup, Cmd>* commands = nullptr;
  const std::map<vyr::JointGroup, Cmd>& operator*() const { return *commands; }
};

}  // namespace korvo::vyr_py

namespace pybind11::detail {

template <typename Cmd>
struct type_caster<korvo::vyr_py::StreamCommands<Cmd>> {
  using Map = std::map<korvo::vyr::JointGroup, Cmd>;

  PYBIND11_TYPE_CASTER(korvo::vyr_py::StreamCommands<Cmd>,
                       const_name("dict[") + make_caster<korvo::vyr::JointGroup>::name +
                           const_name(", ") + make_caster<Cmd>::name + const_name("]"));

  bool load(handle src, bool /*convert*/) {
    if (!isinstance<dict>(src)) return false;
    const auto cmds = reinterpret_borrow<dict>(src);
    // One per thread and command type: the call it feeds runs no Python code that could stream
    // again on this thread before the call has read it.
    thread_local Map scratch;
    make_caster<korvo::vyr::JointGroup> group;
    make_caster<Cmd> cmd;
    // The same groups as last time: only the commands change.
    bool same = scratch.size() == cmds.size();
    for (auto item = cmds.begin(); same && item != cmds.end(); ++item) {
      if (!group.load(item->first, false) || !cmd.load(item->second, false)) return false;
      const auto it = scratch.find(cast_op<korvo::vyr::JointGroup&>(group));
      if (it == scratch.end()) {
        same = false;
      } else {
        it->second = cast_op<const Cmd&>(cmd);
      }
    }
    if (!same) {
      scratch.clear();
      for (const auto& [key, value] : cmds) {
        if (!group.load(key, false) || !cmd.load(value, false)) return false;
        scratch.insert_or_assign(cast_op<korvo::vyr::JointGroup&>(group), cast_op<const Cmd&>(cmd));
      }
    }
    value.commands = &scratch;
    return true;
  }

  static handle cast(const korvo::vyr_py::StreamCommands<Cmd>&, return_value_policy, handle) {
    return none().release();  // never returned to Python
  }
};

}  // namespace pybind11::detail
