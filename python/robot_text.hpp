// Text the robot supplies (file contents, link and joint names) is not always UTF-8. It reaches
// Python as str with the bytes that are not UTF-8 as lone surrogates (errors="surrogateescape"),
// and such a str passed back (a link name to look up) gives the same bytes again.
#pragma once

#include <Python.h>
#include <pybind11/pybind11.h>

#include <string>
#include <utility>

namespace korvo::vyr_py {

// A std::string that crosses to and from Python as above.
struct RobotText {
  std::string bytes;
};

// `bytes` as a str, bytes that are not UTF-8 as lone surrogates.
inline pybind11::str RobotStr(const std::string& bytes) {
  PyObject* text =
      PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "surrogateescape");
  if (text == nullptr) throw pybind11::error_already_set();
  return pybind11::reinterpret_steal<pybind11::str>(text);
}

}  // namespace korvo::vyr_py

namespace pybind11::detail {

template <>
struct type_caster<korvo::vyr_py::RobotText> {
  PYBIND11_TYPE_CASTER(korvo::vyr_py::RobotText, const_name("str"));

  bool load(handle src, bool) {
    if (!isinstance<str>(src)) return false;
    PyObject* encoded = PyUnicode_AsEncodedString(src.ptr(), "utf-8", "surrogateescape");
    if (encoded == nullptr) {
      PyErr_Clear();  // not even surrogate-escaped bytes: not this argument
      return false;
    }
    const auto bytes = reinterpret_steal<object>(encoded);
    value.bytes.assign(PyBytes_AS_STRING(encoded),
                       static_cast<std::size_t>(PyBytes_GET_SIZE(encoded)));
    return true;
  }

  static handle cast(const korvo::vyr_py::RobotText& text, return_value_policy, handle) {
    return korvo::vyr_py::RobotStr(text.bytes).release();
  }
};

}  // namespace pybind11::detail
